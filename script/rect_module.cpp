// Global rect functions and the geometric tests over rects, vectors and
// triangles (computed in single precision, as the engine does).
#include "binding.hpp"
#include "modules.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

struct Rectd {
  lua_Number l, t, r, b;
};

Rectd check_rect_arg(lua_State* L, int arg) {
  return {check_number_field(L, arg, "l"), check_number_field(L, arg, "t"),
          check_number_field(L, arg, "r"), check_number_field(L, arg, "b")};
}

RectF check_rectf(lua_State* L, int arg) {
  Rectd r = check_rect_arg(L, arg);
  return {static_cast<float>(r.l), static_cast<float>(r.t), static_cast<float>(r.r),
          static_cast<float>(r.b)};
}

Vec2 check_vec2f(lua_State* L, int arg) {
  return {static_cast<float>(check_number_field(L, arg, "x")),
          static_cast<float>(check_number_field(L, arg, "y"))};
}

int l_rect(lua_State* L) {
  switch (lua_gettop(L)) {
    case 0:
      _new_rect(L, 0, 0, 0, 0);
      return 1;
    case 1: {
      Rectd r = check_rect_arg(L, 1);
      _new_rect(L, r.l, r.t, r.r, r.b);
      return 1;
    }
    case 2:
      _new_rect(L, check_number(L, 1), check_number(L, 2), 0, 0);
      return 1;
    case 4:
      _new_rect(L, check_number(L, 1), check_number(L, 2), check_number(L, 3),
                check_number(L, 4));
      return 1;
    default:
      arg_count_error(L, 0, 4, CountMessage::name);
  }
}

int l_width(lua_State* L) {
  check_arg_count(L, 1, 1, CountMessage::name);
  Rectd r = check_rect_arg(L, 1);
  lua_pushnumber(L, r.r - r.l);
  return 1;
}

int l_height(lua_State* L) {
  check_arg_count(L, 1, 1, CountMessage::name);
  Rectd r = check_rect_arg(L, 1);
  lua_pushnumber(L, r.b - r.t);
  return 1;
}

int l_rect_rect_collision(lua_State* L) {
  check_arg_count(L, 2, 2, CountMessage::name);
  RectF a = check_rectf(L, 1), b = check_rectf(L, 2);
  lua_pushboolean(L, rectf_rectf_collision(&a, &b));
  return 1;
}

int l_rect_point_collision(lua_State* L) {
  check_arg_count(L, 2, 2, CountMessage::name);
  RectF r = check_rectf(L, 1);
  Vec2 p = check_vec2f(L, 2);
  lua_pushboolean(L, rectf_contains_point(&r, &p));
  return 1;
}

int l_rect_circle_collision(lua_State* L) {
  check_arg_count(L, 3, 3, CountMessage::name);
  RectF r = check_rectf(L, 1);
  Vec2 c = check_vec2f(L, 2);
  auto radius = static_cast<float>(check_number(L, 3));
  lua_pushboolean(L, rectf_circle_collision(&r, &c, radius));
  return 1;
}

int l_rect_tri_collision(lua_State* L) {
  check_arg_count(L, 4, 4, CountMessage::name);
  RectF r = check_rectf(L, 1);
  Triangle t = {check_vec2f(L, 2), check_vec2f(L, 3), check_vec2f(L, 4)};
  lua_pushboolean(L, tri_rectf_collision(&t, &r));
  return 1;
}

int l_rect_raycast(lua_State* L) {
  check_arg_count(L, 3, 3, CountMessage::name);
  RectF r = check_rectf(L, 1);
  Vec2 start = check_vec2f(L, 2), end = check_vec2f(L, 3);
  Vec2 hit = rectf_raycast(&r, &start, &end);
  _new_vec2(L, hit.x, hit.y);
  return 1;
}

int l_segment_intersect(lua_State* L) {
  check_arg_count(L, 4, 4, CountMessage::name);
  Segment a = {check_vec2f(L, 1), check_vec2f(L, 2)};
  Segment b = {check_vec2f(L, 3), check_vec2f(L, 4)};
  Vec2 hit;
  if (segment_intersect(a, b, &hit))
    _new_vec2(L, hit.x, hit.y);
  else
    lua_pushnil(L);
  return 1;
}

int mt_tostring(lua_State* L) {
  Rectd r = check_rect_arg(L, 1);
  lua_pushfstring(L, "rect(%f, %f, %f, %f)", r.l, r.t, r.r, r.b);
  return 1;
}

const luaL_Reg rect_meta[] = {{"__tostring", mt_tostring}, {nullptr, nullptr}};

const luaL_Reg rect_fun[] = {{"rect", l_rect},
                             {"width", l_width},
                             {"height", l_height},
                             {"rect_rect_collision", l_rect_rect_collision},
                             {"rect_point_collision", l_rect_point_collision},
                             {"rect_circle_collision", l_rect_circle_collision},
                             {"rect_tri_collision", l_rect_tri_collision},
                             {"rect_raycast", l_rect_raycast},
                             {"segment_intersect", l_segment_intersect},
                             {nullptr, nullptr}};

}  // namespace

void zelto_open_rect(lua_State* L) {
  _register_value_metatable(L, ValueKind::rect, rect_meta);
  register_globals(L, rect_fun);
}

}  // namespace tarnix
