// MML documents: node array and string pool with their growth rules, the
// tokenizer and the parser (one pass over the tokens with an explicit stack,
// so hostile nesting cannot exhaust the C stack), the two writers and the
// typed value accessors.
#include "mml/mml.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.hpp"
#include "core/mem.hpp"

namespace tarnix {

namespace {

constexpr const char* err_literal_at_end = "TOKENIZER: Unexpected literal in the end";
constexpr const char* err_quoted_at_end = "TOKENIZER: Open qouted literal in the end";
constexpr const char* err_comment_at_end = "TOKENIZER: No newline after last comment";
constexpr const char* err_text_too_long = "TOKENIZER: Text longer than 1 GiB";
constexpr const char* err_few_tokens = "PARSER: Node must contain at least 4 tokens";
constexpr const char* err_braces = "PARSER: Node must begin and end with proper braces";
constexpr const char* err_name_value = "PARSER: Node must have name and value";
constexpr const char* err_literal = "PARSER: Unexpected literal";
constexpr const char* err_closing = "PARSER: Unexpected closing brace";
constexpr const char* err_misplaced = "PARSER: Misplaced brace";
constexpr const char* err_too_deep = "PARSER: Nodes nested deeper than 1000 levels";

void set_error(MMLDocument* doc, const char* message) {
  std::snprintf(doc->last_error, sizeof doc->last_error, "%s", message);
}

// --- character classes ---

// What a character means to the tokenizer outside quoted literals.
enum CharClass : uint8_t { cc_literal, cc_space, cc_open, cc_close, cc_hash, cc_quote };

constexpr std::array<uint8_t, 256> char_classes = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\f', '\r'}) t[c] = cc_space;
  t['('] = cc_open;
  t[')'] = cc_close;
  t['#'] = cc_hash;
  t['"'] = cc_quote;
  return t;
}();

// What a character asks of the writer: quotes, or quotes and an escape.
constexpr uint8_t wc_quote = 1;
constexpr uint8_t wc_escape = 2;

constexpr std::array<uint8_t, 256> write_classes = [] {
  std::array<uint8_t, 256> t{};
  // Whitespace, parentheses and # would end or split an unquoted literal.
  for (unsigned char c : {' ', '\f', '(', ')', '#'}) t[c] = wc_quote;
  for (unsigned char c : {'\b', '\t', '\n', '\r', '"', '\\'}) t[c] = wc_quote | wc_escape;
  return t;
}();

char unescaped(char c) {
  switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'b': return '\b';
    default: return c;
  }
}

// --- node array and string pool ---

MMLNode* node_at(const MMLDocument* doc, NodeIdx node) {
  return darray_get<MMLNode>(&doc->nodes, node);
}

char* pool(const MMLDocument* doc) { return static_cast<char*>(doc->strings.data); }

// Makes room for n more bytes. The pool grows to 1.5 times its used size, or
// to exactly what is needed when that is still too small.
void pool_reserve(MMLDocument* doc, uint64_t n) {
  DArray* s = &doc->strings;
  uint64_t needed = uint64_t{s->size} + n;
  if (needed <= s->reserved) return;
  if (needed > UINT32_MAX) LOG_ERROR("MML string pool overflow");
  uint64_t capacity = std::min(std::max(uint64_t{s->size} * 3 / 2, needed), uint64_t{UINT32_MAX});
  darray_reserve(s, static_cast<uint32_t>(capacity));
}

constexpr size_t not_in_pool = SIZE_MAX;

// Where a text lies in the pool, or not_in_pool. Texts given to the document
// may come from the pool itself (a name copied from another node); they are
// found again by this offset after the pool moves.
size_t pool_offset_of(const MMLDocument* doc, const char* text) {
  auto base = reinterpret_cast<uintptr_t>(pool(doc));
  auto at = reinterpret_cast<uintptr_t>(text);
  return at >= base && at < base + doc->strings.size ? at - base : not_in_pool;
}

// Appends n bytes of text and a NUL; returns the text's offset.
uint32_t pool_add(MMLDocument* doc, const char* text, size_t n) {
  size_t at = pool_offset_of(doc, text);
  pool_reserve(doc, uint64_t{n} + 1);
  if (at != not_in_pool) text = pool(doc) + at;
  uint32_t offset = doc->strings.size;
  std::memcpy(pool(doc) + offset, text, n);
  pool(doc)[offset + n] = '\0';
  doc->strings.size += static_cast<uint32_t>(n) + 1;
  return offset;
}

// Length of a literal once its escapes are removed.
uint32_t unescaped_length(const char* s, uint32_t length) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < length; n++) i += (s[i] == '\\' && i + 1 < length) ? 2 : 1;
  return n;
}

// Appends a literal token's text with its escapes removed.
uint32_t pool_add_literal(MMLDocument* doc, const MMLToken& token) {
  DArray* s = &doc->strings;
  // Escapes only shrink a text, so the raw length is enough to know it fits.
  if (uint64_t{s->size} + token.length + 1 > s->reserved)
    pool_reserve(doc, uint64_t{unescaped_length(token.start, token.length)} + 1);
  uint32_t offset = s->size;
  uint32_t n = mml_remove_escapes(token.start, token.length, pool(doc) + offset);
  pool(doc)[offset + n] = '\0';
  s->size += n + 1;
  return offset;
}

// Adds a detached node; the node array grows to 1.5 times its size when full.
NodeIdx node_add(MMLDocument* doc, uint32_t name, uint32_t value) {
  DArray* a = &doc->nodes;
  if (a->size == a->reserved) {
    uint64_t capacity = std::max(uint64_t{a->size} * 3 / 2, uint64_t{a->size} + 1);
    if (capacity > UINT32_MAX / sizeof(MMLNode)) LOG_ERROR("MML node array overflow");
    darray_reserve(a, static_cast<uint32_t>(capacity));
  }
  NodeIdx id = a->size++;
  *node_at(doc, id) = {name, value, 0, 0};
  return id;
}

void create_arrays(MMLDocument* doc) {
  doc->nodes = DARRAY_CREATE(sizeof(MMLNode), mml_initial_nodes);
  doc->strings = DARRAY_CREATE(1, mml_initial_strings);
}

// Replaces a node's name or value: in place when the new text is not longer,
// otherwise appended to the pool (the old text stays there unused).
void replace_text(MMLDocument* doc, NodeIdx node, bool name, const char* text) {
  size_t n = std::strlen(text);
  uint32_t old = name ? node_at(doc, node)->name : node_at(doc, node)->value;
  if (n <= std::strlen(pool(doc) + old)) {
    std::memmove(pool(doc) + old, text, n + 1);
    return;
  }
  uint32_t offset = pool_add(doc, text, n);
  if (name)
    node_at(doc, node)->name = offset;
  else
    node_at(doc, node)->value = offset;
}

// --- tokenizer ---

void push_token(DArray* tokens, MMLTokenType type, const unsigned char* start, size_t length) {
  if (tokens->size == tokens->reserved)
    darray_reserve(tokens, std::max(tokens->reserved / 2 * 3, 64u));
  *darray_get<MMLToken>(tokens, tokens->size++) = {type, static_cast<uint32_t>(length),
                                                     reinterpret_cast<const char*>(start)};
}

// --- writers ---

// Grows a char array geometrically so that n more bytes fit.
void out_reserve(DArray* out, uint64_t n) {
  uint64_t needed = uint64_t{out->size} + n;
  if (needed <= out->reserved) return;
  if (needed >= UINT32_MAX) LOG_ERROR("MML text too long to write");
  uint64_t capacity = std::min(std::max(uint64_t{out->reserved} * 2, needed), uint64_t{UINT32_MAX});
  darray_reserve(out, static_cast<uint32_t>(capacity));
}

char* out_end(DArray* out) { return static_cast<char*>(out->data) + out->size; }

void out_write(DArray* out, const char* s, size_t n) {
  out_reserve(out, n);
  std::memcpy(out_end(out), s, n);
  out->size += static_cast<uint32_t>(n);
}

void out_fill(DArray* out, char c, size_t n) {
  out_reserve(out, n);
  std::memset(out_end(out), c, n);
  out->size += static_cast<uint32_t>(n);
}

char escape_letter(char c) {
  switch (c) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\r': return 'r';
    default: return c;  // the double quote and the backslash stand for themselves
  }
}

uint32_t write_text(DArray* out, const char* text) {
  uint8_t needs = 0;
  size_t n = 0;
  for (; text[n] != '\0'; n++) needs |= write_classes[static_cast<unsigned char>(text[n])];
  uint32_t before = out->size;
  if (n == 0) {
    out_write(out, "\"\"", 2);  // an empty text must still be a token
  } else if (needs == 0) {
    out_write(out, text, n);
  } else if (!(needs & wc_escape)) {
    out_reserve(out, n + 2);
    out_write(out, "\"", 1);
    out_write(out, text, n);
    out_write(out, "\"", 1);
  } else {
    out_reserve(out, 2 * uint64_t{n} + 2);
    char* o = out_end(out);
    *o++ = '"';
    for (size_t i = 0; i < n; i++) {
      char c = text[i];
      if (write_classes[static_cast<unsigned char>(c)] & wc_escape) {
        *o++ = '\\';
        *o++ = escape_letter(c);
      } else {
        *o++ = c;
      }
    }
    *o++ = '"';
    out->size = static_cast<uint32_t>(o - static_cast<char*>(out->data));
  }
  return out->size - before;
}

// Writes the tree from the root without recursion: stack holds the nodes
// whose closing parenthesis is still to come.
char* write_tree(const MMLDocument* doc, bool indented) {
  constexpr uint32_t indent_step = 4;
  // A first guess at the size: the texts plus a few characters per node.
  uint64_t guess = uint64_t{doc->strings.size} + uint64_t{doc->nodes.size} * 8 + 16;
  DArray out = DARRAY_CREATE(1, static_cast<uint32_t>(std::min(guess, uint64_t{1} << 30)));
  DArray stack = DARRAY_CREATE(sizeof(NodeIdx), 0);
  NodeIdx node = 0;
  for (;;) {
    const MMLNode* rec = node_at(doc, node);
    if (indented) {
      out_fill(&out, ' ', size_t{stack.size} * indent_step);
      out_write(&out, "( ", 2);
    } else {
      out_write(&out, "(", 1);
    }
    write_text(&out, pool(doc) + rec->name);
    out_write(&out, " ", 1);
    write_text(&out, pool(doc) + rec->value);
    if (rec->first_child != 0) {
      if (indented) out_write(&out, "\n", 1);
      darray_append(&stack, &node);
      node = rec->first_child;
      continue;
    }
    if (indented)
      out_write(&out, " )\n", 3);
    else
      out_write(&out, ")", 1);
    // Move on to the next sibling, closing every parent whose children are done.
    while (stack.size != 0 && node_at(doc, node)->next == 0) {
      node = *darray_get<NodeIdx>(&stack, --stack.size);
      if (indented) {
        out_fill(&out, ' ', size_t{stack.size} * indent_step);
        out_write(&out, ")\n", 2);
      } else {
        out_write(&out, ")", 1);
      }
    }
    if (stack.size == 0) break;  // the root's own next link is never followed
    node = node_at(doc, node)->next;
  }
  darray_free(&stack);
  out_write(&out, "", 1);  // the terminating NUL
  return static_cast<char*>(out.data);
}

// --- typed values ---

// Reads count floats separated by commas, as "%f,%f,..." would; the fields
// after the first mismatch stay 0.
void scan_floats(const char* text, float* out, int count) {
  for (int i = 0; i < count; i++) out[i] = 0.0f;
  const char* p = text;
  for (int i = 0; i < count; i++) {
    char* end;
    float v = std::strtof(p, &end);
    if (end == p) return;
    out[i] = v;
    p = end;
    if (i + 1 < count && *p++ != ',') return;
  }
}

void set_formatted(MMLDocument* doc, NodeIdx node, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void set_formatted(MMLDocument* doc, NodeIdx node, const char* format, ...) {
  char text[256];  // four "%f" floats of any size fit
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  replace_text(doc, node, false, text);
}

}  // namespace

// --- creation and release ---

void mml_empty(MMLDocument* doc) {
  create_arrays(doc);
  doc->last_error[0] = '\0';
  mml_node(doc, "root", "_");
}

bool mml_deserialize(MMLDocument* doc, const char* text) {
  create_arrays(doc);
  doc->last_error[0] = '\0';
  DArray tokens = DARRAY_CREATE(sizeof(MMLToken), 0);
  bool ok = mml_tokenize(doc, text, &tokens) && mml_parse(doc, &tokens);
  darray_free(&tokens);
  if (!ok) mml_free(doc);
  return ok;
}

void mml_free(MMLDocument* doc) {
  darray_free(&doc->nodes);
  darray_free(&doc->strings);
}

const char* mml_last_error(const MMLDocument* doc) { return doc->last_error; }

void mml_cleanup() {}

// --- tree access ---

NodeIdx mml_root(const MMLDocument*) { return 0; }

NodeIdx mml_node(MMLDocument* doc, const char* name, const char* value) {
  size_t value_at = pool_offset_of(doc, value);
  uint32_t name_offset = pool_add(doc, name, std::strlen(name));
  if (value_at != not_in_pool) value = pool(doc) + value_at;
  uint32_t value_offset = pool_add(doc, value, std::strlen(value));
  return node_add(doc, name_offset, value_offset);
}

const char* mml_get_name(const MMLDocument* doc, NodeIdx node) {
  return pool(doc) + node_at(doc, node)->name;
}

void mml_set_name(MMLDocument* doc, NodeIdx node, const char* name) {
  replace_text(doc, node, true, name);
}

NodeIdx mml_get_first_child(const MMLDocument* doc, NodeIdx node) {
  return node_at(doc, node)->first_child;
}

NodeIdx mml_get_next(const MMLDocument* doc, NodeIdx node) { return node_at(doc, node)->next; }

uint32_t mml_count_children(const MMLDocument* doc, NodeIdx node) {
  uint32_t count = 0;
  for (NodeIdx c = node_at(doc, node)->first_child; c != 0; c = node_at(doc, c)->next) count++;
  return count;
}

NodeIdx mml_get_child(const MMLDocument* doc, NodeIdx node, const char* name) {
  for (NodeIdx c = node_at(doc, node)->first_child; c != 0; c = node_at(doc, c)->next)
    if (std::strcmp(mml_get_name(doc, c), name) == 0) return c;
  return 0;
}

NodeIdx mml_get_sibling(const MMLDocument* doc, NodeIdx node, const char* name) {
  for (NodeIdx c = node_at(doc, node)->next; c != 0; c = node_at(doc, c)->next)
    if (std::strcmp(mml_get_name(doc, c), name) == 0) return c;
  return 0;
}

void mml_append(MMLDocument* doc, NodeIdx parent, NodeIdx node) {
  MMLAppender appender = mml_appender(doc, parent);
  mml_appender_add(doc, &appender, node);
}

MMLAppender mml_appender(const MMLDocument* doc, NodeIdx parent) {
  NodeIdx last = node_at(doc, parent)->first_child;
  if (last != 0)
    while (node_at(doc, last)->next != 0) last = node_at(doc, last)->next;
  return {parent, last};
}

void mml_appender_add(MMLDocument* doc, MMLAppender* appender, NodeIdx node) {
  if (appender->last == 0)
    node_at(doc, appender->parent)->first_child = node;
  else
    node_at(doc, appender->last)->next = node;
  appender->last = node;
}

bool mml_insert_after(MMLDocument* doc, NodeIdx parent, NodeIdx node, const char* name) {
  NodeIdx after = mml_get_child(doc, parent, name);
  if (after == 0) return false;
  node_at(doc, node)->next = node_at(doc, after)->next;
  node_at(doc, after)->next = node;
  return true;
}

bool mml_remove_child(MMLDocument* doc, NodeIdx parent, const char* name) {
  NodeIdx prev = 0;
  for (NodeIdx c = node_at(doc, parent)->first_child; c != 0; prev = c, c = node_at(doc, c)->next) {
    if (std::strcmp(mml_get_name(doc, c), name) != 0) continue;
    NodeIdx next = node_at(doc, c)->next;
    if (prev == 0)
      node_at(doc, parent)->first_child = next;
    else
      node_at(doc, prev)->next = next;
    return true;
  }
  return false;
}

MMLNode* mml_get_nodeptr(MMLDocument* doc, NodeIdx node) { return node_at(doc, node); }

const char* mml_get_str(const MMLDocument* doc, uint32_t offset) { return pool(doc) + offset; }

// --- typed values ---

const char* mml_getval_str(const MMLDocument* doc, NodeIdx node) {
  return pool(doc) + node_at(doc, node)->value;
}

// "%u" and "%d" read through strtoul and strtol and keep the low 32 bits.
uint32_t mml_getval_uint(const MMLDocument* doc, NodeIdx node) {
  return static_cast<uint32_t>(std::strtoul(mml_getval_str(doc, node), nullptr, 10));
}

int32_t mml_getval_int(const MMLDocument* doc, NodeIdx node) {
  return static_cast<int32_t>(std::strtol(mml_getval_str(doc, node), nullptr, 10));
}

bool mml_getval_bool(const MMLDocument* doc, NodeIdx node) {
  return std::strcmp(mml_getval_str(doc, node), "true") == 0;
}

float mml_getval_float(const MMLDocument* doc, NodeIdx node) {
  float v;
  scan_floats(mml_getval_str(doc, node), &v, 1);
  return v;
}

Vec2 mml_getval_vec2(const MMLDocument* doc, NodeIdx node) {
  float v[2];
  scan_floats(mml_getval_str(doc, node), v, 2);
  return {v[0], v[1]};
}

RectF mml_getval_rectf(const MMLDocument* doc, NodeIdx node) {
  float v[4];
  scan_floats(mml_getval_str(doc, node), v, 4);
  return {v[0], v[1], v[2], v[3]};
}

Color mml_getval_color(const MMLDocument* doc, NodeIdx node) {
  const char* p = mml_getval_str(doc, node);
  Color c = 0;
  for (uint32_t i = 0; i < 4; i++) {
    char* end;
    unsigned long v = std::strtoul(p, &end, 10);
    if (end == p) break;
    c |= static_cast<Color>(v & 0xFF) << (8 * i);
    p = end;
    if (i < 3 && *p++ != ',') break;
  }
  return c;
}

void mml_setval_str(MMLDocument* doc, NodeIdx node, const char* value) {
  replace_text(doc, node, false, value);
}

void mml_setval_uint(MMLDocument* doc, NodeIdx node, uint32_t value) {
  set_formatted(doc, node, "%u", value);
}

void mml_setval_int(MMLDocument* doc, NodeIdx node, int32_t value) {
  set_formatted(doc, node, "%d", value);
}

void mml_setval_bool(MMLDocument* doc, NodeIdx node, bool value) {
  replace_text(doc, node, false, value ? "true" : "false");
}

void mml_setval_float(MMLDocument* doc, NodeIdx node, float value) {
  set_formatted(doc, node, "%f", static_cast<double>(value));
}

void mml_setval_vec2(MMLDocument* doc, NodeIdx node, Vec2 value) {
  set_formatted(doc, node, "%f,%f", static_cast<double>(value.x), static_cast<double>(value.y));
}

void mml_setval_rectf(MMLDocument* doc, NodeIdx node, RectF value) {
  set_formatted(doc, node, "%f,%f,%f,%f", static_cast<double>(value.left),
                static_cast<double>(value.top), static_cast<double>(value.right),
                static_cast<double>(value.bottom));
}

void mml_setval_color(MMLDocument* doc, NodeIdx node, Color value) {
  set_formatted(doc, node, "%hhu,%hhu,%hhu,%hhu", static_cast<unsigned char>(value),
                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value >> 16),
                static_cast<unsigned char>(value >> 24));
}

// --- reading text ---

bool mml_tokenize(MMLDocument* doc, const char* text, DArray* tokens) {
  size_t length = std::strlen(text);
  if (length > mml_max_text) {
    set_error(doc, err_text_too_long);
    return false;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + length;
  while (p < end) {
    switch (char_classes[*p]) {
      case cc_space:
        p++;
        break;
      case cc_open:
        push_token(tokens, MMLTokenType::open, p, 1);
        p++;
        break;
      case cc_close:
        push_token(tokens, MMLTokenType::close, p, 1);
        p++;
        break;
      case cc_hash: {
        const void* newline = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (!newline) {
          set_error(doc, err_comment_at_end);
          return false;
        }
        p = static_cast<const unsigned char*>(newline) + 1;
        break;
      }
      case cc_quote: {
        // Ends at the first double quote not escaped by a backslash; a
        // backslash escapes exactly one character, so "\\" ends after it.
        const unsigned char* q = p + 1;
        // A final backslash steps to the end, not past it.
        while (q < end && *q != '"') q += (*q == '\\' && end - q > 1) ? 2 : 1;
        if (q >= end) {
          set_error(doc, err_quoted_at_end);
          return false;
        }
        push_token(tokens, MMLTokenType::literal, p + 1, static_cast<size_t>(q - p - 1));
        p = q + 1;
        break;
      }
      default: {
        // An unquoted literal; a double quote inside one is an ordinary character.
        const unsigned char* start = p;
        while (p < end && (char_classes[*p] == cc_literal || char_classes[*p] == cc_quote)) p++;
        if (p == end) {
          set_error(doc, err_literal_at_end);
          return false;
        }
        push_token(tokens, MMLTokenType::literal, start, static_cast<size_t>(p - start));
        break;
      }
    }
  }
  return true;
}

// The whole token list is one node. Read as the recursive rule says (check the
// span, build the node, then each child span found by matching braces), but
// in one pass: inside a child whose closing brace is known to exist, every
// inner brace is matched too, so only the root's direct children need that
// check, which the first loop prepares.
bool mml_parse(MMLDocument* doc, const DArray* tokens) {
  const auto* tok = static_cast<const MMLToken*>(tokens->data);
  uint32_t n = tokens->size;
  auto fail = [doc](const char* message) {
    set_error(doc, message);
    return false;
  };
  if (n < 4) return fail(err_few_tokens);
  if (tok[0].type != MMLTokenType::open || tok[n - 1].type != MMLTokenType::close)
    return fail(err_braces);
  if (tok[1].type != MMLTokenType::literal || tok[2].type != MMLTokenType::literal)
    return fail(err_name_value);

  // A brace opening a direct child of the root at i is matched before the
  // root's last token exactly when the brace depth, counted from token 3,
  // comes back to 0 at or after i: when i <= last_level.
  uint32_t last_level = 2;
  int64_t depth = 0;
  for (uint32_t i = 3; i + 1 < n; i++) {
    if (tok[i].type == MMLTokenType::open) depth++;
    if (tok[i].type == MMLTokenType::close) depth--;
    if (depth <= 0) last_level = i;
  }

  // Each open node with its last child so far.
  std::array<MMLAppender, mml_max_depth> stack;
  uint32_t top = 0;
  stack[0] = {node_add(doc, pool_add_literal(doc, tok[1]), pool_add_literal(doc, tok[2])), 0};
  uint32_t i = 3;
  while (i + 1 < n) {
    if (tok[i].type == MMLTokenType::literal) return fail(err_literal);
    if (tok[i].type == MMLTokenType::close) {
      if (top == 0) return fail(err_closing);
      top--;
      i++;
      continue;
    }
    if (top == 0 && i > last_level) return fail(err_misplaced);
    if (top + 1 == mml_max_depth) return fail(err_too_deep);
    // The brace at i has its match after i + 1 (and after i + 2 when i + 1 is
    // a literal), so these reads stay inside the list.
    MMLTokenType second = tok[i + 1].type;
    if (second == MMLTokenType::close ||
        (second == MMLTokenType::literal && tok[i + 2].type == MMLTokenType::close))
      return fail(err_few_tokens);
    if (second != MMLTokenType::literal || tok[i + 2].type != MMLTokenType::literal)
      return fail(err_name_value);
    NodeIdx child = node_add(doc, pool_add_literal(doc, tok[i + 1]), pool_add_literal(doc, tok[i + 2]));
    mml_appender_add(doc, &stack[top], child);
    stack[++top] = {child, 0};
    i += 3;
  }
  return true;
}

uint32_t mml_remove_escapes(const char* source, uint32_t length, char* out) {
  const char* p = source;
  const char* end = source + length;
  char* o = out;
  while (p < end) {
    const auto* slash = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    const char* run_end = slash ? slash : end;
    std::memmove(o, p, static_cast<size_t>(run_end - p));
    o += run_end - p;
    if (!slash) break;
    if (slash + 1 == end) {  // a lone backslash at the very end stays as it is
      *o++ = '\\';
      break;
    }
    *o++ = unescaped(slash[1]);
    p = slash + 2;
  }
  return static_cast<uint32_t>(o - out);
}

// --- writing text ---

char* mml_serialize(const MMLDocument* doc) { return write_tree(doc, true); }

char* mml_serialize_compact(const MMLDocument* doc) { return write_tree(doc, false); }

uint32_t mml_insert_escapes(const char* text, DArray* out) { return write_text(out, text); }

}  // namespace tarnix
