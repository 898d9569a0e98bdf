// The script tables key, char, mouse and touch over the event pump's state.
#include <initializer_list>

#include "binding.hpp"
#include "modules.hpp"
#include "platform/input.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

// --- key ---

uint32_t check_key(lua_State* L) {
  lua_Integer k = luaL_checkinteger(L, 1);
  if (k < 0 || k >= static_cast<lua_Integer>(engine_key_count)) luaL_error(L, "bad key");
  return static_cast<uint32_t>(k);
}

template <bool (*test)(uint32_t)>
int key_query(lua_State* L, const char* name) {
  check_arg_count(L, name, 1);
  lua_pushboolean(L, test(check_key(L)));
  return 1;
}

int l_key_pressed(lua_State* L) { return key_query<key_pressed>(L, "key.pressed"); }
int l_key_down(lua_State* L) { return key_query<key_down>(L, "key.down"); }
int l_key_up(lua_State* L) { return key_query<key_up>(L, "key.up"); }

// --- char ---

// A character: a number (or numeric string) is its code, a one-character
// string its first byte, the empty string 0.
int8_t check_char(lua_State* L) {
  if (lua_isnumber(L, 1)) return static_cast<int8_t>(lua_tointeger(L, 1));
  if (lua_type(L, 1) == LUA_TSTRING) {
    size_t len;
    const char* s = lua_tolstring(L, 1, &len);
    if (len > 1) luaL_error(L, "bad char");
    return static_cast<int8_t>(len == 0 ? 0 : s[0]);
  }
  luaL_error(L, "bad argument");
  return 0;
}

template <bool (*test)(int8_t)>
int char_query(lua_State* L, const char* name) {
  check_arg_count(L, name, 1);
  lua_pushboolean(L, test(check_char(L)));
  return 1;
}

int l_char_pressed(lua_State* L) { return char_query<char_pressed>(L, "char.pressed"); }
int l_char_down(lua_State* L) { return char_query<char_down>(L, "char.down"); }
int l_char_up(lua_State* L) { return char_query<char_up>(L, "char.up"); }

// --- mouse ---

uint32_t check_button(lua_State* L) {
  lua_Integer b = luaL_checkinteger(L, 1);
  if (b < 0 || b > static_cast<lua_Integer>(button_middle)) luaL_error(L, "bad mouse button");
  return static_cast<uint32_t>(b);
}

template <bool (*test)(uint32_t)>
int mouse_query(lua_State* L, const char* name) {
  check_arg_count(L, name, 1);
  lua_pushboolean(L, test(check_button(L)));
  return 1;
}

int l_mouse_pressed(lua_State* L) { return mouse_query<mouse_pressed>(L, "mouse.pressed"); }
int l_mouse_down(lua_State* L) { return mouse_query<mouse_down>(L, "mouse.down"); }
int l_mouse_up(lua_State* L) { return mouse_query<mouse_up>(L, "mouse.up"); }

int l_mouse_pos(lua_State* L) {
  check_arg_count(L, "mouse.pos", 0);
  uint32_t x, y;
  mouse_pos(&x, &y);
  _new_vec2(L, x, y);
  return 1;
}

// --- touch ---

int l_touch_count(lua_State* L) {
  check_arg_count(L, "touch.count", 0);
  lua_pushinteger(L, touches_count());
  return 1;
}

int l_touch_get(lua_State* L) {
  check_arg_count(L, "touch.get", 1);
  auto i = static_cast<uint32_t>(luaL_checkinteger(L, 1));
  const Touch* touches = touches_get();
  if (!touches || i >= touches_count()) return luaL_error(L, "Trying to get non-existing touch");
  const Touch& t = touches[i];
  lua_createtable(L, 0, 3);
  _new_vec2(L, t.pos.x, t.pos.y);
  lua_setfield(L, -2, "pos");
  _new_vec2(L, t.hit_pos.x, t.hit_pos.y);
  lua_setfield(L, -2, "hit_pos");
  lua_pushnumber(L, t.hit_time);
  lua_setfield(L, -2, "hit_time");
  return 1;
}

const luaL_Reg key_fun[] = {
    {"pressed", l_key_pressed}, {"down", l_key_down}, {"up", l_key_up}, {nullptr, nullptr}};
const luaL_Reg char_fun[] = {
    {"pressed", l_char_pressed}, {"down", l_char_down}, {"up", l_char_up}, {nullptr, nullptr}};
const luaL_Reg mouse_fun[] = {{"pressed", l_mouse_pressed},
                              {"down", l_mouse_down},
                              {"up", l_mouse_up},
                              {"pos", l_mouse_pos},
                              {nullptr, nullptr}};
const luaL_Reg touch_fun[] = {
    {"count", l_touch_count}, {"get", l_touch_get}, {nullptr, nullptr}};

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
                          Module{"mouse", mouse_fun}, Module{"touch", touch_fun}}) {
    luaL_register(L, m.name, m.functions);
    lua_pop(L, 1);
  }
  set_constants(L, "key", key_constants);
  set_constants(L, "mouse", mouse_constants);
}

}  // namespace tarnix
