// The script table log: lines into the engine log, written as given.
#include "binding.hpp"
#include "core/log.hpp"
#include "modules.hpp"

namespace tarnix {

namespace {

const luaL_Reg log_fun[] = {
    {"info", bind<[](const char* text) { LOG_INFO("%s", text); }>},
    {"warning", bind<[](const char* text) { LOG_WARNING("%s", text); }>},
    {"error", bind<[](const char* text) { LOG_ERROR("%s", text); }>},
    {nullptr, nullptr}};

}  // namespace

void zelto_open_log(lua_State* L) { register_module(L, "log", log_fun); }

}  // namespace tarnix
