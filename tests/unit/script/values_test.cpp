// The value readers every binding module uses, called directly on a Lua state.
#include "values.hpp"

#include <gtest/gtest.h>

#include "modules.hpp"

using namespace tarnix;

namespace {

// Before each test, opens the zelto modules on top of the standard libraries, since the
// expressions below rely on them.
class ValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    zelto_open_vec2(L);
    zelto_open_rect(L);
    zelto_open_colors(L);
  }
  void TearDown() override { lua_close(L); }

  // Pushes the value of a Lua expression.
  void push(const char* expr) {
    std::string chunk = std::string("return ") + expr;
    // On failure, the chunk's error message is on top of the stack and is added to the assertion's
    // output.
    ASSERT_EQ(luaL_dostring(L, chunk.c_str()), 0) << lua_tostring(L, -1);
  }

  lua_State* L = nullptr;
};

}  // namespace

TEST_F(ValuesTest, CheckColorPacksWithTiesToEven) {
  struct Case {
    const char* expr;
    Color packed;
  } cases[] = {
      {"rgba(1, 0.5, 0, 1)", 0xFF0080FFu},       // 127.5 rounds to the even 128
      {"{r = 0, g = 0, b = 0, a = 0}", 0u},
      {"rgba(1.5 / 255, 2.5 / 255, 0, 1)", 0xFF000202u},  // 1.5 -> 2, 2.5 -> 2
      {"rgba(-1 / 255, 256 / 255, 0, 1)", 0xFF0000FFu},   // wraps, no clamping
      {"{r = '1', g = 0, b = 0, a = 1}", 0xFF0000FFu},
  };
  for (auto c : cases) {
    push(c.expr);
    // Seeded with a pattern, so a reader that returned true without writing would fail the
    // comparison.
    Color out = 0x12345678;
    EXPECT_TRUE(_check_color(L, -1, &out)) << c.expr;
    EXPECT_EQ(out, c.packed) << c.expr;
    // The reader must leave the stack as it found it: one pushed value, which the loop pops.
    EXPECT_EQ(lua_gettop(L), 1) << "stack changed";
    lua_pop(L, 1);
  }
}

TEST_F(ValuesTest, ReadersFailWithoutTouchingOutOrStack) {
  push("{x = 1}");
  Vec2 v = {7, 8};
  // The table has no y field, so the read fails and v keeps its 7 and 8.
  EXPECT_FALSE(_check_vec2(L, 1, &v));
  EXPECT_EQ(v.x, 7);
  EXPECT_EQ(lua_gettop(L), 1);

  // A numeric string is accepted as a number, so '12' reads as 12.
  push("{x = '12', y = -3}");
  EXPECT_TRUE(_check_vec2(L, -1, &v));
  EXPECT_EQ(v.x, 12);
  EXPECT_EQ(v.y, -3);

  RectF r = {1, 2, 3, 4};
  push("{l = 0, t = 0, r = 'wide', b = 1}");
  EXPECT_FALSE(_check_rect(L, -1, &r));
  EXPECT_EQ(r.right, 3);
  // A plain number is neither a rect nor a color.
  push("42");
  EXPECT_FALSE(_check_rect(L, -1, &r));
  Color c = 5;
  EXPECT_FALSE(_check_color(L, -1, &c));
  EXPECT_EQ(c, 5u);
  // Four values were pushed and none popped: every failed read left the stack as it was.
  EXPECT_EQ(lua_gettop(L), 4);
}

TEST_F(ValuesTest, PushRectCarriesMetatable) {
  // A rect that goes through _push_rect reads back and prints through its __tostring, so it must
  // carry the rect metatable.
  _push_rect(L, {1.5f, 2, 3, 4});
  RectF r;
  ASSERT_TRUE(_check_rect(L, -1, &r));
  EXPECT_EQ(r.left, 1.5f);
  lua_getglobal(L, "tostring");
  lua_pushvalue(L, -2);
  lua_call(L, 1, 1);
  EXPECT_STREQ(lua_tostring(L, -1), "rect(1.5, 2, 3, 4)");
}
