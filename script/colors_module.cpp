// Global colour functions (rgba, hsva and the conversions between them) and
// the operators of "_color_rgba.mt" and "_color_hsva.mt".
#include <algorithm>
#include <cmath>

#include "binding.hpp"
#include "modules.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

// The four components in the order of the kind's field names: r, g, b, a or h, s, v, a.
struct Color4 {
  lua_Number c[4];
};

// The field names and constructor of one colour kind.
struct ColorKind {
  const char* fields[4];
  void (*make)(lua_State*, lua_Number, lua_Number, lua_Number, lua_Number);
  const char* tostring_format;
};

constexpr ColorKind rgba_kind = {{"r", "g", "b", "a"}, _new_rgba, "rgba(%f, %f, %f, %f)"};
constexpr ColorKind hsva_kind = {{"h", "s", "v", "a"}, _new_hsva, "hsva(%f, %f, %f, %f)"};

// Each component comes from its named field through check_number_field, so a table lacking any
// field, alpha included, fails with that field's name, though the constructors default alpha to 1.
Color4 check_color4(lua_State* L, int arg, const ColorKind& kind) {
  Color4 out;
  for (int i = 0; i < 4; i++) out.c[i] = check_number_field(L, arg, kind.fields[i]);
  return out;
}

void push(lua_State* L, const ColorKind& kind, const Color4& v) {
  kind.make(L, v.c[0], v.c[1], v.c[2], v.c[3]);
}

// rgba(r, g, b [, a]) and hsva(h, s, v [, a]).
int make_color(lua_State* L, const ColorKind& kind) {
  // Three or four arguments, with the fixed count message; the fourth is alpha, 1 when absent.
  check_arg_count(L, 3, 4, CountMessage::name);
  int n = lua_gettop(L);
  Color4 v;
  for (int i = 0; i < 3; i++) v.c[i] = check_number(L, i + 1);
  v.c[3] = n == 4 ? check_number(L, 4) : 1.0;
  push(L, kind, v);
  return 1;
}

int l_rgba(lua_State* L) { return make_color(L, rgba_kind); }
int l_hsva(lua_State* L) { return make_color(L, hsva_kind); }

int l_to_rgba(lua_State* L) {
  check_arg_count(L, 1, 1, CountMessage::name);
  Color4 in = check_color4(L, 1, hsva_kind);
  lua_Number h = in.c[0], s = in.c[1], v = in.c[2], a = in.c[3];
  // Zero saturation is a grey of brightness v, whatever the hue.
  if (s == 0) {
    _new_rgba(L, v, v, v, a);
    return 1;
  }
  // For example, h 0.5, s 1, v 1: h6 is 3, i is 3 and f is 0, so p is 0 and q is 1, and sector 3
  // gives (0, 1, 1).
  lua_Number h6 = 6 * h;
  lua_Number i = std::floor(h6);
  lua_Number f = h6 - i;
  lua_Number p = v * (1 - s), q = v * (1 - s * f), u = v * (1 - s * (1 - f));
  lua_Number r = 0, g = 0, b = 0;
  // A hue of exactly 1 gives i 6, handled as sector 0, so red wraps to red; hues below 0 or from
  // 7/6 up, and NaN (every comparison false), fall to the default.
  int sector = i >= 0 && i <= 6 ? static_cast<int>(i) : -1;  // NaN too
  switch (sector) {
    case 0: case 6: r = v; g = u; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = u; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = u; g = p; b = v; break;
    case 5: r = v; g = p; b = q; break;
    default: break;  // hue outside the circle: black
  }
  _new_rgba(L, r, g, b, a);
  return 1;
}

int l_to_hsva(lua_State* L) {
  check_arg_count(L, 1, 1, CountMessage::name);
  Color4 in = check_color4(L, 1, rgba_kind);
  lua_Number r = in.c[0], g = in.c[1], b = in.c[2], a = in.c[3];
  lua_Number max = std::max({r, g, b}), min = std::min({r, g, b});
  // Checked first because saturation divides by max.
  if (max == 0) {
    _new_hsva(L, 0, 0, 0, a);
    return 1;
  }
  lua_Number d = max - min;
  lua_Number s = d / max;
  lua_Number h = 0;  // a grey has no hue; 0 rather than 0/0
  // For example, (1, 0.5, 0): max 1, d 1, h = 0.5 / 1, then 0.5 / 6, about 0.083.
  if (d > 0) {
    if (r == max)
      h = (g - b) / d;
    else if (g == max)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    h /= 6;
    // The red sector goes negative when b exceeds g: (1, 0, 0.5) gives -0.5 / 6, wrapped to about
    // 0.917.
    if (h < 0) h += 1;
  }
  _new_hsva(L, h, s, max, a);
  return 1;
}

// --- operators, applied to all four components ---

lua_Number add(lua_Number a, lua_Number b) { return a + b; }
lua_Number sub(lua_Number a, lua_Number b) { return a - b; }
lua_Number mul(lua_Number a, lua_Number b) { return a * b; }
lua_Number div(lua_Number a, lua_Number b) { return a / b; }

// colour op colour, component by component.
template <const ColorKind& kind, lua_Number (*op)(lua_Number, lua_Number)>
int mt_colour_op(lua_State* L) {
  // Both operands are read with the same kind's fields, so an rgba plus an hsva fails on the first
  // missing field.
  Color4 a = check_color4(L, 1, kind), b = check_color4(L, 2, kind);
  for (int i = 0; i < 4; i++) a.c[i] = op(a.c[i], b.c[i]);
  push(L, kind, a);
  return 1;
}

// colour op number: the colour must be the left operand.
template <const ColorKind& kind, lua_Number (*op)(lua_Number, lua_Number)>
int mt_scalar_op(lua_State* L) {
  // Only argument 2 may be the plain number; a number on the left fails in check_color4, and
  // dividing by zero follows floating-point rules.
  Color4 a = check_color4(L, 1, kind);
  lua_Number n = check_number(L, 2);
  for (lua_Number& c : a.c) c = op(c, n);
  push(L, kind, a);
  return 1;
}

template <const ColorKind& kind>
int mt_tostring(lua_State* L) {
  Color4 a = check_color4(L, 1, kind);
  lua_pushfstring(L, kind.tostring_format, a.c[0], a.c[1], a.c[2], a.c[3]);
  return 1;
}

// One table per kind: colours add and subtract each other, and numbers scale them, alpha included.
template <const ColorKind& kind>
constexpr luaL_Reg color_meta[] = {{"__add", mt_colour_op<kind, add>},
                                   {"__sub", mt_colour_op<kind, sub>},
                                   {"__mul", mt_scalar_op<kind, mul>},
                                   {"__div", mt_scalar_op<kind, div>},
                                   {"__tostring", mt_tostring<kind>},
                                   {nullptr, nullptr}};

const luaL_Reg colors_fun[] = {{"rgba", l_rgba},
                               {"hsva", l_hsva},
                               {"to_rgba", l_to_rgba},
                               {"to_hsva", l_to_hsva},
                               {nullptr, nullptr}};

}  // namespace

void zelto_open_colors(lua_State* L) {
  _register_value_metatable(L, ValueKind::rgba, color_meta<rgba_kind>);
  _register_value_metatable(L, ValueKind::hsva, color_meta<hsva_kind>);
  register_globals(L, colors_fun);
}

}  // namespace tarnix
