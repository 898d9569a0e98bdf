// Helpers shared by every script module: registration under full script
// names, the argument-count check, checking readers whose messages name the
// function, handles as userdata, and `bind`, which writes a binding's
// "check count, read arguments, call, push" once.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/geometry.hpp"
#include "core/handle.hpp"
#include "values.hpp"

namespace tarnix {

// --- names ---

// Every binding function is a closure whose upvalue 1 is its full script
// name ("video.init", "lerp", "vec2.__add"): the checks below put it into
// their messages, so they name the function however it was called (through
// pcall or a local variable, where the interpreter itself would say '?').

// Sets the global table `module` (created unless it exists) with the
// functions, each named "module.name".
void register_module(lua_State* L, const char* module, const luaL_Reg* functions);
// Installs the functions as plain globals, named by their own names.
void register_globals(lua_State* L, const luaL_Reg* functions);
// Stores the functions into the table at index, named "prefix.name".
void register_functions(lua_State* L, int index, const char* prefix, const luaL_Reg* functions);
// The running binding's script name; "?" in a function registered otherwise.
const char* function_name(lua_State* L);

// --- argument counts ---

enum class CountMessage {
  counts,  // "...; got 2, expected 3" ("expected 2 or 3", "expected 1 to 3")
  name,    // "wrong number of arguments provided to NAME", the fixed form
};

// Raises "wrong number of arguments provided to NAME..." unless the function
// was given min to max arguments.
void check_arg_count(lua_State* L, int min, int max, CountMessage message = CountMessage::counts);
inline void check_arg_count(lua_State* L, int expected) {
  check_arg_count(L, expected, expected);
}
// The same message, raised unconditionally (a count that fits no form).
[[noreturn]] void arg_count_error(lua_State* L, int min, int max, CountMessage message);

// --- checking readers ---

// "bad argument #arg to 'NAME' (reason)", the interpreter's own shape.
[[noreturn]] void arg_error(lua_State* L, int arg, const char* reason);
// "bad argument #arg to 'NAME' (expected expected, got TYPE)".
[[noreturn]] void type_error(lua_State* L, int arg, const char* expected);

// A number (or numeric string), of any value.
lua_Number check_number(lua_State* L, int arg);
// A finite number, truncated toward zero, within min..max; else
// "integer MIN-MAX expected, got VALUE". NaN and infinities never pass.
int64_t check_int(lua_State* L, int arg, int64_t min, int64_t max);
// A finite number within min..max; else "number MIN-MAX expected, got VALUE".
lua_Number check_range(lua_State* L, int arg, lua_Number min, lua_Number max);
const char* check_string(lua_State* L, int arg, size_t* length = nullptr);
void check_table(lua_State* L, int arg);

// A draw layer: an integer 0-15 (fractions truncated); false for anything
// else, for callers with a message of their own.
bool _get_layer(lua_State* L, int index, uint32_t* layer);
// A layer argument: "integer 0-15 expected, got VALUE" for anything else.
inline uint32_t check_layer(lua_State* L, int arg) {
  return static_cast<uint32_t>(check_int(L, arg, 0, 15));
}
// "bad WHAT passed to NAME": a value of the wrong shape ("pos", "colour").
[[noreturn]] void bad_value_error(lua_State* L, const char* what);
// A save that could not be written: a Lua error the game can catch when it
// saves into a save folder (a player's home may be full or read-only), and
// fatal, as it always was, for a game that writes into its own folder.
[[noreturn]] void write_failed(lua_State* L, const char* error);

// Converts a stack index to an absolute one, so it stays valid while values
// are pushed.
inline int abs_index(lua_State* L, int index) {
  return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

// The number in field `field` of the table at `index`; false (and out left
// alone) when the field is missing or not a number. The stack is unchanged.
bool get_number_field(lua_State* L, int index, const char* field, lua_Number* out);

// The number in field `field` of the table argument `arg`; raises the
// argument error "number expected in field 'F', got T" when it is missing or
// not a number.
lua_Number check_number_field(lua_State* L, int arg, const char* field);
// A vector argument: a table with numeric fields x and y.
Vec2 check_vec2_arg(lua_State* L, int arg);

// --- handles ---

// A metatable of our userdata, kept in the registry: its reference, to set
// it on new userdata, and its address, to recognise it (a table in the
// registry never moves), which is quicker than fetching it to compare.
struct Metatable {
  int ref = LUA_NOREF;
  const void* address = nullptr;
};

// Creates the registry metatable `name` (or takes the existing one) and
// leaves it on the stack.
Metatable new_metatable(lua_State* L, const char* name);
inline void push_metatable(lua_State* L, const Metatable& mt) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, mt.ref);
}

// The block of the full userdata at index when its metatable is mt and it
// holds exactly size bytes; null for any other value. The size matters: a
// script can dress any userdata in a handle's metatable
// (debug.setmetatable), and reading a smaller block as a handle would read
// past its end.
inline void* to_userdata(lua_State* L, int index, const Metatable& mt, size_t size) {
  if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != size) return nullptr;
  if (!lua_getmetatable(L, index)) return nullptr;
  bool same = lua_topointer(L, -1) == mt.address;
  lua_pop(L, 1);
  return same ? lua_touserdata(L, index) : nullptr;
}

// A handle kind names its registry metatable and asks the engine whether a
// handle still names a thing (the engine resolves every handle it is given,
// so this only decides between the script's error and going on):
//   struct TexHandleKind {
//     static constexpr const char* metatable = "_TexHandle.mt";
//     static constexpr const char* what = "texture";
//     static inline Metatable mt;
//     static bool valid(Handle h) { return tex_is_valid(h); }
//   };
// The userdata holds the Handle.

template <typename Kind>
void push_handle(lua_State* L, Handle h) {
  auto* data = static_cast<Handle*>(lua_newuserdata(L, sizeof(Handle)));
  *data = h;
  push_metatable(L, Kind::mt);
  lua_setmetatable(L, -2);
}

// The handle at index when it is a handle userdata of this kind.
template <typename Kind>
const Handle* to_handle(lua_State* L, int index) {
  return static_cast<const Handle*>(to_userdata(L, index, Kind::mt, sizeof(Handle)));
}

[[noreturn]] void invalid_handle_error(lua_State* L, const char* what);

// The handle in argument `arg`: "WHAT handle expected, got T" for another
// value, "invalid WHAT handle passed to NAME" when the handle is stale (its
// thing freed, its pool closed, the slot reused since).
template <typename Kind>
Handle check_handle(lua_State* L, int arg) {
  const Handle* h = to_handle<Kind>(L, arg);
  if (!h) type_error(L, arg, lua_pushfstring(L, "%s handle", Kind::what));
  if (!Kind::valid(*h)) invalid_handle_error(L, Kind::what);
  return *h;
}

// Creates the (empty) registry metatable of a handle kind.
template <typename Kind>
void register_handle_kind(lua_State* L) {
  Kind::mt = new_metatable(L, Kind::metatable);
  lua_pop(L, 1);
}

// A checked handle as an argument or result of a bound function.
template <typename Kind>
struct HandleArg {
  Handle handle;
  operator Handle() const { return handle; }
  static HandleArg read(lua_State* L, int arg) { return {check_handle<Kind>(L, arg)}; }
  int push(lua_State* L) const {
    push_handle<Kind>(L, handle);
    return 1;
  }
};

// --- bind ---

// bind<f> is the binding of f, a function or captureless lambda: it checks
// that the script passed exactly as many arguments as f takes, reads them in
// order, calls f and pushes its result (none for void). bind<f, guard>
// calls guard(L) first, before the count: a check of the service's state
// such as "sound not initialized". bind_short<f> raises the fixed count
// message instead ("wrong number of arguments provided to dot"). A first
// parameter lua_State* is passed through and not counted. Arguments are read by type:
// bool (truth value), lua_Number and float (check_number), const char*
// (check_string), Vec2 (check_vec2_arg), or any type with a static
// read(L, arg) (HandleArg, or a module's own). Results are pushed by type:
// bool, arithmetic types as numbers, Vec2 and RectF as values, or any type
// with push(L), which returns how many values it pushed.
template <typename T>
T read_arg(lua_State* L, int arg) {
  if constexpr (std::is_same_v<T, bool>) return lua_toboolean(L, arg) != 0;
  else if constexpr (std::is_floating_point_v<T>) return static_cast<T>(check_number(L, arg));
  else if constexpr (std::is_same_v<T, const char*>) return check_string(L, arg);
  else if constexpr (std::is_same_v<T, Vec2>) return check_vec2_arg(L, arg);
  else return T::read(L, arg);
}

template <typename T>
int push_result(lua_State* L, const T& value) {
  if constexpr (std::is_same_v<T, bool>) lua_pushboolean(L, value);
  else if constexpr (std::is_arithmetic_v<T>) lua_pushnumber(L, static_cast<lua_Number>(value));
  else if constexpr (std::is_same_v<T, Vec2>) _new_vec2(L, value.x, value.y);
  else if constexpr (std::is_same_v<T, RectF>) _push_rect(L, value);
  else return value.push(L);
  return 1;
}

// The result of a bound function that pushed its results itself.
struct Pushed {
  int count;
  int push(lua_State*) const { return count; }
};

// The result and argument types of a function pointer; a leading lua_State*
// is not an argument.
template <typename F>
struct Signature;
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr bool takes_state = false;
};
template <typename R, typename... A>
struct Signature<R (*)(lua_State*, A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr bool takes_state = true;
};

template <auto F, auto guard, CountMessage count, typename S, typename... A, size_t... I>
int bound_call(lua_State* L, std::tuple<A...>*, std::index_sequence<I...>) {
  guard(L);
  check_arg_count(L, sizeof...(A), sizeof...(A), count);
  // Braced initialisation reads the arguments in order, all before the call.
  std::tuple<A...> args{read_arg<A>(L, static_cast<int>(I) + 1)...};
  auto call = [&] {
    if constexpr (S::takes_state) return F(L, std::get<I>(args)...);
    else return F(std::get<I>(args)...);
  };
  if constexpr (std::is_void_v<typename S::Result>) {
    call();
    return 0;
  } else {
    return push_result(L, call());
  }
}

// The guard of a function that any state of its service allows.
inline void no_guard(lua_State*) {}

template <auto F, void (*guard)(lua_State*) = no_guard, CountMessage count = CountMessage::counts>
int bind(lua_State* L) {
  using S = Signature<decltype(+F)>;
  using Args = typename S::Args;
  return bound_call<F, guard, count, S>(L, static_cast<Args*>(nullptr),
                                        std::make_index_sequence<std::tuple_size_v<Args>>{});
}

// bind with the fixed count message, as the global value functions have it.
template <auto F>
constexpr lua_CFunction bind_short = bind<F, no_guard, CountMessage::name>;

}  // namespace tarnix
