#include "values.hpp"

#include <cmath>

#include "binding.hpp"

namespace tarnix {

namespace {

constexpr const char* metatable_names[] = {"_vec2.mt", "_rect.mt", "_color_rgba.mt",
                                           "_color_hsva.mt"};
// What messages of the metamethods call them: "vec2.__add".
constexpr const char* kind_names[] = {"vec2", "rect", "rgba", "hsva"};
// Registry references of the four metatables in the current interpreter.
int metatable_refs[4] = {LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF};

void set_number(lua_State* L, const char* field, lua_Number value) {
  lua_pushnumber(L, value);
  lua_setfield(L, -2, field);
}

// Pushes a table {f0 = v[0], ...} with the metatable of its kind.
template <int N>
void new_value(lua_State* L, ValueKind kind, const char* const (&fields)[N],
               const lua_Number (&values)[N]) {
  lua_createtable(L, 0, N);
  for (int i = 0; i < N; i++) set_number(L, fields[i], values[i]);
  lua_rawgeti(L, LUA_REGISTRYINDEX, metatable_refs[static_cast<int>(kind)]);
  lua_setmetatable(L, -2);
}

constexpr const char* vec2_fields[] = {"x", "y"};
constexpr const char* rect_fields[] = {"l", "t", "r", "b"};
constexpr const char* rgba_fields[] = {"r", "g", "b", "a"};
constexpr const char* hsva_fields[] = {"h", "s", "v", "a"};
// The field names by kind, up to four each.
constexpr const char* const* kind_fields[] = {vec2_fields, rect_fields, rgba_fields, hsva_fields};
constexpr int kind_field_counts[] = {2, 4, 4, 4};

// Registry references of the field names in the current interpreter, by
// kind. Values are read on every draw call: pushing a name by its reference
// spares hashing and looking the string up each time, as lua_getfield does.
int field_refs[4][4] = {};

// Reads the N numeric fields of a kind; all or nothing. The same reads as
// get_number_field: metamethods apply, numeric strings count as numbers.
template <int N>
bool read_fields(lua_State* L, int index, ValueKind kind, lua_Number (&out)[N]) {
  if (!lua_istable(L, index)) return false;
  index = abs_index(L, index);
  const int* refs = field_refs[static_cast<int>(kind)];
  for (int i = 0; i < N; i++) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, refs[i]);
    lua_gettable(L, index);
    bool ok = lua_isnumber(L, -1) != 0;
    if (ok) out[i] = lua_tonumber(L, -1);
    lua_pop(L, 1);
    if (!ok) return false;
  }
  return true;
}

uint32_t pack_channel(lua_Number v) {
  float scaled = static_cast<float>(v * 255.0);
  return static_cast<uint32_t>(std::llrint(scaled)) & 0xFFu;
}

}  // namespace

void _register_value_metatable(lua_State* L, ValueKind kind, const luaL_Reg* entries) {
  int k = static_cast<int>(kind);
  luaL_newmetatable(L, metatable_names[k]);
  register_functions(L, -1, kind_names[k], entries);
  metatable_refs[k] = luaL_ref(L, LUA_REGISTRYINDEX);  // pops it
  for (int i = 0; i < kind_field_counts[k]; i++) {
    lua_pushstring(L, kind_fields[k][i]);
    field_refs[k][i] = luaL_ref(L, LUA_REGISTRYINDEX);
  }
}

void _new_vec2(lua_State* L, lua_Number x, lua_Number y) {
  new_value(L, ValueKind::vec2, vec2_fields, {x, y});
}

void _new_rect(lua_State* L, lua_Number l, lua_Number t, lua_Number r, lua_Number b) {
  new_value(L, ValueKind::rect, rect_fields, {l, t, r, b});
}

void _new_rgba(lua_State* L, lua_Number r, lua_Number g, lua_Number b, lua_Number a) {
  new_value(L, ValueKind::rgba, rgba_fields, {r, g, b, a});
}

void _new_hsva(lua_State* L, lua_Number h, lua_Number s, lua_Number v, lua_Number a) {
  new_value(L, ValueKind::hsva, hsva_fields, {h, s, v, a});
}

void _push_rect(lua_State* L, RectF rect) {
  _new_rect(L, rect.left, rect.top, rect.right, rect.bottom);
}

bool _check_vec2(lua_State* L, int index, Vec2* out) {
  lua_Number v[2];
  if (!read_fields(L, index, ValueKind::vec2, v)) return false;
  *out = {static_cast<float>(v[0]), static_cast<float>(v[1])};
  return true;
}

bool _check_rect(lua_State* L, int index, RectF* out) {
  lua_Number v[4];
  if (!read_fields(L, index, ValueKind::rect, v)) return false;
  *out = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
          static_cast<float>(v[3])};
  return true;
}

bool _check_color(lua_State* L, int index, Color* out) {
  lua_Number v[4];
  if (!read_fields(L, index, ValueKind::rgba, v)) return false;
  *out = pack_channel(v[0]) | pack_channel(v[1]) << 8 | pack_channel(v[2]) << 16 |
         pack_channel(v[3]) << 24;
  return true;
}

}  // namespace tarnix
