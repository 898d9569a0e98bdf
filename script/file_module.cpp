// The script table file: whole text files, with the development-mode fallback
// for reading.
#include "binding.hpp"
#include "core/file.hpp"
#include "core/mem.hpp"
#include "modules.hpp"

namespace tarnix {

namespace {

// The whole string, NUL bytes included.
int l_write(lua_State* L) {
  check_arg_count(L, 2);
  const char* path = check_string(L, 1);
  size_t length;
  const char* text = check_string(L, 2, &length);
  file_replace(path, text, length);
  return 0;
}

const luaL_Reg file_fun[] = {
    {"exists", bind<[](const char* path) { return file_exists(path); }>},
    {"read", bind<[](lua_State* L, const char* path) {
       char* text = txtfile_read(path);
       // lua_pushstring copies the text (up to its first NUL) and cannot
       // raise an error here except out of memory.
       lua_pushstring(L, text);
       mem_free(text);
       return Pushed{1};
     }>},
    {"write", l_write},
    {nullptr, nullptr}};

}  // namespace

void zelto_open_file(lua_State* L) { register_module(L, "file", file_fun); }

}  // namespace tarnix
