// The table a game keeps across a restart (tarnix --watch): game_save_reload's
// result is copied out of the old Lua state into bytes, and rebuilt in the
// new state for game_load_reload. Only what a data file could hold is kept:
// tables with string or number keys, strings, numbers and booleans.
#include "reload.hpp"

#include <cstdio>
#include <cstring>

#include "zelto.hpp"

namespace tarnix {

namespace {

constexpr int max_depth = 64;

enum Tag : uint8_t { tag_table = 'T', tag_end = 'E', tag_string = 'S', tag_number = 'N',
                     tag_true = '1', tag_false = '0' };

// Where the value being copied is, for messages: "t.player.items[3]".
struct KeyPath {
  char text[512];
  size_t length;
};

void put(DArray* out, const void* bytes, size_t size) {
  darray_append_multi(out, bytes, static_cast<uint32_t>(size));
}

void put_tag(DArray* out, Tag tag) { put(out, &tag, 1); }

// Appends the key at stack index key to path; the previous length is
// returned so the caller can cut it off again.
size_t push_key(lua_State* L, int key, KeyPath* path) {
  size_t before = path->length;
  size_t room = sizeof path->text - path->length;
  int n;
  if (lua_type(L, key) == LUA_TSTRING)
    n = std::snprintf(path->text + path->length, room, ".%s", lua_tostring(L, key));
  else
    n = std::snprintf(path->text + path->length, room, "[%.14g]", lua_tonumber(L, key));
  path->length = n > 0 && static_cast<size_t>(n) < room ? path->length + n : sizeof path->text - 1;
  return before;
}

[[noreturn]] void refuse(lua_State* L, const KeyPath* path, const char* what, int index) {
  luaL_error(L, "game_save_reload: %s %s is a %s: only tables, strings, numbers and booleans "
                "are kept, under string or number keys", what, path->text, luaL_typename(L, index));
  __builtin_unreachable();
}

void write_value(lua_State* L, int index, DArray* out, KeyPath* path, int depth);

void write_table(lua_State* L, int index, DArray* out, KeyPath* path, int depth) {
  if (depth > max_depth)
    luaL_error(L, "game_save_reload: %s is nested deeper than %d tables (or holds itself)",
               path->text, max_depth);
  luaL_checkstack(L, 3, "game_save_reload");
  put_tag(out, tag_table);
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    int key = lua_gettop(L) - 1;
    int type = lua_type(L, key);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) refuse(L, path, "a key of", key);
    write_value(L, key, out, path, depth);
    size_t before = push_key(L, key, path);
    write_value(L, key + 1, out, path, depth);
    path->length = before;
    path->text[before] = '\0';
    lua_pop(L, 1);
  }
  put_tag(out, tag_end);
}

void write_value(lua_State* L, int index, DArray* out, KeyPath* path, int depth) {
  switch (lua_type(L, index)) {
    case LUA_TSTRING: {
      size_t length;
      const char* s = lua_tolstring(L, index, &length);
      auto size = static_cast<uint32_t>(length);
      put_tag(out, tag_string);
      put(out, &size, sizeof size);
      put(out, s, length);
      return;
    }
    case LUA_TNUMBER: {
      double number = lua_tonumber(L, index);
      put_tag(out, tag_number);
      put(out, &number, sizeof number);
      return;
    }
    case LUA_TBOOLEAN:
      put_tag(out, lua_toboolean(L, index) ? tag_true : tag_false);
      return;
    case LUA_TTABLE:
      write_table(L, index, out, path, depth + 1);
      return;
    default:
      refuse(L, path, "the value", index);
  }
}

// Pushes the value that starts at *at; the bytes were written by
// write_value in this process, so they are trusted.
void read_value(lua_State* L, const uint8_t* bytes, uint32_t* at) {
  luaL_checkstack(L, 3, "game_load_reload");
  Tag tag = static_cast<Tag>(bytes[(*at)++]);
  switch (tag) {
    case tag_string: {
      uint32_t size;
      std::memcpy(&size, bytes + *at, sizeof size);
      *at += sizeof size;
      lua_pushlstring(L, reinterpret_cast<const char*>(bytes + *at), size);
      *at += size;
      return;
    }
    case tag_number: {
      double number;
      std::memcpy(&number, bytes + *at, sizeof number);
      *at += sizeof number;
      lua_pushnumber(L, number);
      return;
    }
    case tag_true:
    case tag_false:
      lua_pushboolean(L, tag == tag_true);
      return;
    case tag_table:
      lua_newtable(L);
      while (bytes[*at] != tag_end) {
        read_value(L, bytes, at);
        read_value(L, bytes, at);
        lua_rawset(L, -3);
      }
      (*at)++;
      return;
    case tag_end:
      break;
  }
  lua_pushnil(L);
}

// Upvalue 1: the DArray of bytes. Calls game_save_reload and copies its
// result; nil keeps nothing.
int save(lua_State* L) {
  auto* kept = static_cast<DArray*>(lua_touserdata(L, lua_upvalueindex(1)));
  kept->size = 0;
  lua_getglobal(L, "game_save_reload");
  lua_call(L, 0, 1);
  if (lua_isnil(L, -1)) return 0;
  if (!lua_istable(L, -1))
    luaL_error(L, "game_save_reload must return a table or nil, got %s", luaL_typename(L, -1));
  KeyPath path = {"t", 1};
  write_value(L, lua_gettop(L), kept, &path, 0);
  return 0;
}

// Upvalue 1: the DArray of bytes. Rebuilds the table and passes it to
// game_load_reload.
int load(lua_State* L) {
  const auto* kept = static_cast<const DArray*>(lua_touserdata(L, lua_upvalueindex(1)));
  lua_getglobal(L, "game_load_reload");
  uint32_t at = 0;
  read_value(L, static_cast<const uint8_t*>(kept->data), &at);
  lua_call(L, 1, 0);
  return 0;
}

bool is_function(lua_State* L, const char* name) {
  lua_getglobal(L, name);
  bool found = lua_isfunction(L, -1);
  lua_pop(L, 1);
  return found;
}

}  // namespace

void zelto_save_reload(lua_State* L, DArray* kept) {
  if (!is_function(L, "game_save_reload")) return;
  lua_pushlightuserdata(L, kept);
  lua_pushcclosure(L, save, 1);
  zelto_call(L, 0, 0);
  if (zelto_failed()) kept->size = 0;  // what was copied before the error
}

void zelto_load_reload(lua_State* L, const DArray* kept) {
  if (kept->size == 0 || !is_function(L, "game_load_reload")) return;
  lua_pushlightuserdata(L, const_cast<DArray*>(kept));
  lua_pushcclosure(L, load, 1);
  zelto_call(L, 0, 0);
}

}  // namespace tarnix
