// The script table mml: MML text from files or strings as plain Lua tables
// ({name = ..., value = ..., childs = {...}}), and such tables written back
// as indented MML text.
#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "binding.hpp"
#include "core/file.hpp"
#include "core/mem.hpp"
#include "mml/mml.hpp"
#include "modules.hpp"

namespace tarnix {

namespace {

// Documents are converted to or from tables inside a protected call, because
// any Lua call on the way may raise an error (out of memory, an __index
// metamethod of the script's tables, a bad node table): the error is caught
// while the document can still be freed, and raised again once it is. Both
// walks keep their open levels in a fixed array and a constant number of
// stack slots per level, so neither recursion nor a deep tree can exhaust the
// C stack or the Lua stack.

// Raises an error located at the script's call of the mml function: level 0
// is the protected function, level 1 the mml function that called it.
[[noreturn]] void raise(lua_State* L, const char* format, ...) {
  luaL_where(L, 2);
  va_list args;
  va_start(args, format);
  lua_pushvfstring(L, format, args);
  va_end(args);
  lua_concat(L, 2);
  lua_error(L);
  std::abort();  // lua_error does not return
}

// --- reading: document -> tables ---

// Pushes the table of one node; when the node has children, also its childs
// table (already stored in the node table) above it, and returns true.
bool push_node_table(lua_State* L, const MMLDocument* doc, NodeIdx node) {
  lua_createtable(L, 0, 3);
  lua_pushstring(L, mml_get_name(doc, node));
  lua_setfield(L, -2, "name");
  lua_pushstring(L, mml_getval_str(doc, node));
  lua_setfield(L, -2, "value");
  if (mml_get_first_child(doc, node) == 0) return false;
  lua_createtable(L, static_cast<int>(mml_count_children(doc, node)), 0);
  lua_pushvalue(L, -1);
  lua_setfield(L, -3, "childs");
  return true;
}

// Protected: argument 1 is the document; returns the root's table. Each open
// level (a node whose children are being converted) keeps its node table and
// childs table on the stack.
int build_tables(lua_State* L) {
  const auto* doc = static_cast<const MMLDocument*>(lua_touserdata(L, 1));
  struct Level {
    NodeIdx next;  // the next child to convert, 0 when done
    int index;     // the position of the last one converted
  };
  // The reader accepts mml_max_depth levels, so at most one less have children.
  std::array<Level, mml_max_depth - 1> levels;
  uint32_t depth = 0;
  if (push_node_table(L, doc, mml_root(doc)))
    levels[depth++] = {mml_get_first_child(doc, mml_root(doc)), 0};
  while (depth > 0) {
    Level& level = levels[depth - 1];
    if (level.next == 0) {
      // Drop the childs table, and the node table unless it is the root's.
      lua_pop(L, depth > 1 ? 2 : 1);
      depth--;
      continue;
    }
    NodeIdx node = level.next;
    level.next = mml_get_next(doc, node);
    int index = ++level.index;
    luaL_checkstack(L, 4, "mml document too deep");
    if (!push_node_table(L, doc, node)) {
      lua_rawseti(L, -2, index);
      continue;
    }
    if (depth == levels.size()) luaL_error(L, "mml document too deep");
    lua_pushvalue(L, -2);
    lua_rawseti(L, -4, index);
    levels[depth++] = {mml_get_first_child(doc, node), 0};
  }
  return 1;
}

// Pushes the tables of a document read successfully and frees it. The
// caller pushed build_tables and the document's address before the document
// was allocated, so that pushing them cannot fail with it alive.
int push_tables(lua_State* L, MMLDocument* doc) {
  int status = lua_pcall(L, 1, 1, 0);
  mml_free(doc);
  if (status != 0) return lua_error(L);
  return 1;
}

int l_read(lua_State* L) {
  check_arg_count(L, 1);
  const char* path = check_string(L, 1);
  MMLDocument doc;
  lua_pushcfunction(L, build_tables);
  lua_pushlightuserdata(L, &doc);
  char* text = txtfile_read(path);
  bool ok = mml_deserialize(&doc, text);
  mem_free(text);
  if (!ok) return luaL_error(L, "Unable to read mml from file");
  return push_tables(L, &doc);
}

int l_read_str(lua_State* L) {
  check_arg_count(L, 1);
  const char* text = check_string(L, 1);
  MMLDocument doc;
  lua_pushcfunction(L, build_tables);
  lua_pushlightuserdata(L, &doc);
  if (!mml_deserialize(&doc, text)) return luaL_error(L, "Unable to read mml from string");
  return push_tables(L, &doc);
}

// --- writing: tables -> document ---

struct WriteContext {
  MMLDocument doc;
  const char* fname;  // the script name of the function, for messages
  bool push_text;     // leave the text on the stack as the result
  char* text;         // the written text, freed by the caller
};

// Turns the field `what` on top of the stack into a string; raises unless it
// is a string or a number without a NUL character, which MML cannot hold.
void check_text(lua_State* L, const char* fname, const char* what) {
  int type = lua_type(L, -1);
  if (type != LUA_TSTRING && type != LUA_TNUMBER)
    raise(L, "%s: node %s must be a string or a number, got %s", fname, what,
          lua_typename(L, type));
  size_t length;
  const char* text = lua_tolstring(L, -1, &length);
  if (std::strlen(text) != length) raise(L, "%s: node %s contains a NUL character", fname, what);
}

// Pushes the name and value of the node table on top of the stack.
void push_texts(lua_State* L, const char* fname) {
  lua_getfield(L, -1, "name");
  check_text(L, fname, "name");
  lua_getfield(L, -2, "value");
  check_text(L, fname, "value");
}

// Whether a node table occurs twice among the open levels' tables (at
// 2, 4, ..., 2 * depth) and the one on top of the stack but one.
bool path_repeats(lua_State* L, uint32_t depth) {
  int candidate = lua_gettop(L) - 1;
  luaL_checkstack(L, 3, "mml document too deep");
  lua_createtable(L, 0, static_cast<int>(depth) + 1);
  for (uint32_t k = 0; k <= depth; k++) {
    lua_pushvalue(L, k < depth ? 2 + 2 * static_cast<int>(k) : candidate);
    lua_pushvalue(L, -1);
    lua_rawget(L, -3);
    if (!lua_isnil(L, -1)) return true;
    lua_pop(L, 1);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
  }
  lua_pop(L, 1);
  return false;
}

// Protected: argument 1 is the WriteContext, argument 2 the root's table.
// Each open level (a node table whose childs are being converted) keeps the
// node table and the childs table on the stack: level k at 2 + 2k and 3 + 2k.
int build_document(lua_State* L) {
  auto* ctx = static_cast<WriteContext*>(lua_touserdata(L, 1));
  MMLDocument* doc = &ctx->doc;
  const char* fname = ctx->fname;
  struct Level {
    MMLAppender children;
    size_t index;  // the position of the last child converted
    size_t count;  // the length of the childs table when the level opened
  };
  // Written documents must read back: at most mml_max_depth levels, so at
  // most one less with children.
  std::array<Level, mml_max_depth - 1> levels;
  uint32_t depth = 0;

  // Opens a level for the node table under the top of the stack when its
  // childs field is a non-empty table; otherwise pops that field.
  auto open_level = [&](NodeIdx node) {
    lua_getfield(L, -1, "childs");
    size_t count = lua_istable(L, -1) ? lua_objlen(L, -1) : 0;
    if (count == 0) {
      lua_pop(L, 1);
      return false;
    }
    if (depth == levels.size()) {
      // A table that contains itself always ends up here, with some table
      // twice on the path; tell it apart from a tree that is merely too deep.
      if (path_repeats(L, depth)) raise(L, "%s: node table contains itself", fname);
      raise(L, "%s: nodes nested deeper than %d levels", fname, static_cast<int>(mml_max_depth));
    }
    levels[depth++] = {mml_appender(doc, node), 0, count};
    return true;
  };

  push_texts(L, fname);
  mml_set_name(doc, mml_root(doc), lua_tostring(L, -2));
  mml_setval_str(doc, mml_root(doc), lua_tostring(L, -1));
  lua_pop(L, 2);
  open_level(mml_root(doc));
  while (depth > 0) {
    Level& level = levels[depth - 1];
    if (level.index == level.count) {
      lua_pop(L, 2);
      depth--;
      continue;
    }
    size_t index = ++level.index;
    luaL_checkstack(L, 5, "mml document too deep");
    lua_rawgeti(L, -1, static_cast<int>(index));
    if (!lua_istable(L, -1))
      raise(L, "%s: child %d must be a node table, got %s", fname, static_cast<int>(index),
            luaL_typename(L, -1));
    push_texts(L, fname);
    NodeIdx node = mml_node(doc, lua_tostring(L, -2), lua_tostring(L, -1));
    lua_pop(L, 2);
    mml_appender_add(doc, &level.children, node);
    if (!open_level(node)) lua_pop(L, 1);
  }

  ctx->text = mml_serialize(doc);
  if (!ctx->push_text) return 0;
  lua_pushstring(L, ctx->text);
  return 1;
}

// Converts the table in argument 1 to text; writes it to path, or returns it
// as a string when path is null.
int write_table(lua_State* L, const char* fname, const char* path) {
  WriteContext ctx;
  ctx.fname = fname;
  ctx.push_text = path == nullptr;
  ctx.text = nullptr;
  // Pushed before the document exists, so that no error can leave it behind.
  lua_pushcfunction(L, build_document);
  lua_pushlightuserdata(L, &ctx);
  lua_pushvalue(L, 1);
  mml_empty(&ctx.doc);
  int status = lua_pcall(L, 2, ctx.push_text ? 1 : 0, 0);
  mml_free(&ctx.doc);
  char error[600];
  bool written = status != 0 || !path ||
                 file_try_replace(path, ctx.text, std::strlen(ctx.text), error, sizeof error);
  mem_free(ctx.text);
  if (status != 0) return lua_error(L);
  if (!written) write_failed(L, error);
  return ctx.push_text ? 1 : 0;
}

int l_write(lua_State* L) {
  check_arg_count(L, 2);
  check_table(L, 1);
  const char* path = check_string(L, 2);
  return write_table(L, function_name(L), path);
}

int l_write_str(lua_State* L) {
  check_arg_count(L, 1);
  check_table(L, 1);
  return write_table(L, function_name(L), nullptr);
}

const luaL_Reg mml_fun[] = {{"read", l_read},
                            {"read_str", l_read_str},
                            {"write", l_write},
                            {"write_str", l_write_str},
                            {nullptr, nullptr}};

}  // namespace

void zelto_open_mml(lua_State* L) { register_module(L, "mml", mml_fun); }

}  // namespace tarnix
