// The document model: tree operations, text replacement and pool growth, and
// the typed getters and setters.
#include <gtest/gtest.h>

#include <string>

#include "mml_test_util.hpp"

using namespace tarnix;
using mml_test::Doc;
using mml_test::Tree;

namespace {

// An empty document is just the root at index 0, named root with value _, with both the node array
// and the string pool at their initial reservations.
TEST(MmlTree, EmptyDocumentHoldsTheRoot) {
  Doc doc;
  EXPECT_EQ(mml_root(doc.get()), 0u);
  EXPECT_STREQ(mml_get_name(doc.get(), 0), "root");
  EXPECT_STREQ(mml_getval_str(doc.get(), 0), "_");
  EXPECT_EQ(mml_count_children(doc.get(), 0), 0u);
  EXPECT_EQ(doc->nodes.reserved, mml_initial_nodes);
  EXPECT_EQ(doc->strings.reserved, mml_initial_strings);
  // The node keeps its name and value as references into the string pool; mml_get_str turns them
  // back into the same texts the getters return.
  const MMLNode* root = mml_get_nodeptr(doc.get(), 0);
  EXPECT_STREQ(mml_get_str(doc.get(), root->name), "root");
  EXPECT_STREQ(mml_get_str(doc.get(), root->value), "_");
}

TEST(MmlTree, LinkingAndLookup) {
  Doc doc("(r _ (a 1) (b 2) (a 3))");
  ASSERT_TRUE(doc.ok);
  MMLDocument* d = doc.get();
  EXPECT_EQ(mml_count_children(d, 0), 3u);
  // mml_get_child returns the first child with the name, and mml_get_sibling the next later
  // sibling with it; 0 means none was found.
  NodeIdx a1 = mml_get_child(d, 0, "a");
  EXPECT_STREQ(mml_getval_str(d, a1), "1");
  EXPECT_STREQ(mml_getval_str(d, mml_get_sibling(d, a1, "a")), "3");
  // After the second a there is no third, so the walk ends in 0.
  EXPECT_EQ(mml_get_sibling(d, mml_get_sibling(d, a1, "a"), "a"), 0u);
  EXPECT_EQ(mml_get_child(d, 0, "A"), 0u);  // names are case-sensitive
  EXPECT_EQ(mml_get_child(d, 0, "c"), 0u);

  // A new node starts detached: it has no next sibling and is not written until it is linked.
  NodeIdx c = mml_node(d, "c", "4");
  EXPECT_EQ(mml_get_next(d, c), 0u);
  mml_append(d, 0, c);
  NodeIdx after_b = mml_node(d, "x", "5");
  // x goes right after the first child named b; with no child of that name the call returns false
  // and y stays detached, which is why y is absent from the text below.
  EXPECT_TRUE(mml_insert_after(d, 0, after_b, "b"));
  NodeIdx nowhere = mml_node(d, "y", "6");
  EXPECT_FALSE(mml_insert_after(d, 0, nowhere, "missing"));
  // The compact writer puts no space between a node's value and its first child.
  EXPECT_EQ(mml_test::written(d, false), "(r _(a 1)(b 2)(x 5)(a 3)(c 4))");

  // Removing the first a uncovers the second one.
  EXPECT_TRUE(mml_remove_child(d, 0, "a"));
  // Five children less the first a leaves four, and the a found now is the one that was last.
  EXPECT_EQ(mml_count_children(d, 0), 4u);
  EXPECT_STREQ(mml_getval_str(d, mml_get_child(d, 0, "a")), "3");
  EXPECT_TRUE(mml_remove_child(d, 0, "c"));  // the last one
  // A second removal of c finds nothing and returns false.
  EXPECT_FALSE(mml_remove_child(d, 0, "c"));
  EXPECT_EQ(mml_test::written(d, false), "(r _(b 2)(x 5)(a 3))");

  NodeIdx leaf = mml_get_child(d, 0, "b");
  // Appending under a leaf gives it children, written after its value.
  mml_append(d, leaf, mml_node(d, "inner", "i"));
  EXPECT_EQ(mml_test::written(d, false), "(r _(b 2(inner i))(x 5)(a 3))");
}

// An appender links children exactly as repeated mml_append calls do,
// continuing after the children a node already has.
TEST(MmlTree, AppenderAppendsAsMmlAppendDoes) {
  Doc by_append("(r _ (a 1) (b 2))"), by_appender("(r _ (a 1) (b 2))");
  ASSERT_TRUE(by_append.ok && by_appender.ok);
  MMLDocument* d1 = by_append.get();
  MMLDocument* d2 = by_appender.get();
  // An appender built on a node that has children starts at its last child, so new nodes follow b.
  MMLAppender root = mml_appender(d2, 0);
  EXPECT_EQ(root.last, mml_get_child(d2, 0, "b"));
  for (int i = 0; i < 300; i++) {
    std::string value = std::to_string(i);
    mml_append(d1, 0, mml_node(d1, "n", value.c_str()));
    mml_appender_add(d2, &root, mml_node(d2, "n", value.c_str()));
  }
  NodeIdx leaf1 = mml_get_child(d1, 0, "a"), leaf2 = mml_get_child(d2, 0, "a");
  MMLAppender leaf = mml_appender(d2, leaf2);
  EXPECT_EQ(leaf.last, 0u) << "a node without children";
  for (const char* name : {"x", "y"}) {
    mml_append(d1, leaf1, mml_node(d1, name, "v"));
    mml_appender_add(d2, &leaf, mml_node(d2, name, "v"));
  }
  // The two children the text gave plus the 300 appended.
  EXPECT_EQ(mml_count_children(d2, 0), 302u);
  EXPECT_EQ(mml_test::written(d2, false), mml_test::written(d1, false));
  // The leaf a got x then y, and the n nodes follow b, starting from 0.
  EXPECT_EQ(mml_test::written(d2, false).substr(0, 30), "(r _(a 1(x v)(y v))(b 2)(n 0)(");
}

TEST(MmlTree, ReplacingTextsInPlaceOrAtTheEnd) {
  Doc doc;
  MMLDocument* d = doc.get();
  NodeIdx n = mml_node(d, "name", "value");
  uint32_t used = d->strings.size;
  // Texts no longer than those they replace are overwritten in place: nm fits where name was and
  // value is the same length, so the pool does not grow.
  mml_set_name(d, n, "nm");
  mml_setval_str(d, n, "value");
  EXPECT_EQ(d->strings.size, used);
  EXPECT_STREQ(mml_get_name(d, n), "nm");
  mml_set_name(d, n, "a longer name");
  // A longer text is appended with its terminating NUL: 13 characters plus 1 is 14.
  EXPECT_EQ(d->strings.size, used + 14);
  mml_setval_str(d, n, "a longer value");
  // a longer value adds 14 plus 1 more, 29 over the starting size in all.
  EXPECT_EQ(d->strings.size, used + 29);
  EXPECT_STREQ(mml_get_name(d, n), "a longer name");
  EXPECT_STREQ(mml_getval_str(d, n), "a longer value");
}

TEST(MmlTree, TextsTakenFromThePoolItselfSurviveItsGrowth) {
  Doc doc;
  MMLDocument* d = doc.get();
  std::string big(600, 'q');
  NodeIdx a = mml_node(d, big.c_str(), "v");
  // Each copy below makes the pool move while the source points into it.
  mml_set_name(d, 0, mml_get_name(d, a));
  // Name and value here both point into the pool, so each must still be read correctly after
  // copying the other has grown it.
  NodeIdx b = mml_node(d, mml_get_name(d, a), mml_get_name(d, 0));
  EXPECT_EQ(mml_get_name(d, 0), big);
  EXPECT_EQ(mml_get_name(d, b), big);
  EXPECT_EQ(mml_getval_str(d, b), big);
  // Source and destination are the same slot; the text must stay v.
  mml_setval_str(d, a, mml_getval_str(d, a));  // the same text over itself
  EXPECT_STREQ(mml_getval_str(d, a), "v");
}

TEST(MmlTree, PoolAndNodeArrayGrowth) {
  Doc doc;
  MMLDocument* d = doc.get();
  // A text longer than 1.5 times what the pool holds: grown to fit exactly.
  std::string huge(5000, 'h');
  mml_setval_str(d, 0, huge.c_str());
  // The pool began with root and _ and their NULs, 7 bytes; the 5000 bytes plus NUL do not fit _'s
  // 2-byte slot, so they are appended.
  EXPECT_EQ(d->strings.size, 7 + 5001u);
  EXPECT_EQ(d->strings.reserved, d->strings.size);
  // A text that fits in 1.5 times the used size: grown to exactly that.
  uint32_t used = d->strings.size;
  mml_set_name(d, 0, "longer than root");
  // The 17 bytes of the new name do not fit root's 5, so they are appended: 5008 used gives 5008 ×
  // 3 / 2 = 7512 reserved, room for 5025.
  EXPECT_EQ(d->strings.reserved, used * 3 / 2);

  // The root plus mml_initial_nodes − 1 new nodes fill the array exactly; the next node grows it
  // by half.
  for (uint32_t i = 1; i < mml_initial_nodes; i++) mml_node(d, "n", "v");
  EXPECT_EQ(d->nodes.reserved, mml_initial_nodes);
  mml_node(d, "n", "v");
  EXPECT_EQ(d->nodes.reserved, mml_initial_nodes * 3 / 2);
  // The root's value survives both reallocations.
  EXPECT_STREQ(mml_getval_str(d, 0), huge.c_str());
}

TEST(MmlTree, FreeKeepsTheLastError) {
  // The failed parse leaves ok false, so the Doc destructor skips mml_free; the explicit call
  // checks that freeing such a document does no harm and leaves the error readable.
  Doc bad("(a)");
  EXPECT_FALSE(bad.ok);
  mml_free(bad.get());  // harmless on released arrays
  EXPECT_EQ(bad.error(), "PARSER: Node must contain at least 4 tokens");
  mml_cleanup();
}

// --- typed values ---

TEST(MmlValues, SettersWriteTheirFormats) {
  Doc doc;
  MMLDocument* d = doc.get();
  // Reads the root's value afresh after each setter.
  auto value = [d] { return std::string(mml_getval_str(d, 0)); };
  mml_setval_uint(d, 0, 4000000000u);
  // 4000000000 is past the signed 32-bit range, so the text shows it written as unsigned.
  EXPECT_EQ(value(), "4000000000");
  mml_setval_int(d, 0, -17);
  EXPECT_EQ(value(), "-17");
  mml_setval_bool(d, 0, true);
  EXPECT_EQ(value(), "true");
  mml_setval_bool(d, 0, false);
  EXPECT_EQ(value(), "false");
  mml_setval_float(d, 0, 0.5f);
  // Floats are written with six decimals.
  EXPECT_EQ(value(), "0.500000");
  mml_setval_float(d, 0, -3.4e38f);
  // The nearest float to −3.4e38 prints as 39 integer digits starting −339, so only the start is
  // checked.
  EXPECT_EQ(value().substr(0, 4), "-339");
  mml_setval_vec2(d, 0, {1, 2});
  EXPECT_EQ(value(), "1.000000,2.000000");
  mml_setval_rectf(d, 0, {-1, 0.25f, 3, 4});
  EXPECT_EQ(value(), "-1.000000,0.250000,3.000000,4.000000");
  // A colour packs red in the low byte, then green, blue and alpha, and the text lists them in
  // that order.
  mml_setval_color(d, 0, 255u | 128u << 8 | 0u << 16 | 255u << 24);
  EXPECT_EQ(value(), "255,128,0,255");
}

TEST(MmlValues, GettersReadTheirFormats) {
  Doc doc;
  MMLDocument* d = doc.get();
  // Sets the root's value and returns the document, so a getter can read it in one expression.
  auto with = [d](const char* text) {
    mml_setval_str(d, 0, text);
    return d;
  };
  EXPECT_EQ(mml_getval_uint(with("4000000000"), 0), 4000000000u);
  // Leading whitespace is skipped and reading stops at the first character that is not a digit.
  EXPECT_EQ(mml_getval_uint(with(" 12abc"), 0), 12u);
  EXPECT_EQ(mml_getval_int(with("-17"), 0), -17);
  EXPECT_FLOAT_EQ(mml_getval_float(with("0.5"), 0), 0.5f);
  Vec2 v = mml_getval_vec2(with("1.5, -2"), 0);
  EXPECT_EQ(v.x, 1.5f);
  EXPECT_EQ(v.y, -2.0f);
  RectF r = mml_getval_rectf(with("1,2,3,4"), 0);
  EXPECT_EQ(r.left, 1.0f);
  EXPECT_EQ(r.top, 2.0f);
  EXPECT_EQ(r.right, 3.0f);
  EXPECT_EQ(r.bottom, 4.0f);
  EXPECT_EQ(mml_getval_color(with("255,128,0,255"), 0), 255u | 128u << 8 | 255u << 24);
  // Each component keeps its low 8 bits: 256 becomes 0 and 257 becomes 1.
  EXPECT_EQ(mml_getval_color(with("256,257,1,0"), 0), 0u | 1u << 8 | 1u << 16);  // low 8 bits

  // Only the exact text true reads as true; other case, digits, a trailing space and empty text
  // all give false.
  for (const char* not_true : {"TRUE", "True", "1", "true ", ""})
    EXPECT_FALSE(mml_getval_bool(with(not_true), 0)) << not_true;
  EXPECT_TRUE(mml_getval_bool(with("true"), 0));

  // Text that does not match reads as far as it matches; the rest is 0.
  EXPECT_EQ(mml_getval_uint(with("abc"), 0), 0u);
  EXPECT_EQ(mml_getval_float(with(""), 0), 0.0f);
  v = mml_getval_vec2(with("1.5"), 0);
  EXPECT_EQ(v.x, 1.5f);
  EXPECT_EQ(v.y, 0.0f);
  // The space after 2 ends the match, so right and bottom stay 0.
  r = mml_getval_rectf(with("1,2 ,3,4"), 0);
  EXPECT_EQ(r.top, 2.0f);
  EXPECT_EQ(r.right, 0.0f);
  // x stops the read after red, so green, blue and alpha are 0.
  EXPECT_EQ(mml_getval_color(with("10,x,30,40"), 0), 10u);
}

TEST(MmlValues, SetThenGetRoundTrips) {
  Doc doc;
  MMLDocument* d = doc.get();
  Color c = 255u | 128u << 8 | 0u << 16 | 255u << 24;
  mml_setval_color(d, 0, c);
  EXPECT_EQ(mml_getval_color(d, 0), c);
  mml_setval_vec2(d, 0, {0.125f, -8.5f});
  Vec2 v = mml_getval_vec2(d, 0);
  EXPECT_EQ(v.x, 0.125f);
  EXPECT_EQ(v.y, -8.5f);
  // The extremes of both integer types survive the trip through text.
  mml_setval_int(d, 0, INT32_MIN);
  EXPECT_EQ(mml_getval_int(d, 0), INT32_MIN);
  mml_setval_uint(d, 0, UINT32_MAX);
  EXPECT_EQ(mml_getval_uint(d, 0), UINT32_MAX);
}

}  // namespace
