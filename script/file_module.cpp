// The script table file: whole text files, with the development-mode fallback
// for reading.
#include "binding.hpp"
#include "core/file.hpp"
#include "core/mem.hpp"
#include "modules.hpp"

namespace tarnix {

namespace {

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
    {"write", bind<[](const char* path, const char* text) { txtfile_write(path, text); }>},
    {nullptr, nullptr}};

}  // namespace

void zelto_open_file(lua_State* L) { register_module(L, "file", file_fun); }

}  // namespace tarnix
