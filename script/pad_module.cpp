// The script table pad: the gamepads plugged in, their buttons by SDL's names
// and their axes.
#include "binding.hpp"
#include "modules.hpp"
#include "platform/pad.hpp"

namespace tarnix {

namespace {

// A pad's index: 0 to pad.count() - 1.
struct PadIndex {
  uint32_t index;
  static PadIndex read(lua_State* L, int arg) {
    lua_Number i = check_number(L, arg);
    if (!(i >= 0 && i < pad_count()) || i != static_cast<lua_Number>(static_cast<uint32_t>(i)))
      luaL_error(L, "bad pad index %s (%d connected)", lua_tostring(L, arg),
                 static_cast<int>(pad_count()));
    return {static_cast<uint32_t>(i)};
  }
};

// A name from one of the pad's lists: "bad pad WHAT 'NAME'" for another.
int32_t check_pad_name(lua_State* L, int arg, int32_t (*from_name)(const char*),
                       const char* what) {
  const char* name = check_string(L, arg);
  int32_t id = from_name(name);
  if (id < 0) luaL_error(L, "bad pad %s '%s'", what, name);
  return id;
}

struct PadButton {
  int32_t button;
  static PadButton read(lua_State* L, int arg) {
    return {check_pad_name(L, arg, pad_button_from_name, "button")};
  }
};

struct PadAxis {
  int32_t axis;
  static PadAxis read(lua_State* L, int arg) {
    return {check_pad_name(L, arg, pad_axis_from_name, "axis")};
  }
};

template <bool (*test)(uint32_t, int32_t)>
constexpr auto button_query = bind<[](PadIndex i, PadButton b) { return test(i.index, b.button); }>;

const luaL_Reg pad_fun[] = {
    {"count", bind<pad_count>},
    {"name", bind<[](PadIndex i) { return pad_name(i.index); }>},
    {"down", button_query<pad_down>},
    {"pressed", button_query<pad_pressed>},
    {"released", button_query<pad_released>},
    {"axis", bind<[](PadIndex i, PadAxis a) { return pad_axis(i.index, a.axis); }>},
    {nullptr, nullptr}};

}  // namespace

void _open_pad(lua_State* L) { register_module(L, "pad", pad_fun); }

}  // namespace tarnix
