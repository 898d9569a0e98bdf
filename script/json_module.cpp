// The script table json: Lua values to JSON text and back, through
// nlohmann-json (the library the tools read JSON with).
//
// Lua errors are longjmps, which must never cross a frame holding C++
// objects: both directions do their work in a function that only records
// what went wrong, and the error is raised after it returned.
//
// Encoding builds a document from the Lua value (raw table access only, so
// no metamethod runs) and lets the library write it: keys come out sorted,
// strings escaped, doubles in their shortest round-trip form.
// Decoding drives the library's event parser, which pushes Lua values as
// they complete; nothing else is built.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "binding.hpp"
#include "modules.hpp"

namespace tarnix {

namespace {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects either way; deeper text or tables
// are refused (the writer and the Lua stack stay bounded).
constexpr int json_max_depth = 1000;
// Whole numbers of at most this magnitude are written as integers.
constexpr double largest_integer = 9007199254740992.0;  // 2^53

// json.null: a light userdata (the null pointer) standing for JSON's null,
// so that arrays keep their positions and objects their keys.
bool is_null(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TLIGHTUSERDATA && lua_touserdata(L, index) == nullptr;
}

// --- encoding ---

struct Encoder {
  lua_State* L;
  std::vector<const void*> open;  // the tables being walked, outermost first
  char error[160] = "";

  bool fail(const char* format, const char* detail = "") {
    std::snprintf(error, sizeof error, format, detail);
    return false;
  }

  bool number(double n, Json* out) {
    if (!std::isfinite(n)) {
      const char* text = std::isnan(n) ? "nan" : n > 0 ? "inf" : "-inf";
      return fail("json.encode: cannot encode the number %s (JSON has no NaN or infinity)", text);
    }
    if (n == std::floor(n) && std::fabs(n) <= largest_integer) *out = static_cast<int64_t>(n);
    else *out = n;
    return true;
  }

  // The value at the top of the stack into out.
  bool value(Json* out) {
    switch (lua_type(L, -1)) {
      case LUA_TNIL: *out = nullptr; return true;
      case LUA_TBOOLEAN: *out = lua_toboolean(L, -1) != 0; return true;
      case LUA_TNUMBER: return number(lua_tonumber(L, -1), out);
      case LUA_TSTRING: {
        size_t length;
        const char* s = lua_tolstring(L, -1, &length);
        *out = std::string(s, length);
        return true;
      }
      case LUA_TTABLE: return table(out);
      default:
        if (is_null(L, -1)) {
          *out = nullptr;
          return true;
        }
        return fail("json.encode: cannot encode a value of type %s", luaL_typename(L, -1));
    }
  }

  // The table at the top of the stack: an array when its keys are exactly
  // 1 to n (the empty table too), an object when they are all strings.
  bool table(Json* out) {
    const void* self = lua_topointer(L, -1);
    for (const void* t : open)
      if (t == self) return fail("json.encode: a table contains itself");
    if (open.size() >= static_cast<size_t>(json_max_depth)) {
      char depth[16];
      std::snprintf(depth, sizeof depth, "%d", json_max_depth);
      return fail("json.encode: tables nested deeper than %s levels", depth);
    }
    if (!lua_checkstack(L, 4)) return fail("json.encode: out of stack space");
    size_t count = 0, strings = 0;
    double max_key = 0;
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      lua_pop(L, 1);
      count++;
      if (lua_type(L, -1) == LUA_TSTRING) {
        strings++;
      } else if (lua_type(L, -1) == LUA_TNUMBER) {
        double k = lua_tonumber(L, -1);
        if (!(k >= 1 && k == std::floor(k))) max_key = HUGE_VAL;
        else if (k > max_key) max_key = k;
      } else {
        const char* type = luaL_typename(L, -1);
        lua_pop(L, 1);
        return fail("json.encode: a table key of type %s (JSON object keys are strings)", type);
      }
    }
    if (strings != 0 && strings != count)
      return fail("json.encode: a table mixes string keys with number keys");
    if (strings == 0 && max_key != static_cast<double>(count))
      return fail("json.encode: a table's number keys are not 1 to n (JSON arrays have no gaps)");

    open.push_back(self);
    if (strings == 0) {
      *out = Json::array();
      for (size_t i = 1; i <= count; i++) {
        lua_rawgeti(L, -1, static_cast<int>(i));
        Json item;
        bool ok = value(&item);
        lua_pop(L, 1);
        if (!ok) return false;
        out->push_back(std::move(item));
      }
    } else {
      *out = Json::object();
      lua_pushnil(L);
      while (lua_next(L, -2) != 0) {
        size_t length;
        const char* key = lua_tolstring(L, -2, &length);
        Json item;
        if (!value(&item)) {
          lua_pop(L, 2);
          return false;
        }
        lua_pop(L, 1);
        (*out)[std::string(key, length)] = std::move(item);
      }
    }
    open.pop_back();
    return true;
  }
};

// Pushes the text of the value at index 1, or an error message; returns
// whether it succeeded.
bool encode(lua_State* L, bool pretty) {
  Encoder encoder{L, {}, ""};
  std::string text;
  bool ok;
  try {
    Json document;
    lua_pushvalue(L, 1);
    ok = encoder.value(&document);
    lua_pop(L, 1);
    if (ok) text = document.dump(pretty ? 2 : -1);
  } catch (const Json::type_error& e) {
    // 316: a string that is not UTF-8; the message says which byte.
    const char* what = std::strstr(e.what(), "invalid UTF-8");
    std::snprintf(encoder.error, sizeof encoder.error, "json.encode: a string holds %s",
                  what ? what : e.what());
    ok = false;
  } catch (const std::exception& e) {
    std::snprintf(encoder.error, sizeof encoder.error, "json.encode: %s", e.what());
    ok = false;
  }
  if (ok) lua_pushlstring(L, text.data(), text.size());
  else lua_pushstring(L, encoder.error);
  return ok;
}

int l_encode(lua_State* L) {
  check_arg_count(L, 1, 2);
  bool pretty = lua_gettop(L) == 2 && lua_toboolean(L, 2);
  lua_settop(L, 1);
  if (!encode(L, pretty)) return lua_error(L);
  return 1;
}

// --- decoding ---

// Line and column (from 1, in bytes) of offset in text, as the library
// reports its own errors.
void line_and_column(const char* text, size_t offset, size_t* line, size_t* column) {
  *line = 1;
  *column = 1;
  for (size_t i = 0; i < offset; i++) {
    if (text[i] == '\n') {
      (*line)++;
      *column = 1;
    } else {
      (*column)++;
    }
  }
}

// The offset of the bracket that opens level json_max_depth + 1 (outside
// strings), for the message of a text nested too deep.
size_t too_deep_at(const char* text, size_t length) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < length; i++) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') i++;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > json_max_depth) return i;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return length;
}

// The parser's events build Lua values on the stack: an open array is its
// table, an open object its table and, while a member's value is read, the
// member's key. Every completed value is stored into the container below it.
struct Decoder {
  lua_State* L;
  struct Level {
    bool array;
    int count;  // array items so far
  };
  std::vector<Level> levels;
  bool too_deep = false;
  bool no_stack = false;
  std::string message;  // the parser's error, without its tag

  bool store() {
    if (levels.empty()) return true;  // the whole document: stays on the stack
    Level& level = levels.back();
    if (level.array) lua_rawseti(L, -2, ++level.count);
    else lua_rawset(L, -3);
    return true;
  }
  bool push_number(double n) {
    lua_pushnumber(L, n);
    return store();
  }
  bool open(bool array) {
    if (levels.size() >= static_cast<size_t>(json_max_depth)) {
      too_deep = true;
      return false;
    }
    if (!lua_checkstack(L, 4)) {
      no_stack = true;
      return false;
    }
    lua_newtable(L);
    levels.push_back({array, 0});
    return true;
  }
  bool close() {
    levels.pop_back();
    return store();
  }

  bool null() {
    lua_pushlightuserdata(L, nullptr);
    return store();
  }
  bool boolean(bool b) {
    lua_pushboolean(L, b);
    return store();
  }
  bool number_integer(Json::number_integer_t n) { return push_number(static_cast<double>(n)); }
  bool number_unsigned(Json::number_unsigned_t n) { return push_number(static_cast<double>(n)); }
  bool number_float(Json::number_float_t n, const std::string&) { return push_number(n); }
  bool string(std::string& s) {
    lua_pushlstring(L, s.data(), s.size());
    return store();
  }
  bool binary(Json::binary_t&) { return false; }  // not in JSON text
  bool start_object(std::size_t) { return open(false); }
  bool key(std::string& k) {
    lua_pushlstring(L, k.data(), k.size());
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(true); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    const char* what = e.what();
    const char* tag_end = std::strchr(what, ']');
    message = tag_end && tag_end[1] == ' ' ? tag_end + 2 : what;
    return false;
  }
};

// Pushes the decoded value of text, or an error message; returns whether
// it succeeded. The stack above base is cleared on failure.
bool decode(lua_State* L, const char* text, size_t length) {
  int base = lua_gettop(L);
  std::string message;
  bool ok;
  try {
    Decoder decoder{L, {}, false, false, {}};
    ok = Json::sax_parse(text, text + length, &decoder);
    if (decoder.too_deep) {
      size_t line, column;
      line_and_column(text, too_deep_at(text, length), &line, &column);
      message = "nesting deeper than " + std::to_string(json_max_depth) + " levels at line " +
                std::to_string(line) + ", column " + std::to_string(column);
    } else if (decoder.no_stack) {
      message = "out of stack space";
    } else {
      message = decoder.message;
    }
  } catch (const std::exception& e) {
    ok = false;
    message = e.what();
  }
  if (ok) return true;  // the document is the one value above base
  lua_settop(L, base);
  message = "json.decode: " + message;
  lua_pushlstring(L, message.data(), message.size());
  return false;
}

int l_decode(lua_State* L) {
  check_arg_count(L, 1);
  size_t length;
  const char* text = check_string(L, 1, &length);
  lua_settop(L, 1);
  if (!decode(L, text, length)) return lua_error(L);
  return 1;
}

const luaL_Reg json_fun[] = {{"encode", l_encode}, {"decode", l_decode}, {nullptr, nullptr}};

}  // namespace

void zelto_open_json(lua_State* L) {
  register_module(L, "json", json_fun);
  lua_getglobal(L, "json");
  lua_pushlightuserdata(L, nullptr);
  lua_setfield(L, -2, "null");
  lua_pop(L, 1);
}

}  // namespace tarnix
