// The script table time: the frame clock, and a precise real one.
#include "binding.hpp"
#include "modules.hpp"
#include "platform/input.hpp"

namespace tarnix {

namespace {

const luaL_Reg time_fun[] = {{"ms", bind<time_ms>},
                             {"s", bind<[] { return time_ms() / 1000.0; }>},
                             {"dt", bind<time_delta>},
                             {"fps", bind<time_fps>},
                             // seconds, where dt is milliseconds
                             {"real_dt", bind<[] { return time_real_delta() / 1000.0; }>},
                             {"precise", bind<time_precise_s>},
                             {nullptr, nullptr}};

}  // namespace

void _open_time(lua_State* L) { register_module(L, "time", time_fun); }

}  // namespace tarnix
