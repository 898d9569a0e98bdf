// Global rect functions and the geometric tests over rects, vectors and
// triangles (computed in single precision, as the engine does).
#include "binding.hpp"
#include "modules.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

// A rect argument: a table whose l, t, r and b are numbers.
struct Rectd {
  // The coordinates stay in double precision until single() narrows them for the engine's tests.
  lua_Number l, t, r, b;
  static Rectd read(lua_State* L, int arg) {
    // Each field must be a number, or check_number_field raises naming it.
    return {check_number_field(L, arg, "l"), check_number_field(L, arg, "t"),
            check_number_field(L, arg, "r"), check_number_field(L, arg, "b")};
  }
  RectF single() const {
    return {static_cast<float>(l), static_cast<float>(t), static_cast<float>(r),
            static_cast<float>(b)};
  }
};

Rectd check_rect_arg(lua_State* L, int arg) { return Rectd::read(L, arg); }

// Dispatches on the argument count. 0 gives rect(0, 0, 0, 0); 1 copies a rect table; 2 gives (l,
// t) with r and b 0, so rect(5, 6) is rect(5, 6, 0, 0); 4 sets all four.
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
      // Three arguments, or more than four, end here.
      arg_count_error(L, 0, 4, CountMessage::name);
  }
}

// A segment's intersection point, or nil.
struct Hit {
  bool hit;
  Vec2 at;
  // Always leaves exactly one value: a vec2 when hit is set, otherwise nil.
  int push(lua_State* L) const {
    if (hit)
      _new_vec2(L, at.x, at.y);
    else
      lua_pushnil(L);
    return 1;
  }
};

int mt_tostring(lua_State* L) {
  Rectd r = check_rect_arg(L, 1);
  lua_pushfstring(L, "rect(%f, %f, %f, %f)", r.l, r.t, r.r, r.b);
  return 1;
}

const luaL_Reg rect_meta[] = {{"__tostring", mt_tostring}, {nullptr, nullptr}};

const luaL_Reg rect_fun[] = {
    {"rect", l_rect},
    {"width", bind_short<[](Rectd r) { return r.r - r.l; }>},
    {"height", bind_short<[](Rectd r) { return r.b - r.t; }>},
    {"rect_rect_collision", bind_short<[](Rectd a, Rectd b) {
       RectF fa = a.single(), fb = b.single();
       return rectf_rectf_collision(&fa, &fb);
     }>},
    {"rect_point_collision", bind_short<[](Rectd r, Vec2 p) {
       RectF f = r.single();
       return rectf_contains_point(&f, &p);
     }>},
    {"rect_circle_collision", bind_short<[](Rectd r, Vec2 c, float radius) {
       RectF f = r.single();
       return rectf_circle_collision(&f, &c, radius);
     }>},
    {"rect_tri_collision", bind_short<[](Rectd r, Vec2 a, Vec2 b, Vec2 c) {
       RectF f = r.single();
       Triangle t = {a, b, c};
       return tri_rectf_collision(&t, &f);
     }>},
    {"rect_raycast", bind_short<[](Rectd r, Vec2 start, Vec2 end) {
       RectF f = r.single();
       return rectf_raycast(&f, &start, &end);
     }>},
    {"segment_intersect", bind_short<[](Vec2 a1, Vec2 a2, Vec2 b1, Vec2 b2) {
       Hit h = {false, {}};
       // segment_intersect writes h.at; it is pushed only when a hit is reported.
       h.hit = segment_intersect({a1, a2}, {b1, b2}, &h.at);
       return h;
     }>},
    {nullptr, nullptr}};

}  // namespace

void zelto_open_rect(lua_State* L) {
  // Gives rect values their __tostring before the global functions are installed.
  _register_value_metatable(L, ValueKind::rect, rect_meta);
  register_globals(L, rect_fun);
}

}  // namespace tarnix
