// The binding helpers on a bare Lua state: count messages of every shape,
// range checks at their edges, and bind's reading and pushing by type.
#include "binding.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tarnix;

namespace {

// Allows 1 to 3 arguments; the cases below expect 0 or 4 arguments to fail with "got N, expected 1
// to 3".
int counts_1_to_3(lua_State* L) {
  check_arg_count(L, 1, 3);
  return 0;
}
// The two counts are neighbours, so the expected message reads "expected 2 or 3" rather than "2 to
// 3".
int counts_2_or_3(lua_State* L) {
  check_arg_count(L, 2, 3);
  return 0;
}
// CountMessage::name picks the short form: the expected message stops at the function's name and
// gives no counts.
int fixed_form(lua_State* L) {
  check_arg_count(L, 0, 1, CountMessage::name);
  return 0;
}
// The cases below expect check_int to drop the fraction toward zero before its 0-255 range check,
// so 255.9 gives 255 and -0.5 gives 0.
int byte(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(check_int(L, 1, 0, 255)));
  return 1;
}

// A module's own argument type.
struct Doubled {
  lua_Number value;
  // Reads through check_number and doubles the value, so a 2 passed as this argument adds 4 to the
  // sum.
  static Doubled read(lua_State* L, int arg) { return {2 * check_number(L, arg)}; }
};

// SetUp registers these under the module name t, and the {nullptr, nullptr} entry ends the list as
// luaL_Reg arrays require.
const luaL_Reg test_fun[] = {
    {"counts_1_to_3", counts_1_to_3},
    {"counts_2_or_3", counts_2_or_3},
    {"fixed_form", fixed_form},
    {"byte", byte},
    {"add", bind<[](lua_Number a, Doubled b, const char* s, bool t) {
       // s[0] is the string's first byte, so 'a' adds 97. The "got 3, expected 4" case shows that
       // bind also checks the argument count from the lambda's four parameters.
       return a + b.value + static_cast<lua_Number>(s[0]) + (t ? 1000 : 0);
     }>},
    {"mid", bind<[](Vec2 a, Vec2 b) { return Vec2{(a.x + b.x) / 2, (a.y + b.y) / 2}; }>},
    {nullptr, nullptr}};

// Each test gets a fresh state with the standard libraries and the module t, and TearDown closes
// it.
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    register_module(L, "t", test_fun);
  }
  void TearDown() override { lua_close(L); }

  // The error message of a Lua call (or "ok:" and its first result).
  std::string call(const std::string& expr) {
    // pcall turns the call's error into a value. A success is prefixed with "ok:", so a result of
    // "ok:nil" cannot be mistaken for an error message.
    std::string chunk = "local ok, r = pcall(function() return " + expr +
                        " end) return (ok and 'ok:' or '') .. tostring(r)";
    // pcall has already caught the call's error, so a nonzero result here means that expr did not
    // parse.
    EXPECT_EQ(luaL_dostring(L, chunk.c_str()), 0);
    std::string out = lua_tostring(L, -1);
    lua_pop(L, 1);
    // Without the position of the calling chunk that the message starts with.
    size_t position = out.find("]:1: ");
    // For example, "[string \"...\"]:1: bad argument" becomes "bad argument"; the offset of 5
    // skips the "]:1: " marker.
    return position == std::string::npos ? out : out.substr(position + 5);
  }

  lua_State* L = nullptr;
};

}  // namespace

TEST_F(BindingTest, CountMessagesOfEveryShape) {
  const char* wrong = "wrong number of arguments provided to ";
  struct Case {
    const char* expr;
    std::string message;
  } cases[] = {
      {"t.counts_1_to_3()", wrong + std::string("t.counts_1_to_3; got 0, expected 1 to 3")},
      {"t.counts_1_to_3(1, 2, 3, 4)",
       wrong + std::string("t.counts_1_to_3; got 4, expected 1 to 3")},
      {"t.counts_2_or_3(1)", wrong + std::string("t.counts_2_or_3; got 1, expected 2 or 3")},
      {"t.fixed_form(1, 2)", wrong + std::string("t.fixed_form")},
      {"t.add(1, 2, 'a')", wrong + std::string("t.add; got 3, expected 4")},
      {"t.counts_2_or_3(1, 2)", "ok:nil"},
      // without a count check, a missing argument is a bad one
      {"t.byte()", "bad argument #1 to 't.byte' (number expected, got no value)"},
  };
  // Each case streams its expression into a failure, so a mismatch names the call that produced
  // it.
  for (const Case& c : cases) EXPECT_EQ(call(c.expr), c.message) << c.expr;
}

TEST_F(BindingTest, IntegersAreCheckedAsNumbersFirst) {
  const char* bad = "bad argument #1 to 't.byte' (integer 0-255 expected, got ";
  struct Case {
    const char* arg;
    std::string result;
  } cases[] = {
      {"0", "ok:0"},           {"255", "ok:255"},        {"255.9", "ok:255"},
      {"-0.5", "ok:0"},        {"'7'", "ok:7"},          {"256", bad + std::string("256)")},
      {"-1", bad + std::string("-1)")}, {"1/0", bad + std::string("inf)")},
      {"-1/0", bad + std::string("-inf)")}, {"2^63", bad + std::string("9.2233720368548e+18)")},
      {"'x'", "bad argument #1 to 't.byte' (number expected, got string)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call(std::string("t.byte(") + c.arg + ")"), c.result) << c.arg;
  // 0/0 is NaN; only the part of the message before the value is checked, not how NaN is printed.
  EXPECT_NE(call("t.byte(0/0)").find("expected, got "), std::string::npos);
}

TEST_F(BindingTest, BindReadsInOrderAndPushesByType) {
  EXPECT_EQ(call("t.add(1, 2, 'a', true)"), "ok:1102");  // 1 + 4 + 97 + 1000
  EXPECT_EQ(call("t.add(1, 'x', {}, true)"),
            "bad argument #2 to 't.add' (number expected, got string)");
  EXPECT_EQ(call("t.add(1, 2, {}, true)"),
            "bad argument #3 to 't.add' (string expected, got table)");
  // Each Vec2 is read from a table's x and y fields, and the result comes back with an x field: (0
  // + 4) / 2 = 2.
  EXPECT_EQ(call("t.mid({x = 0, y = 2}, {x = 4, y = 6}).x"), "ok:2");
  // The first table has x but no y, so the message names the missing field and what was found in
  // its place.
  EXPECT_EQ(call("t.mid({x = 0}, {})"),
            "bad argument #1 to 't.mid' (number expected in field 'y', got nil)");
}
