// The script table log: lines into the engine log, written as given.
#include "binding.hpp"
#include "core/log.hpp"
#include "modules.hpp"

namespace tarnix {

namespace {

int l_info(lua_State* L) {
  check_arg_count(L, "log.info", 1);
  LOG_INFO("%s", luaL_checkstring(L, 1));
  return 0;
}

int l_warning(lua_State* L) {
  check_arg_count(L, "log.warning", 1);
  LOG_WARNING("%s", luaL_checkstring(L, 1));
  return 0;
}

int l_error(lua_State* L) {
  check_arg_count(L, "log.error", 1);
  LOG_ERROR("%s", luaL_checkstring(L, 1));
}

const luaL_Reg log_fun[] = {
    {"info", l_info}, {"warning", l_warning}, {"error", l_error}, {nullptr, nullptr}};

}  // namespace

void zelto_open_log(lua_State* L) {
  luaL_register(L, "log", log_fun);
  lua_pop(L, 1);
}

}  // namespace tarnix
