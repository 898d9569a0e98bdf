// Writing MML text: the exact output of both writers, quoting and escapes, and
// round trips (every tree the writers produce reads back identically).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "mml_test_util.hpp"

using namespace tarnix;
using mml_test::Doc;
using mml_test::Tree;
using mml_test::written;

namespace {

// A root with two leaves; Doc builds nodes in order, so a is node 1 and b node 2, which
// SpecialValuesReadBack relies on.
const Tree sample = {"root", "_", {{"a", "1", {}}, {"b", "2", {}}}};

TEST(MmlWrite, BothWritersExactOutput) {
  Doc doc(sample);
  // Compact output separates name and value by one space and nothing else; the indented writer
  // pads parentheses with spaces, indents each level by four and keeps a leaf on one line.
  EXPECT_EQ(written(doc.get(), false), "(root _(a 1)(b 2))");
  EXPECT_EQ(written(doc.get(), true),
            "( root _\n"
            "    ( a 1 )\n"
            "    ( b 2 )\n"
            ")\n");

  const Tree deeper = {"r", "0", {{"a", "1", {{"b", "2", {{"c", "3", {}}}}, {"d", "4", {}}}}, {"e", "5", {}}}};
  Doc deep(deeper);
  EXPECT_EQ(written(deep.get(), false), "(r 0(a 1(b 2(c 3))(d 4))(e 5))");
  // A node with children closes on a line of its own at its own indentation.
  EXPECT_EQ(written(deep.get(), true),
            "( r 0\n"
            "    ( a 1\n"
            "        ( b 2\n"
            "            ( c 3 )\n"
            "        )\n"
            "        ( d 4 )\n"
            "    )\n"
            "    ( e 5 )\n"
            ")\n");

  Doc root_only;
  EXPECT_EQ(written(root_only.get(), false), "(root _)");
  // With no children even the indented writer keeps the root on one line, then a newline.
  EXPECT_EQ(written(root_only.get(), true), "( root _ )\n");
}

TEST(MmlWrite, OnlyTheLinkedTreeFromTheRootIsWritten) {
  Doc doc(sample);
  // A node made but never linked, and a removed child, leave no trace in the output.
  mml_node(doc.get(), "detached", "x");
  EXPECT_TRUE(mml_remove_child(doc.get(), 0, "a"));
  EXPECT_EQ(written(doc.get(), false), "(root _(b 2))");
}

TEST(MmlWrite, QuotingAndEscapes) {
  const struct {
    const char* text;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"a b", "\"a b\""},                  // spaces: quoted, no escapes
      {"line\nfeed", "\"line\\nfeed\""},
      {"\b\t\r", "\"\\b\\t\\r\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"ends\\", "\"ends\\\\\""},
      {"", "\"\""},                        // empty texts, parentheses, # and form
      {"(x)", "\"(x)\""},                  // feed are quoted too, so that they
      {"#", "\"#\""},                      // read back as written
      {"f\fg", "\"f\fg\""},
      {"v\vw", "v\vw"},                    // vertical tab is no whitespace
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "text: " << c.text);
    // The buffer already holds one byte, so the checks also show that mml_insert_escapes appends
    // after existing content and returns only the count it added.
    DArray out = DARRAY_CREATE(1, 0);
    darray_append_multi(&out, "x", 1);
    uint32_t n = mml_insert_escapes(c.text, &out);
    EXPECT_EQ(n, std::strlen(c.out));
    EXPECT_EQ(std::string(static_cast<char*>(out.data) + 1, out.size - 1), c.out);
    darray_free(&out);
  }
}

// Each writer's text must read back to the same tree and then be written again byte for byte the
// same.
void expect_round_trip(const Tree& tree) {
  Doc doc(tree);
  for (bool indented : {false, true}) {
    std::string text = written(doc.get(), indented);
    SCOPED_TRACE(testing::Message() << "written: " << text);
    Doc again(text);
    ASSERT_TRUE(again.ok) << again.error();
    EXPECT_EQ(again.tree(), tree);
    EXPECT_EQ(written(again.get(), indented), text);
  }
}

TEST(MmlWrite, AwkwardTextsReadBackAsWritten) {
  // Each text serves as the root's name and value and, swapped, as its one child's: 20 × 20 = 400
  // trees.
  const char* texts[] = {"",  " ",  "a b", "(", ")",  "#",    "#x\n", "\f", "\"",   "\\",
                         "\\\\", "x\\", "\\\"", "\"\\", "a\nb", "\r\n", "\t",   "\b", "(a b)", "\x01\x7F\xFF"};
  for (const char* name : texts)
    for (const char* value : texts) {
      SCOPED_TRACE(testing::Message() << "name: [" << name << "] value: [" << value << "]");
      expect_round_trip({name, value, {{value, name, {}}}});
    }
}

// Random trees over every byte but NUL, with texts built mostly from the
// characters that matter to the syntax.
Tree random_tree(std::mt19937& rng, int depth) {
  auto text = [&rng] {
    // The size minus one leaves out the terminating NUL.
    static const char special[] = " ()#\"\\\n\r\t\b\f\v";
    // Texts are 0 to 5 bytes long; each byte is a syntax character or, as often, any byte from 1
    // to 255, never NUL, which would end the C string.
    std::string s(rng() % 6, ' ');
    for (char& c : s)
      c = rng() % 2 ? special[rng() % (sizeof special - 1)] : static_cast<char>(1 + rng() % 255);
    return s;
  };
  Tree t{text(), text(), {}};
  // Up to three children per node, down to four levels below the root.
  if (depth > 0)
    for (int n = rng() % 4; n > 0; n--) t.children.push_back(random_tree(rng, depth - 1));
  return t;
}

TEST(MmlWrite, RandomTreesReadBackAsWritten) {
  std::mt19937 rng(42);
  // A fixed seed repeats the same trees on every run; the loop stops at the first failure so one
  // fault is not reported 300 times.
  for (int i = 0; i < 300 && !HasFailure(); i++) expect_round_trip(random_tree(rng, 4));
}

TEST(MmlWrite, SpecialValuesReadBack) {
  Doc doc(sample);
  mml_setval_str(doc.get(), 1, "two\nlines");
  mml_setval_str(doc.get(), 2, "with space");
  std::string text = written(doc.get(), true);
  // The indented writer quotes both values and escapes the newline, and the reader restores them.
  EXPECT_NE(text.find("( a \"two\\nlines\" )"), std::string::npos);
  EXPECT_NE(text.find("( b \"with space\" )"), std::string::npos);
  Doc again(text);
  ASSERT_TRUE(again.ok);
  EXPECT_STREQ(mml_getval_str(again.get(), 1), "two\nlines");
  EXPECT_STREQ(mml_getval_str(again.get(), 2), "with space");
}

TEST(MmlWrite, DeepTreeBuiltByHandIsWrittenWithoutRecursion) {
  Doc doc;
  NodeIdx parent = 0;
  constexpr int levels = 200000;
  for (int i = 0; i < levels; i++) {
    NodeIdx child = mml_node(doc.get(), "n", "v");
    mml_append(doc.get(), parent, child);
    parent = child;
  }
  std::string compact = written(doc.get(), false);
  // (root _ is 7 characters, each level adds (n v and its ), 5 characters, and the root's ) is one
  // more: 8 + 5 × 200000.
  EXPECT_EQ(compact.size(), 8 + levels * 5u);
  EXPECT_EQ(compact.substr(0, 11), "(root _(n v");
  // The first ) closes the deepest node, after the 7-character root opening and 4 characters per
  // level.
  EXPECT_EQ(compact.find(')'), 7 + levels * 4u);
}

}  // namespace
