// Global vec2 functions and the "_vec2.mt" operators.
#include <cmath>

#include "binding.hpp"
#include "modules.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

struct Vec2d {
  lua_Number x, y;
};

// A vector argument: a table whose x and y are numbers.
Vec2d check_vec(lua_State* L, int arg) {
  return {check_number_field(L, arg, "x"), check_number_field(L, arg, "y")};
}

int l_vec2(lua_State* L) {
  switch (lua_gettop(L)) {
    case 0:
      _new_vec2(L, 0, 0);
      return 1;
    case 1: {
      Vec2d v = check_vec(L, 1);
      _new_vec2(L, v.x, v.y);
      return 1;
    }
    case 2:
      _new_vec2(L, check_number(L, 1), check_number(L, 2));
      return 1;
    default:
      arg_count_error(L, 0, 2, CountMessage::name);
  }
}

int l_dot(lua_State* L) {
  check_arg_count(L, 2, 2, CountMessage::name);
  Vec2d a = check_vec(L, 1), b = check_vec(L, 2);
  lua_pushnumber(L, a.x * b.x + a.y * b.y);
  return 1;
}

int l_length(lua_State* L) {
  check_arg_count(L, 1, 1, CountMessage::name);
  Vec2d v = check_vec(L, 1);
  lua_pushnumber(L, std::sqrt(v.x * v.x + v.y * v.y));
  return 1;
}

int l_length_sq(lua_State* L) {
  check_arg_count(L, 1, 1, CountMessage::name);
  Vec2d v = check_vec(L, 1);
  lua_pushnumber(L, v.x * v.x + v.y * v.y);
  return 1;
}

int l_normalize(lua_State* L) {
  check_arg_count(L, 1, 1, CountMessage::name);
  Vec2d v = check_vec(L, 1);
  lua_Number inv = 1.0 / std::sqrt(v.x * v.x + v.y * v.y);
  _new_vec2(L, v.x * inv, v.y * inv);
  return 1;
}

int l_rotate(lua_State* L) {
  check_arg_count(L, 2, 2, CountMessage::name);
  Vec2d v = check_vec(L, 1);
  lua_Number a = check_number(L, 2);
  lua_Number c = std::cos(a), s = std::sin(a);
  _new_vec2(L, v.x * c - v.y * s, v.x * s + v.y * c);
  return 1;
}

// --- operators ---

int mt_add(lua_State* L) {
  Vec2d a = check_vec(L, 1), b = check_vec(L, 2);
  _new_vec2(L, a.x + b.x, a.y + b.y);
  return 1;
}

int mt_sub(lua_State* L) {
  Vec2d a = check_vec(L, 1), b = check_vec(L, 2);
  _new_vec2(L, a.x - b.x, a.y - b.y);
  return 1;
}

int mt_mul(lua_State* L) {
  Vec2d v = check_vec(L, 1);
  lua_Number n = check_number(L, 2);
  _new_vec2(L, v.x * n, v.y * n);
  return 1;
}

int mt_div(lua_State* L) {
  Vec2d v = check_vec(L, 1);
  lua_Number n = check_number(L, 2);
  _new_vec2(L, v.x / n, v.y / n);
  return 1;
}

int mt_unm(lua_State* L) {
  Vec2d v = check_vec(L, 1);
  _new_vec2(L, -v.x, -v.y);
  return 1;
}

int mt_tostring(lua_State* L) {
  Vec2d v = check_vec(L, 1);
  lua_pushfstring(L, "vec2(%f, %f)", v.x, v.y);
  return 1;
}

const luaL_Reg vec2_meta[] = {{"__add", mt_add}, {"__sub", mt_sub},
                              {"__mul", mt_mul}, {"__div", mt_div},
                              {"__unm", mt_unm}, {"__tostring", mt_tostring},
                              {nullptr, nullptr}};

const luaL_Reg vec2_fun[] = {{"vec2", l_vec2},           {"dot", l_dot},
                             {"length", l_length},       {"length_sq", l_length_sq},
                             {"normalize", l_normalize}, {"rotate", l_rotate},
                             {nullptr, nullptr}};

}  // namespace

void zelto_open_vec2(lua_State* L) {
  _register_value_metatable(L, ValueKind::vec2, vec2_meta);
  register_globals(L, vec2_fun);
}

}  // namespace tarnix
