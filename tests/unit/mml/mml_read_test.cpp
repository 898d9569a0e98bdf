// Reading MML text: the syntax and its error messages, escapes, comments,
// nesting limits, and the one-pass parser checked against the recursive rule.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mml_test_util.hpp"

using namespace tarnix;
using mml_test::Doc;
using mml_test::Tree;

namespace {

// Cases using this empty error must read without error; the loop checks for it by testing the
// first character.
constexpr const char* ok = "";

struct SyntaxCase {
  const char* text;
  const char* error;  // ok: reads
};

TEST(MmlRead, SyntaxTable) {
  // Each entry pairs a text with the exact first error reported, so when a text breaks several
  // rules the table fixes which check wins.
  const SyntaxCase cases[] = {
      {"(a b)", ok},
      {"(a)", "PARSER: Node must contain at least 4 tokens"},
      {"", "PARSER: Node must contain at least 4 tokens"},
      {"   \n\t", "PARSER: Node must contain at least 4 tokens"},
      {"()", "PARSER: Node must contain at least 4 tokens"},
      {"(a b c)", "PARSER: Unexpected literal"},
      {"(a b (c d e))", "PARSER: Unexpected literal"},
      {"(a b)(c d)", "PARSER: Unexpected closing brace"},
      {"(a b))", "PARSER: Unexpected closing brace"},
      {"(a b (c d)", "PARSER: Misplaced brace"},
      {"(a b (c d e)", "PARSER: Misplaced brace"},  // the brace check comes first
      {"(a b c ", "PARSER: Node must begin and end with proper braces"},
      {"a (b c)", "PARSER: Node must begin and end with proper braces"},
      {"(a b c", "TOKENIZER: Unexpected literal in the end"},
      {"((a b)", "PARSER: Node must have name and value"},
      {"(a (b c) d)", "PARSER: Node must have name and value"},
      {"(a b ())", "PARSER: Node must contain at least 4 tokens"},
      {"(a b (c))", "PARSER: Node must contain at least 4 tokens"},
      {"(a b ((c d) e))", "PARSER: Node must have name and value"},
      {"(a b (c (d e)))", "PARSER: Node must have name and value"},
      {"(a b (c d (e f)) (g h))", ok},
      {"(a \"b", "TOKENIZER: Open qouted literal in the end"},
      {"(a \"b\\\"", "TOKENIZER: Open qouted literal in the end"},
      {"(a \"b\\", "TOKENIZER: Open qouted literal in the end"},
      {"(a b) # end", "TOKENIZER: No newline after last comment"},
      {"(a b) # end\n", ok},
      {"(a b)#", "TOKENIZER: No newline after last comment"},
      {"(a \"b\"c)", "PARSER: Unexpected literal"},  // a closing quote ends the literal
  };
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "text: " << c.text);
    Doc doc(c.text);
    EXPECT_EQ(doc.ok, *c.error == '\0');
    EXPECT_EQ(doc.error(), c.error);
    if (!doc.ok) {
      // A failed read has already released the document's arrays.
      EXPECT_EQ(doc->nodes.data, nullptr);
      EXPECT_EQ(doc->strings.data, nullptr);
    }
  }
}

struct ReadCase {
  const char* text;
  Tree tree;
};

TEST(MmlRead, LiteralsWhitespaceAndComments) {
  // Whitespace here is space, tab, form feed, carriage return and newline. A # outside quotes
  // starts a comment that runs to the newline.
  const ReadCase cases[] = {
      {"(a b)", {"a", "b", {}}},
      {"\t(\fa\rb\n)\n", {"a", "b", {}}},
      {"(a\vb c)", {"a\vb", "c", {}}},  // vertical tab is not whitespace
      {"# head\n(a # name\n b)# tail\n", {"a", "b", {}}},
      {"(a#c\nb)", {"a", "b", {}}},           // # ends an unquoted literal
      {"(a b\"c)", {"a", "b\"c", {}}},       // a quote inside an unquoted literal
      {"(\"a b\" \"(#)\")", {"a b", "(#)", {}}},
      {"(\"\" \"\")", {"", "", {}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "text: " << c.text);
    Doc doc(c.text);
    ASSERT_TRUE(doc.ok) << doc.error();
    EXPECT_EQ(doc.tree(), c.tree);
  }
}

TEST(MmlRead, Escapes) {
  // Escapes are removed from both quoted and unquoted literals: n, r, t and b become control
  // characters, and any other escaped character stands for itself.
  const ReadCase cases[] = {
      {R"((a "\n\r\t\b"))", {"a", "\n\r\t\b", {}}},
      {R"((a "say \"hi\""))", {"a", "say \"hi\"", {}}},
      {R"((a \q\x))", {"a", "qx", {}}},            // any other character stands for itself
      {R"((a\tb c\"d))", {"a\tb", "c\"d", {}}},   // unquoted literals lose escapes too
      {R"((a "x\\"))", {"a", "x\\", {}}},         // \\ then the closing quote
      {R"((a "\\\""))", {"a", "\\\"", {}}},
      {R"((a "\\\\" (b c)))", {"a", "\\\\", {{"b", "c", {}}}}},
      {R"((a x\ ))", {"a", "x\\", {}}},           // a lone backslash at the end stays
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "text: " << c.text);
    Doc doc(c.text);
    ASSERT_TRUE(doc.ok) << doc.error();
    EXPECT_EQ(doc.tree(), c.tree);
  }
  char out[8];
  // The result is the unescaped length. The five input characters a, backslash, n, b, backslash
  // become a, newline, b and the kept trailing backslash, four in all.
  EXPECT_EQ(mml_remove_escapes("a\\nb\\", 5, out), 4u);
  EXPECT_EQ(std::string(out, 4), "a\nb\\");
}

TEST(MmlRead, TokensPointIntoTheText) {
  MMLDocument doc;
  DArray tokens = DARRAY_CREATE(sizeof(MMLToken), 0);
  const char* text = "( ab \"c\\\"d\")";
  ASSERT_TRUE(mml_tokenize(&doc, text, &tokens));
  ASSERT_EQ(tokens.size, 4u);
  const auto* t = static_cast<const MMLToken*>(tokens.data);
  EXPECT_EQ(t[0].type, MMLTokenType::open);
  EXPECT_EQ(t[1].type, MMLTokenType::literal);
  EXPECT_EQ(std::string(t[1].start, t[1].length), "ab");
  // The quoted token spans only its inside, with quotes excluded and the escaping backslash still
  // in: the four characters c, backslash, quote, d.
  EXPECT_EQ(std::string(t[2].start, t[2].length), "c\\\"d");  // escapes still in
  EXPECT_EQ(t[3].type, MMLTokenType::close);
  // Resetting size reuses the array. Empty text tokenizes to nothing and succeeds, because the
  // parser is what rejects an empty document.
  tokens.size = 0;
  EXPECT_TRUE(mml_tokenize(&doc, "", &tokens));
  EXPECT_EQ(tokens.size, 0u);
  darray_free(&tokens);
}

TEST(MmlRead, NodesAreNumberedInDocumentOrder) {
  Doc doc("(r 0 (a 1 (b 2) (c 3)) (d 4))");
  ASSERT_TRUE(doc.ok);
  const char* names[] = {"r", "a", "b", "c", "d"};
  // Indices follow the order in which the opening braces appear, so a parent always comes before
  // its children.
  for (NodeIdx i = 0; i < 5; i++) EXPECT_STREQ(mml_get_name(doc.get(), i), names[i]);
  EXPECT_EQ(mml_get_first_child(doc.get(), 1), 2u);
  EXPECT_EQ(mml_get_next(doc.get(), 2), 3u);
  // Index 0 is the root and so never a child or sibling, which lets 0 stand for none here.
  EXPECT_EQ(mml_get_next(doc.get(), 3), 0u);
  EXPECT_EQ(mml_get_next(doc.get(), 1), 4u);
}

TEST(MmlRead, SeventyChildrenGrowTheNodeArrayKeepingIds) {
  std::string text = "(root _";
  for (int i = 0; i < 70; i++) text += " (c" + std::to_string(i) + " v)";
  text += ")";
  Doc doc(text);
  ASSERT_TRUE(doc.ok);
  EXPECT_EQ(doc->nodes.size, 71u);
  // 71 nodes exceed mml_initial_nodes, so the array had to grow; the loop checks that the children
  // still carry ids 1 to 70 in order.
  EXPECT_GT(doc->nodes.reserved, mml_initial_nodes);
  NodeIdx c = mml_get_first_child(doc.get(), 0);
  for (uint32_t i = 0; i < 70; i++, c = mml_get_next(doc.get(), c)) {
    EXPECT_EQ(c, i + 1);
    EXPECT_EQ(mml_get_name(doc.get(), c), "c" + std::to_string(i));
  }
}

std::string nested(uint32_t levels, const std::string& innermost = "(x y)") {
  std::string text;
  // This wraps the innermost node in levels - 1 parents: nested(3) is (n v (n v (x y))), three
  // nodes, with the last at depth 3.
  for (uint32_t i = 1; i < levels; i++) text += "(n v ";
  text += innermost;
  text += std::string(levels - 1, ')');
  return text;
}

TEST(MmlRead, NestingIsBoundedAt1000Levels) {
  Doc deepest(nested(mml_max_depth));
  ASSERT_TRUE(deepest.ok) << deepest.error();
  // The root counts as level 1, so 1000 levels is exactly mml_max_depth nodes, and the deepest of
  // them has no child.
  EXPECT_EQ(deepest->nodes.size, mml_max_depth);
  EXPECT_EQ(mml_get_first_child(deepest.get(), mml_max_depth - 1), 0u);

  Doc too_deep(nested(mml_max_depth + 1));
  EXPECT_FALSE(too_deep.ok);
  EXPECT_EQ(too_deep.error(), "PARSER: Nodes nested deeper than 1000 levels");

  // Far deeper than any stack would take if the reader recursed per level.
  Doc hostile(nested(1000000));
  EXPECT_EQ(hostile.error(), "PARSER: Nodes nested deeper than 1000 levels");
}

// --- the parser against the recursive rule ---

std::string ref_unescape(const MMLToken& t) {
  // This mirrors the reader's escape rule. A backslash followed by a character becomes the control
  // character for n, r, t or b, or otherwise that character itself. A backslash in the last
  // position is kept.
  std::string s;
  for (uint32_t i = 0; i < t.length; i++) {
    char c = t.start[i];
    if (c == '\\' && i + 1 < t.length) {
      c = t.start[++i];
      c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c == 'b' ? '\b' : c;
    }
    s += c;
  }
  return s;
}

// The rule as written: check the span, build the node, then parse each child
// span found by counting braces, recursively.
bool ref_parse(const MMLToken* tok, size_t start, size_t end, uint32_t level, Tree* out,
               std::string* error) {
  auto is = [tok](size_t i, MMLTokenType type) { return tok[i].type == type; };
  // The order of these checks decides which message a span with several faults gets, and the
  // reader must report the same one.
  if (end - start < 4) return *error = "PARSER: Node must contain at least 4 tokens", false;
  if (!is(start, MMLTokenType::open) || !is(end - 1, MMLTokenType::close))
    return *error = "PARSER: Node must begin and end with proper braces", false;
  if (!is(start + 1, MMLTokenType::literal) || !is(start + 2, MMLTokenType::literal))
    return *error = "PARSER: Node must have name and value", false;
  out->name = ref_unescape(tok[start + 1]);
  out->value = ref_unescape(tok[start + 2]);
  // Children start after the name and value and run up to the parent's closing brace; each must
  // begin with an open brace.
  for (size_t i = start + 3; i < end - 1;) {
    if (is(i, MMLTokenType::literal)) return *error = "PARSER: Unexpected literal", false;
    if (is(i, MMLTokenType::close)) return *error = "PARSER: Unexpected closing brace", false;
    int depth = 1;
    size_t j = i + 1;
    // The search stops before the parent's own closing brace. In (a b (c d) the child's ) is the
    // parent's last token, so depth never reaches 0 and the brace counts as misplaced.
    for (; j < end - 1; j++) {
      depth += is(j, MMLTokenType::open) ? 1 : is(j, MMLTokenType::close) ? -1 : 0;
      if (depth == 0) break;
    }
    if (j >= end - 1) return *error = "PARSER: Misplaced brace", false;
    // Depth is checked before descending, so a child that is too deep fails with this message even
    // if its own contents are broken.
    if (level + 1 > mml_max_depth)
      return *error = "PARSER: Nodes nested deeper than 1000 levels", false;
    out->children.emplace_back();
    if (!ref_parse(tok, i, j + 1, level + 1, &out->children.back(), error)) return false;
    i = j + 1;
  }
  return true;
}

void expect_same_as_rule(const std::string& text) {
  SCOPED_TRACE(testing::Message() << "text: " << text);
  MMLDocument scratch;
  DArray tokens = DARRAY_CREATE(sizeof(MMLToken), 0);
  // Every token in these texts is followed by a space, so the text never ends inside a literal and
  // tokenizing must succeed.
  ASSERT_TRUE(mml_tokenize(&scratch, text.c_str(), &tokens));
  Tree expected;
  std::string expected_error;
  // The root is at level 1, matching the reader's count of mml_max_depth levels.
  bool expected_ok = ref_parse(static_cast<const MMLToken*>(tokens.data), 0, tokens.size, 1,
                               &expected, &expected_error);
  darray_free(&tokens);
  Doc doc(text);
  ASSERT_EQ(doc.ok, expected_ok);
  if (expected_ok)
    EXPECT_EQ(doc.tree(), expected);
  else
    EXPECT_EQ(doc.error(), expected_error);
}

TEST(MmlRead, AgreesWithTheRecursiveRuleOnEveryShortTokenList) {
  const char* alphabet[] = {"(", ")", "x"};
  // This covers every list of up to nine tokens drawn from (, ) and x: 1 + 3 + ... + 3^9 = 29524
  // texts.
  for (size_t length = 0; length <= 9; length++) {
    size_t combos = 1;
    for (size_t i = 0; i < length; i++) combos *= 3;
    for (size_t k = 0; k < combos; k++) {
      std::string text;
      // k is read as base-3 digits, lowest first. With length 2, k = 5 gives 5 % 3 = 2 and then 1,
      // so the text is "x ) ".
      for (size_t i = 0, rest = k; i < length; i++, rest /= 3) text += alphabet[rest % 3] + std::string(" ");
      expect_same_as_rule(text);
      // The test stops at the first disagreement so that one bug does not report thousands of
      // failures.
      if (HasFailure()) return;
    }
  }
}

TEST(MmlRead, AgreesWithTheRecursiveRuleOnLongerNearlyValidTexts) {
  // A fixed seed makes every run test the same texts.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000 && !HasFailure(); round++) {
    // A valid document with a few tokens changed, dropped or added.
    std::string tokens;
    int open = 0;
    auto add = [&](const char* t) { tokens += t, tokens += ' '; };
    add("(");
    add("r");
    add("v");
    for (int i = 0; i < 30; i++) {
      // A child is opened when the coin says so or when nothing is open to close, so open never
      // goes below zero and the base document stays valid.
      if (rng() % 2 == 0 || open == 0)
        add("("), add("n"), add("v"), open++;
      else
        add(")"), open--;
    }
    while (open-- > 0) add(")");
    add(")");
    std::vector<std::string> list;
    // This splits on the single spaces. Since the text ends with a space, the last find lands on
    // it and p reaches the end.
    for (size_t p = 0; p < tokens.size(); p = tokens.find(' ', p) + 1)
      list.push_back(tokens.substr(p, tokens.find(' ', p) - p));
    // Each of the one or two edits replaces a random token with (, ), x or the empty string, and
    // the empty string drops that token from the text.
    for (int edits = 1 + rng() % 2; edits > 0; edits--) {
      size_t at = rng() % list.size();
      const char* replacement[] = {"(", ")", "x", ""};
      list[at] = replacement[rng() % 4];
    }
    std::string text;
    for (const std::string& t : list) text += t + " ";
    expect_same_as_rule(text);
  }
}

}  // namespace
