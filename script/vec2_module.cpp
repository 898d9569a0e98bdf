// Global vec2 functions and the "_vec2.mt" operators.
#include <cmath>

#include "binding.hpp"
#include "modules.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

// A vector argument: a table whose x and y are numbers.
struct Vec2d {
  lua_Number x, y;
  // Reads x and y by name with check_number_field, so any table holding both fields serves as a
  // vector, with or without the vec2 metatable.
  static Vec2d read(lua_State* L, int arg) {
    return {check_number_field(L, arg, "x"), check_number_field(L, arg, "y")};
  }
  // Pushes a fresh vec2 table and returns 1, the count of pushed results, so an operator can end
  // with a single return of push.
  int push(lua_State* L) const {
    _new_vec2(L, x, y);
    return 1;
  }
};

Vec2d check_vec(lua_State* L, int arg) { return Vec2d::read(L, arg); }

// vec2() is (0, 0), vec2(v) copies v's x and y into a new table, and vec2(x, y) builds one from
// two numbers; more arguments raise a count error.
int l_vec2(lua_State* L) {
  switch (lua_gettop(L)) {
    case 0:
      _new_vec2(L, 0, 0);
      return 1;
    case 1:
      return check_vec(L, 1).push(L);
    case 2:
      _new_vec2(L, check_number(L, 1), check_number(L, 2));
      return 1;
    default:
      arg_count_error(L, 0, 2, CountMessage::name);
  }
}

lua_Number length_sq(Vec2d v) { return v.x * v.x + v.y * v.y; }

// --- operators ---

lua_Number add(lua_Number a, lua_Number b) { return a + b; }
lua_Number sub(lua_Number a, lua_Number b) { return a - b; }
lua_Number mul(lua_Number a, lua_Number b) { return a * b; }
lua_Number div(lua_Number a, lua_Number b) { return a / b; }

// vector op vector, per component.
template <lua_Number (*op)(lua_Number, lua_Number)>
int mt_vector_op(lua_State* L) {
  // Lua calls __add or __sub when either operand carries the metatable, so a number on either side
  // fails in check_vec; {1, 2} + {3, 4} gives {4, 6}.
  Vec2d a = check_vec(L, 1), b = check_vec(L, 2);
  return Vec2d{op(a.x, b.x), op(a.y, b.y)}.push(L);
}

// vector op number: the vector must be the left operand.
template <lua_Number (*op)(lua_Number, lua_Number)>
int mt_scalar_op(lua_State* L) {
  // v * 2 works, but 2 * v reaches here with the number as argument 1 and fails in check_vec; {4,
  // 2} / 2 gives {2, 1}.
  Vec2d v = check_vec(L, 1);
  lua_Number n = check_number(L, 2);
  return Vec2d{op(v.x, n), op(v.y, n)}.push(L);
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

const luaL_Reg vec2_meta[] = {{"__add", mt_vector_op<add>}, {"__sub", mt_vector_op<sub>},
                              {"__mul", mt_scalar_op<mul>}, {"__div", mt_scalar_op<div>},
                              {"__unm", mt_unm}, {"__tostring", mt_tostring},
                              {nullptr, nullptr}};

const luaL_Reg vec2_fun[] = {
    {"vec2", l_vec2},
    {"dot", bind_short<[](Vec2d a, Vec2d b) { return a.x * b.x + a.y * b.y; }>},
    {"length", bind_short<[](Vec2d v) { return std::sqrt(length_sq(v)); }>},
    {"length_sq", bind_short<length_sq>},
    {"normalize", bind_short<[](Vec2d v) {
       // {3, 4} has length 5, so inv is 0.2 and the result is {0.6, 0.8}.
       lua_Number inv = 1.0 / std::sqrt(length_sq(v));
       return Vec2d{v.x * inv, v.y * inv};
     }>},
    {"rotate", bind_short<[](Vec2d v, lua_Number a) {
       // The standard rotation by a radians: {1, 0} rotated by pi/2 gives about {0, 1}.
       lua_Number c = std::cos(a), s = std::sin(a);
       return Vec2d{v.x * c - v.y * s, v.x * s + v.y * c};
     }>},
    {nullptr, nullptr}};

}  // namespace

void zelto_open_vec2(lua_State* L) {
  // The metatable and its field-name references are created here, and every vec2 built or read
  // depends on them, so this runs before the globals are registered.
  _register_value_metatable(L, ValueKind::vec2, vec2_meta);
  register_globals(L, vec2_fun);
}

}  // namespace tarnix
