// MML documents: a tree of nodes, each with a name, a value and ordered
// children, kept as an array of node records over one string pool; the text
// reader (tokenizer + parser), the compact and indented writers and the typed
// value accessors.
#pragma once

#include <cstdint>

#include "core/darray.hpp"
#include "core/geometry.hpp"

namespace tarnix {

// A node id: an index into the document's node array. Node 0 is the root, and
// since the root is nobody's child or sibling, 0 also means "none".
using NodeIdx = uint32_t;

// One node: offsets of its texts in the string pool and its two links.
struct MMLNode {
  uint32_t name;
  uint32_t value;
  NodeIdx first_child;
  NodeIdx next;
};

inline constexpr uint32_t mml_last_error_size = 128;

struct MMLDocument {
  DArray nodes;    // MMLNode records; ids stay valid for the document's life
  DArray strings;  // the string pool: every name and value, NUL-terminated
  char last_error[mml_last_error_size];
};

enum class MMLTokenType : uint32_t { open = 0, close = 1, literal = 2 };

// A literal token points into the text it was read from, escapes still in it.
struct MMLToken {
  MMLTokenType type;
  uint32_t length;
  const char* start;
};

inline constexpr uint32_t mml_initial_nodes = 64;
inline constexpr uint32_t mml_initial_strings = 1024;
// Deepest nesting the reader accepts (the root is level 1); deeper documents
// fail instead of exhausting the stack of whoever walks them.
inline constexpr uint32_t mml_max_depth = 1000;
// Longest text the reader accepts, so that every offset fits 32 bits.
inline constexpr uint64_t mml_max_text = uint64_t{1} << 30;

// --- creation and release ---
// A document holding only the root, named "root" with the value "_".
void mml_empty(MMLDocument* doc);
// Reads text into a fresh document. On failure the arrays are already
// released, the message is in the last-error text and the result is false.
bool mml_deserialize(MMLDocument* doc, const char* text);
void mml_free(MMLDocument* doc);  // the last-error text stays readable
const char* mml_last_error(const MMLDocument* doc);
void mml_cleanup();

// --- tree access ---
// Pointers to texts and records stay valid only until the next operation
// that adds a node or a text; ids and pool offsets stay valid for good.
NodeIdx mml_root(const MMLDocument* doc);
NodeIdx mml_node(MMLDocument* doc, const char* name, const char* value);
const char* mml_get_name(const MMLDocument* doc, NodeIdx node);
void mml_set_name(MMLDocument* doc, NodeIdx node, const char* name);
NodeIdx mml_get_first_child(const MMLDocument* doc, NodeIdx node);
NodeIdx mml_get_next(const MMLDocument* doc, NodeIdx node);
uint32_t mml_count_children(const MMLDocument* doc, NodeIdx node);
NodeIdx mml_get_child(const MMLDocument* doc, NodeIdx node, const char* name);
NodeIdx mml_get_sibling(const MMLDocument* doc, NodeIdx node, const char* name);
// node must be fresh: its own next link is kept as it is.
void mml_append(MMLDocument* doc, NodeIdx parent, NodeIdx node);
// Appending many children in constant time each: mml_appender finds the
// parent's last child once, then mml_appender_add links each fresh node
// after the previous one, as mml_append would. The list must not be changed
// by other means while an appender is in use.
struct MMLAppender {
  NodeIdx parent;
  NodeIdx last;  // 0 while the parent has no child
};
MMLAppender mml_appender(const MMLDocument* doc, NodeIdx parent);
void mml_appender_add(MMLDocument* doc, MMLAppender* appender, NodeIdx node);
bool mml_insert_after(MMLDocument* doc, NodeIdx parent, NodeIdx node, const char* name);
bool mml_remove_child(MMLDocument* doc, NodeIdx parent, const char* name);
MMLNode* mml_get_nodeptr(MMLDocument* doc, NodeIdx node);
const char* mml_get_str(const MMLDocument* doc, uint32_t offset);

// --- typed values ---
// A value text that does not match the getter's format reads as far as it
// matches; the fields that do not match read as 0.
const char* mml_getval_str(const MMLDocument* doc, NodeIdx node);
uint32_t mml_getval_uint(const MMLDocument* doc, NodeIdx node);
int32_t mml_getval_int(const MMLDocument* doc, NodeIdx node);
bool mml_getval_bool(const MMLDocument* doc, NodeIdx node);
float mml_getval_float(const MMLDocument* doc, NodeIdx node);
Vec2 mml_getval_vec2(const MMLDocument* doc, NodeIdx node);
RectF mml_getval_rectf(const MMLDocument* doc, NodeIdx node);
Color mml_getval_color(const MMLDocument* doc, NodeIdx node);

void mml_setval_str(MMLDocument* doc, NodeIdx node, const char* value);
void mml_setval_uint(MMLDocument* doc, NodeIdx node, uint32_t value);
void mml_setval_int(MMLDocument* doc, NodeIdx node, int32_t value);
void mml_setval_bool(MMLDocument* doc, NodeIdx node, bool value);
void mml_setval_float(MMLDocument* doc, NodeIdx node, float value);
void mml_setval_vec2(MMLDocument* doc, NodeIdx node, Vec2 value);
void mml_setval_rectf(MMLDocument* doc, NodeIdx node, RectF value);
void mml_setval_color(MMLDocument* doc, NodeIdx node, Color value);

// --- reading and writing text ---
// Appends the tokens of text to tokens (a DArray of MMLToken the caller
// creates and frees). False, with the message in the last-error text, when
// the text ends inside a literal or a comment.
bool mml_tokenize(MMLDocument* doc, const char* text, DArray* tokens);
// Builds the nodes of the token list into doc, whose arrays must exist and be
// empty. False, with the message in the last-error text, on a syntax error.
bool mml_parse(MMLDocument* doc, const DArray* tokens);
// Copies length characters of source to out with the escapes removed and
// returns the number written (no NUL is added; out needs length bytes).
uint32_t mml_remove_escapes(const char* source, uint32_t length, char* out);
// The whole tree as text, indented or on one line, NUL-terminated in a
// tracked block the caller frees with mem_free.
char* mml_serialize(const MMLDocument* doc);
char* mml_serialize_compact(const MMLDocument* doc);
// Appends one name or value to a DArray of chars as the writers write it:
// quoted when needed, with escapes. Returns the number of characters added.
uint32_t mml_insert_escapes(const char* text, DArray* out);

}  // namespace tarnix
