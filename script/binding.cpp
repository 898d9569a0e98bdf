/*
 * Helpers for C functions bound to Lua: registering tables of functions, checking argument counts,
 * reading typed arguments and raising errors that name the function and argument.
 * register_functions stores each function's name as its first upvalue, and function_name reads it
 * back, so every message here relies on the function having been registered that way. Each error
 * helper ends in luaL_error, which unwinds into Lua.
 */
#include "binding.hpp"

#include <cinttypes>
#include <cstdlib>
#include <cmath>
#include <cstdio>

#include "core/log.hpp"
#include "core/vfs.hpp"

namespace tarnix {

// --- names ---

void register_functions(lua_State* L, int index, const char* prefix,
                        const luaL_Reg* functions) {
  // Made absolute because pushing the name and closure would shift a relative index such as -1.
  index = abs_index(L, index);
  for (const luaL_Reg* f = functions; f->name; f++) {
    // With prefix "m" and name "f", the upvalue is "m.f"; globals get the bare name.
    if (prefix)
      lua_pushfstring(L, "%s.%s", prefix, f->name);
    else
      lua_pushstring(L, f->name);
    // The closure takes the pushed name as upvalue 1, popping it from the stack.
    lua_pushcclosure(L, f->func, 1);
    lua_setfield(L, index, f->name);
  }
}

void register_module(lua_State* L, const char* module, const luaL_Reg* functions) {
  const luaL_Reg none[] = {{nullptr, nullptr}};
  luaL_register(L, module, none);  // the global table, also in package.loaded
  // -1 is the module table luaL_register left on the stack; it is popped after the functions are
  // set.
  register_functions(L, -1, module, functions);
  lua_pop(L, 1);
}

void register_globals(lua_State* L, const luaL_Reg* functions) {
  register_functions(L, LUA_GLOBALSINDEX, nullptr, functions);
}

const char* function_name(lua_State* L) {
  // A function without a string first upvalue yields null here; "?" keeps the message printable.
  const char* name = lua_tostring(L, lua_upvalueindex(1));
  return name ? name : "?";
}

// --- argument counts ---

void arg_count_error(lua_State* L, int min, int max, CountMessage message) {
  const char* name = function_name(L);
  if (message == CountMessage::name)
    luaL_error(L, "wrong number of arguments provided to %s", name);
  int given = lua_gettop(L);
  // With min 1, max 2 and five given: "got 5, expected 1 or 2"; with max 3 it reads "1 to 3".
  if (min == max)
    luaL_error(L, "wrong number of arguments provided to %s; got %d, expected %d", name, given,
               min);
  luaL_error(L, "wrong number of arguments provided to %s; got %d, expected %d %s %d", name,
             given, min, max == min + 1 ? "or" : "to", max);
  std::abort();  // luaL_error does not return
}

void check_arg_count(lua_State* L, int min, int max, CountMessage message) {
  int given = lua_gettop(L);
  if (given < min || given > max) arg_count_error(L, min, max, message);
}

// --- checking readers ---

void arg_error(lua_State* L, int arg, const char* reason) {
  luaL_error(L, "bad argument #%d to '%s' (%s)", arg, function_name(L), reason);
  std::abort();
}

void type_error(lua_State* L, int arg, const char* expected) {
  arg_error(L, arg, lua_pushfstring(L, "%s expected, got %s", expected, luaL_typename(L, arg)));
}

lua_Number check_number(lua_State* L, int arg) {
  if (!lua_isnumber(L, arg)) type_error(L, arg, "number");
  return lua_tonumber(L, arg);
}

namespace {

// "KIND MIN-MAX expected, got VALUE", the value as the interpreter prints it.
[[noreturn]] void range_error(lua_State* L, int arg, const char* kind, const char* min,
                              const char* max, lua_Number value) {
  arg_error(L, arg, lua_pushfstring(L, "%s %s-%s expected, got %f", kind, min, max, value));
}

}  // namespace

int64_t check_int(lua_State* L, int arg, int64_t min, int64_t max) {
  lua_Number value = check_number(L, arg);
  // Compared as numbers before the conversion, which is undefined out of range.
  lua_Number truncated = std::trunc(value);
  // Written as a negated test so NaN, which fails every comparison, is rejected. With range 0-2,
  // 2.7 truncates to 2 and passes, returning 2.
  if (!(truncated >= static_cast<lua_Number>(min) && truncated <= static_cast<lua_Number>(max))) {
    // 24 bytes hold any int64 in decimal with its sign and the terminator.
    char low[24], high[24];
    snprintf(low, sizeof low, "%" PRId64, min);
    snprintf(high, sizeof high, "%" PRId64, max);
    range_error(L, arg, "integer", low, high, value);
  }
  return static_cast<int64_t>(truncated);
}

lua_Number check_range(lua_State* L, int arg, lua_Number min, lua_Number max) {
  lua_Number value = check_number(L, arg);
  if (!(value >= min && value <= max)) {
    // Formatted on the Lua stack, so the strings stay alive until the error is raised.
    lua_pushfstring(L, "%f", min);
    lua_pushfstring(L, "%f", max);
    range_error(L, arg, "number", lua_tostring(L, -2), lua_tostring(L, -1), value);
  }
  return value;
}

const char* check_string(lua_State* L, int arg, size_t* length) {
  // lua_tolstring also accepts numbers, converting the value in that stack slot into a string.
  const char* s = lua_tolstring(L, arg, length);
  if (!s) type_error(L, arg, "string");
  return s;
}

void check_table(lua_State* L, int arg) {
  if (!lua_istable(L, arg)) type_error(L, arg, "table");
}

bool get_number_field(lua_State* L, int index, const char* field, lua_Number* out) {
  // A non-table returns false with the stack untouched.
  if (!lua_istable(L, index)) return false;
  lua_getfield(L, index, field);
  bool ok = lua_isnumber(L, -1) != 0;
  if (ok) *out = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return ok;
}

lua_Number check_number_field(lua_State* L, int arg, const char* field) {
  check_table(L, arg);
  lua_Number value = 0;
  if (!get_number_field(L, arg, field, &value)) {
    // Fetched again only to name its type in the message.
    lua_getfield(L, arg, field);
    const char* got = luaL_typename(L, -1);
    arg_error(L, arg, lua_pushfstring(L, "number expected in field '%s', got %s", field, got));
  }
  return value;
}

Vec2 check_vec2_arg(lua_State* L, int arg) {
  return {static_cast<float>(check_number_field(L, arg, "x")),
          static_cast<float>(check_number_field(L, arg, "y"))};
}

// --- handles ---

bool _get_layer(lua_State* L, int index, uint32_t* layer) {
  if (!lua_isnumber(L, index)) return false;
  // Checked as a number first: NaN or a huge value has no integer.
  lua_Number value = std::trunc(lua_tonumber(L, index));
  // Layers run 0 to 15; 15.9 truncates to 15 and is accepted.
  if (!(value >= 0 && value <= 15)) return false;
  *layer = static_cast<uint32_t>(value);
  return true;
}

void bad_value_error(lua_State* L, const char* what) {
  luaL_error(L, "bad %s passed to %s", what, function_name(L));
  std::abort();
}

void write_failed(lua_State* L, const char* error) {
  // With a save folder set, the failure is a Lua error a script can catch with pcall; without one
  // it ends the process.
  if (*vfs_save_dir()) luaL_error(L, "%s", error);
  else LOG_ERROR("%s", error);
  std::abort();
}

Metatable new_metatable(lua_State* L, const char* name) {
  luaL_newmetatable(L, name);
  // luaL_ref pops this copy into the registry, leaving the metatable itself on the stack; the
  // pointer identifies it later.
  lua_pushvalue(L, -1);
  return {luaL_ref(L, LUA_REGISTRYINDEX), lua_topointer(L, -1)};
}

void invalid_handle_error(lua_State* L, const char* what) {
  luaL_error(L, "invalid %s handle passed to %s", what, function_name(L));
  std::abort();
}

}  // namespace tarnix
