// The script tables key, char, mouse and touch over the event pump's state.
#include <initializer_list>

#include "binding.hpp"
#include "modules.hpp"
#include "platform/input.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

// --- key ---

// A key code of the pad; "bad key" for another number.
struct Key {
  uint32_t code;
  static Key read(lua_State* L, int arg) {
    lua_Number k = check_number(L, arg);
    if (!(k >= 0 && k < engine_key_count)) luaL_error(L, "bad key");
    return {static_cast<uint32_t>(k)};
  }
};

// --- char ---

// A character: a number (or numeric string) is its code, a one-character
// string its first byte, the empty string 0.
struct Char {
  int8_t code;
  static Char read(lua_State* L, int arg) {
    if (lua_isnumber(L, arg)) {
      // Only the low byte counts; taken from a checked integer, never from
      // NaN or a huge value.
      lua_Number n = lua_tonumber(L, arg);
      if (!(n > -2147483648.0 && n < 2147483648.0)) luaL_error(L, "bad char");
      return {static_cast<int8_t>(static_cast<int32_t>(n))};
    }
    if (lua_type(L, arg) == LUA_TSTRING) {
      size_t len;
      const char* s = lua_tolstring(L, arg, &len);
      if (len > 1) luaL_error(L, "bad char");
      return {static_cast<int8_t>(len == 0 ? 0 : s[0])};
    }
    type_error(L, arg, "character");
  }
};

// --- mouse ---

struct Button {
  uint32_t code;
  static Button read(lua_State* L, int arg) {
    lua_Number b = check_number(L, arg);
    if (!(b >= 0 && b < button_middle + 1)) luaL_error(L, "bad mouse button");
    return {static_cast<uint32_t>(b)};
  }
};

// The three queries of a key, character or button: pressed, down, up.
template <typename Arg, auto test>
constexpr auto query = bind<[](Arg a) { return test(a.code); }>;

// --- touch ---

struct TouchArg {
  uint32_t index;
  static TouchArg read(lua_State* L, int arg) {
    lua_Number i = check_number(L, arg);
    if (!(i >= 0 && i < touches_count()) || !touches_get())
      luaL_error(L, "Trying to get non-existing touch");
    return {static_cast<uint32_t>(i)};
  }
};

// A touch as the table {pos, hit_pos, hit_time}.
struct TouchValue {
  Touch t;
  int push(lua_State* L) const {
    lua_createtable(L, 0, 3);
    _new_vec2(L, t.pos.x, t.pos.y);
    lua_setfield(L, -2, "pos");
    _new_vec2(L, t.hit_pos.x, t.hit_pos.y);
    lua_setfield(L, -2, "hit_pos");
    lua_pushnumber(L, t.hit_time);
    lua_setfield(L, -2, "hit_time");
    return 1;
  }
};

const luaL_Reg key_fun[] = {{"pressed", query<Key, key_pressed>},
                            {"down", query<Key, key_down>},
                            {"up", query<Key, key_up>},
                            {nullptr, nullptr}};
const luaL_Reg char_fun[] = {{"pressed", query<Char, char_pressed>},
                             {"down", query<Char, char_down>},
                             {"up", query<Char, char_up>},
                             {"text", bind<char_text>},
                             {nullptr, nullptr}};
const luaL_Reg mouse_fun[] = {{"pressed", query<Button, mouse_pressed>},
                              {"down", query<Button, mouse_down>},
                              {"up", query<Button, mouse_up>},
                              {"pos", bind<[] {
                                 uint32_t x, y;
                                 mouse_pos(&x, &y);
                                 return Vec2{static_cast<float>(x), static_cast<float>(y)};
                               }>},
                              {nullptr, nullptr}};
const luaL_Reg touch_fun[] = {
    {"count", bind<touches_count>},
    {"get", bind<[](TouchArg i) { return TouchValue{touches_get()[i.index]}; }>},
    {nullptr, nullptr}};

struct Constant {
  const char* name;
  lua_Integer value;
};

constexpr Constant key_constants[] = {{"_up", ekey_up},      {"_down", ekey_down},
                                      {"_left", ekey_left},  {"_right", ekey_right},
                                      {"a", ekey_a},         {"b", ekey_b},
                                      {"pause", ekey_pause}, {"quit", ekey_quit}};
constexpr Constant mouse_constants[] = {
    {"primary", button_primary}, {"secondary", button_secondary}, {"middle", button_middle}};

template <size_t N>
void set_constants(lua_State* L, const char* table, const Constant (&constants)[N]) {
  lua_getglobal(L, table);
  for (const Constant& c : constants) {
    lua_pushinteger(L, c.value);
    lua_setfield(L, -2, c.name);
  }
  lua_pop(L, 1);
}

}  // namespace

void _open_input(lua_State* L) {
  struct Module {
    const char* name;
    const luaL_Reg* functions;
  };
  for (const Module& m : {Module{"key", key_fun}, Module{"char", char_fun},
                          Module{"mouse", mouse_fun}, Module{"touch", touch_fun}})
    register_module(L, m.name, m.functions);
  set_constants(L, "key", key_constants);
  set_constants(L, "mouse", mouse_constants);
}

}  // namespace tarnix
