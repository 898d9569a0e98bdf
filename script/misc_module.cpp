// Global helpers: lerp and smoothstep over numbers, vec2s and colours, clamp
// and the string hash.
#include <cstdint>
#include <initializer_list>

#include "binding.hpp"
#include "core/hash.hpp"
#include "modules.hpp"
#include "values.hpp"

namespace tarnix {

namespace {

// Shared message for both lerp/smoothstep failures: arguments that are neither two numbers nor two
// tables with a common field set.
constexpr const char* bad_interpolation = "bad arguments provided for lerp/smoothstep";

// Whether the tables at a and b both have non-nil values in every field.
template <int N>
bool both_have(lua_State* L, int a, int b, const char* const (&fields)[N]) {
  // Fields are checked in order and the first nil in either table returns false; each lua_getfield
  // result is popped at once, so the stack ends as it started.
  for (const char* field : fields) {
    for (int index : {a, b}) {
      lua_getfield(L, index, field);
      bool present = !lua_isnil(L, -1);
      lua_pop(L, 1);
      if (!present) return false;
    }
  }
  return true;
}

// Pushes p + f * (q - p) per field, as the value kind of `make`.
template <int N, typename Make>
void interpolate_fields(lua_State* L, lua_Number f, const char* const (&fields)[N], Make make) {
  // One slot per field. The result is built only after every field is read, so a bad field raises
  // before anything is pushed.
  lua_Number out[N];
  for (int i = 0; i < N; i++) {
    lua_Number p = check_number_field(L, 1, fields[i]);
    lua_Number q = check_number_field(L, 2, fields[i]);
    // For example, p = 2, q = 10 and f = 0.25 give 2 + 0.25 * 8 = 4. An f outside 0..1
    // extrapolates past p or q.
    out[i] = p + f * (q - p);
  }
  make(out);
}

constexpr const char* vec2_fields[] = {"x", "y"};
constexpr const char* rgba_fields[] = {"r", "g", "b", "a"};
constexpr const char* hsva_fields[] = {"h", "s", "v", "a"};

// The interpolation shared by lerp and smoothstep, with factor f.
int interpolate(lua_State* L, lua_Number f) {
  // Two numbers take this path before any table check, so a number paired with a table falls
  // through to the table test and errors.
  if (lua_isnumber(L, 1) && lua_isnumber(L, 2)) {
    lua_Number a = lua_tonumber(L, 1), b = lua_tonumber(L, 2);
    lua_pushnumber(L, a + f * (b - a));
    return 1;
  }
  if (!lua_istable(L, 1) || !lua_istable(L, 2)) return luaL_error(L, bad_interpolation);
  // The order decides ambiguous tables: one holding x, y and also r, g, b, a becomes a vec2, and
  // rgba wins over hsva.
  if (both_have(L, 1, 2, vec2_fields)) {
    interpolate_fields(L, f, vec2_fields, [L](const lua_Number* v) { _new_vec2(L, v[0], v[1]); });
  } else if (both_have(L, 1, 2, rgba_fields)) {
    interpolate_fields(L, f, rgba_fields,
                       [L](const lua_Number* v) { _new_rgba(L, v[0], v[1], v[2], v[3]); });
  } else if (both_have(L, 1, 2, hsva_fields)) {
    interpolate_fields(L, f, hsva_fields,
                       [L](const lua_Number* v) { _new_hsva(L, v[0], v[1], v[2], v[3]); });
  } else {
    return luaL_error(L, bad_interpolation);
  }
  return 1;
}

int l_lerp(lua_State* L) {
  check_arg_count(L, 3, 3, CountMessage::name);
  return interpolate(L, check_number(L, 3));
}

int l_smoothstep(lua_State* L) {
  if (lua_gettop(L) != 3)
    return luaL_error(L, "wrong number of arguments provided for smoothstep");
  lua_Number t = check_number(L, 3);
  // Written as !(t > 0) so a NaN t is also mapped to 0.
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  // The eased factor 3t² - 2t³: t = 0.25 gives 0.0625 * 2.5 = 0.15625, and t = 0.5 gives 0.5.
  return interpolate(L, t * t * (3 - 2 * t));
}

int l_clamp(lua_State* L) {
  if (lua_gettop(L) != 3) return luaL_error(L, "wrong number of arguments provided for clamp");
  lua_Number min = check_number(L, 1), max = check_number(L, 2);
  lua_Number value = check_number(L, 3);
  // An empty range (min equal to max) is rejected as well.
  if (min >= max) return luaL_error(L, "bad range provided for clamp");
  // With min 0 and max 10, 12 gives 10 and -3 gives 0. A NaN value fails both comparisons and is
  // returned unchanged.
  lua_pushnumber(L, value < min ? min : value > max ? max : value);
  return 1;
}

int l_hash(lua_State* L) {
  check_arg_count(L, 1, 2, CountMessage::name);
  size_t len;
  const char* text = check_string(L, 1, &len);
  // The range accepts both signed and unsigned 32-bit seeds. After the cast, -1 and 4294967295
  // give the same seed.
  int64_t seed = lua_gettop(L) == 2 ? check_int(L, 2, INT32_MIN, UINT32_MAX) : 0;
  auto h = hash_murmur(text, static_cast<uint32_t>(len), static_cast<uint32_t>(seed));
  // The unsigned hash is reinterpreted as signed, so scripts get values from INT32_MIN to
  // INT32_MAX.
  lua_pushinteger(L, static_cast<int32_t>(h));
  return 1;
}

const luaL_Reg misc_fun[] = {{"lerp", l_lerp},
                             {"smoothstep", l_smoothstep},
                             {"clamp", l_clamp},
                             {"hash", l_hash},
                             {nullptr, nullptr}};

}  // namespace

// The functions become plain globals, not fields of a module table.
void zelto_open_misc(lua_State* L) { register_globals(L, misc_fun); }

}  // namespace tarnix
