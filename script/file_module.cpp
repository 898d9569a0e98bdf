// The script table file: whole text files, with the development-mode fallback
// for reading.
#include "binding.hpp"
#include "core/file.hpp"
#include "core/mem.hpp"
#include "modules.hpp"

namespace tarnix {

namespace {

int l_exists(lua_State* L) {
  check_arg_count(L, "file.exists", 1);
  lua_pushboolean(L, file_exists(luaL_checkstring(L, 1)));
  return 1;
}

int l_read(lua_State* L) {
  check_arg_count(L, "file.read", 1);
  char* text = txtfile_read(luaL_checkstring(L, 1));
  // lua_pushstring copies the text (up to its first NUL) and cannot raise an
  // error here except out of memory.
  lua_pushstring(L, text);
  mem_free(text);
  return 1;
}

int l_write(lua_State* L) {
  check_arg_count(L, "file.write", 2);
  const char* path = luaL_checkstring(L, 1);
  const char* text = luaL_checkstring(L, 2);
  txtfile_write(path, text);
  return 0;
}

const luaL_Reg file_fun[] = {
    {"exists", l_exists}, {"read", l_read}, {"write", l_write}, {nullptr, nullptr}};

}  // namespace

void zelto_open_file(lua_State* L) {
  luaL_register(L, "file", file_fun);
  lua_pop(L, 1);
}

}  // namespace tarnix
