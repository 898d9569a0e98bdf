/*
 * Unit tests for the library's 2D vector, rectangle, triangle, segment, circle, colour and scalar
 * helpers, each checked against values worked out by hand. Two local helpers compare results:
 * vectors within a tolerance and rectangles field by field. Table-driven cases print their inputs
 * when they fail. The tests also pin down edge conventions: rectangle edges count as inside,
 * touching shapes collide, triangles must be wound clockwise with y pointing down, and raycasts
 * that hit nothing return the segment's end.
 */
#include "core/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tarnix;

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// Compares component by component with EXPECT_NEAR, so float rounding from rotation, normalisation
// and lerp stays within the default 1e-4.
void expect_vec(Vec2 got, Vec2 want, float tol = 1e-4f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
}

// Exact equality is enough here because every expected rectangle is built from small integers that
// floats hold exactly.
bool same_rect(const RectF& a, const RectF& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST(Vec2Math, Arithmetic) {
  expect_vec(vec2_add(vec2(1, 2), vec2(3, 5)), {4, 7});
  expect_vec(vec2_sub(vec2(1, 2), vec2(3, 5)), {-2, -3});
  expect_vec(vec2_scale(vec2(1, -2), 3), {3, -6});
  // cos(pi/2) in float is not exactly zero, so the x result relies on expect_vec's tolerance.
  expect_vec(vec2_rotate(vec2(1, 0), pi / 2), {0, 1});  // clockwise on screen
  EXPECT_FLOAT_EQ(vec2_dot(vec2(1, 2), vec2(3, 4)), 11);
  EXPECT_FLOAT_EQ(vec2_length(vec2(3, 4)), 5);
  EXPECT_FLOAT_EQ(vec2_length_sq(vec2(3, 4)), 25);
  expect_vec(vec2_normalize(vec2(0, -7)), {0, -1});
  // A zero vector has length 0, so normalising it gives a non-finite x rather than a fallback
  // value.
  EXPECT_FALSE(std::isfinite(vec2_normalize(vec2(0, 0)).x));
  // Each component is a + t * (b - a): 0 + 0.25 * 10 = 2.5 and 10 + 0.25 * 10 = 12.5.
  expect_vec(vec2_lerp(vec2(0, 10), vec2(10, 20), 0.25f), {2.5f, 12.5f});
  // From (1,1) to (4,5) the offsets are 3 and 4, giving a length of 5.
  EXPECT_FLOAT_EQ(segment_length(segment(vec2(1, 1), vec2(4, 5))), 5);
}

TEST(RectMath, Basics) {
  RectF r = rectf(1, 2, 5, 10);
  EXPECT_FLOAT_EQ(rectf_width(&r), 4);
  EXPECT_FLOAT_EQ(rectf_height(&r), 8);
  expect_vec(rectf_center(&r), {3, 6});
  RectF z = rectf_null();
  EXPECT_TRUE(same_rect(z, {0, 0, 0, 0}));
  RectF a = rectf(0, 5, 2, 6), b = rectf(-1, 7, 1, 8);
  // The box takes the smaller left and top and the larger right and bottom: min(0,-1) = -1,
  // min(5,7) = 5, max(2,1) = 2, max(6,8) = 8.
  EXPECT_TRUE(same_rect(rectf_bbox(&a, &b), {-1, 5, 2, 8}));
}

TEST(RectMath, ContainsPointEdgesInclusive) {
  RectF r = rectf(0, 0, 10, 10);
  struct Case {
    Vec2 p;
    bool in;
  } cases[] = {{{0, 0}, true},  {{10, 10}, true},     {{5, 0}, true},
               {{10, 5}, true}, {{10.01f, 5}, false}, {{5, -0.01f}, false}};
  // The corners (0,0) and (10,10) and points on an edge count as inside, while 0.01 past an edge
  // does not.
  for (auto c : cases) EXPECT_EQ(rectf_contains_point(&r, &c.p), c.in) << c.p.x << "," << c.p.y;
}

TEST(RectMath, ContainsPointRotScale) {
  RectF r = rectf(-10, -1, 10, 1);  // a flat bar about the origin
  Vec2 above = vec2(0, 5), far_right = vec2(15, 0);
  // Unrotated, the bar spans y from -1 to 1, so (0,5) misses it; turned by pi/2, the bar stands
  // upright across y from -10 to 10 and holds the point.
  EXPECT_FALSE(rectf_contains_point_rotscale(&r, 0, 1, &above));
  EXPECT_TRUE(rectf_contains_point_rotscale(&r, pi / 2, 1, &above));
  EXPECT_FALSE(rectf_contains_point_rotscale(&r, 0, 1, &far_right));
  // Scale 2 stretches the bar to x from -20 to 20, which takes in (15,0).
  EXPECT_TRUE(rectf_contains_point_rotscale(&r, 0, 2, &far_right));
}

TEST(RectMath, CircleTests) {
  RectF r = rectf(0, 0, 10, 10);
  Vec2 corner_centre = vec2(10, 0);
  // From (10,0) the corner (0,10) is sqrt(200), about 14.14, away, which is beyond 10.5.
  EXPECT_FALSE(rectf_inside_circle(&r, &corner_centre, 10.5f)) << "corner (0,10) lies outside";
  Vec2 middle = vec2(5, 5);
  // From the middle, every corner is sqrt(50), about 7.07, away, which is under 7.1.
  EXPECT_TRUE(rectf_inside_circle(&r, &middle, 7.1f));
  // With the radius equal to the corner distance, the result is false, so a corner lying on the
  // circle does not count as inside.
  EXPECT_FALSE(rectf_inside_circle(&r, &middle, std::sqrt(50.0f))) << "corners on the circle";

  struct Case {
    Vec2 c;
    float radius;
    bool hit;
  } cases[] = {{{15, 5}, 5, true},    {{15, 5}, 4.99f, false}, {{5, 5}, 0.1f, true},
               {{13, 14}, 5, true},   {{13, 14}, 4.9f, false}, {{-3, -4}, 5, true}};
  // Touching counts as a hit: (15,5) is exactly 5 from the right edge, and (13,14) and (-3,-4) are
  // each 5 from the nearest corner (3-4-5 triangles); shrinking the radius below that distance
  // misses.
  for (auto c : cases)
    EXPECT_EQ(rectf_circle_collision(&r, &c.c, c.radius), c.hit) << c.c.x << "," << c.c.y;
}

TEST(RectMath, RectCollisionTouchingCounts) {
  RectF a = rectf(0, 0, 10, 10);
  struct Case {
    RectF b;
    bool hit;
  } cases[] = {{{10, 0, 20, 10}, true},  {{10, 10, 20, 20}, true}, {{10.1f, 0, 20, 10}, false},
               {{2, 2, 3, 3}, true},     {{-5, -5, 20, 20}, true}, {{20, 20, 11, 11}, false},
               {{20, 12, 5, 5}, true},   {{0, 11, 10, 12}, false}};
  // Edge contact and corner-only contact both collide, while a 0.1 gap or a 1-unit gap below does
  // not; containment in either direction collides.
  for (auto c : cases) {
    EXPECT_EQ(rectf_rectf_collision(&a, &c.b), c.hit) << c.b.left << "," << c.b.top;
    // Swapping the arguments must give the same answer for every case.
    EXPECT_EQ(rectf_rectf_collision(&c.b, &a), c.hit) << "symmetric";
  }
}

TEST(RectMath, Raycast) {
  RectF r = rectf(0, 0, 10, 10);
  struct Case {
    Vec2 start, end, hit;
  } cases[] = {
      {{-5, 5}, {5, 5}, {0, 5}},     // enters through the left edge
      {{5, 5}, {20, 5}, {5, 5}},     // starts inside
      {{-5, 5}, {-1, 5}, {-1, 5}},   // stops short: end
      {{-5, 5}, {0, 5}, {0, 5}},     // reaches the edge exactly at end: end
      {{12, -5}, {12, 20}, {12, 20}},  // vertical, outside the x slab
      {{0, -5}, {0, 20}, {0, 0}},    // vertical along the left edge
      {{5, 20}, {5, -20}, {5, 10}},  // upwards through the bottom
      {{-5, -5}, {15, 15}, {0, 0}},  // diagonal into the corner
      {{-5, 20}, {20, 20}, {20, 20}},  // horizontal, below
      {{3, 3}, {3, 3}, {3, 3}},      // zero length: end
  };
  // The result is the first boundary point along start to end, or start itself when start is
  // inside, or end when the segment never reaches the rectangle.
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << c.start.x << "," << c.start.y << " -> " << c.end.x << ","
                                    << c.end.y);
    expect_vec(rectf_raycast(&r, &c.start, &c.end), c.hit);
  }
}

TEST(RectMath, Cut) {
  RectF r = rectf(0, 0, 10, 10), out[4];
  RectF apart = rectf(20, 20, 30, 30);
  // The cut removes the second rectangle from the first, writing the pieces to out and returning
  // how many there are; with no overlap, the one piece is the original.
  ASSERT_EQ(rectf_cut(&r, &apart, out), 1u);
  EXPECT_TRUE(same_rect(out[0], r));

  RectF covering = rectf(-1, -1, 11, 11);
  // A covering rectangle leaves nothing.
  EXPECT_EQ(rectf_cut(&r, &covering, out), 0u);

  RectF hole = rectf(2, 3, 6, 7);
  // The pieces come in the order left, top, bottom, right: the left and right strips run the full
  // height, while the top and bottom pieces span only the hole's x range, 2 to 6.
  ASSERT_EQ(rectf_cut(&r, &hole, out), 4u);
  EXPECT_TRUE(same_rect(out[0], {0, 0, 2, 10}));
  EXPECT_TRUE(same_rect(out[1], {2, 0, 6, 3}));
  EXPECT_TRUE(same_rect(out[2], {2, 7, 6, 10}));
  EXPECT_TRUE(same_rect(out[3], {6, 0, 10, 10}));

  RectF right_half = rectf(5, -5, 15, 15);
  // Only the left strip survives; the empty top, bottom and right pieces are not counted.
  ASSERT_EQ(rectf_cut(&r, &right_half, out), 1u);
  EXPECT_TRUE(same_rect(out[0], {0, 0, 5, 10}));
}

TEST(TriangleMath, ContainsPointNeedsClockwiseOrder) {
  Triangle cw = {{0, 0}, {10, 0}, {0, 10}};  // clockwise on screen (y down)
  Triangle ccw = {{0, 0}, {0, 10}, {10, 0}};
  Vec2 inside = vec2(2, 2), edge = vec2(5, 0), vertex = vec2(10, 0), outside = vec2(8, 8);
  // Interior, edge and vertex points all count as inside a clockwise triangle.
  EXPECT_TRUE(tri_contains_point(&cw, &inside));
  EXPECT_TRUE(tri_contains_point(&cw, &edge));
  EXPECT_TRUE(tri_contains_point(&cw, &vertex));
  EXPECT_FALSE(tri_contains_point(&cw, &outside));
  // The same triangle wound the other way rejects even an interior point.
  EXPECT_FALSE(tri_contains_point(&ccw, &inside));
}

TEST(TriangleMath, RectCollisionNeedsAVertexInside) {
  Triangle t = {{0, 0}, {10, 0}, {0, 10}};
  RectF holds_vertex = rectf(9, -1, 12, 1);
  RectF corner_in_tri = rectf(1, 1, 20, 20);
  RectF crossing_only = rectf(-1, 4, 20, 5);  // edges cross, no vertex inside the other
  RectF apart = rectf(8, 8, 9, 9);
  // A hit needs a vertex of one shape inside the other: (10,0) lies in the first rectangle, and
  // the corner (1,1) lies in the triangle.
  EXPECT_TRUE(tri_rectf_collision(&t, &holds_vertex));
  EXPECT_TRUE(tri_rectf_collision(&t, &corner_in_tri));
  EXPECT_FALSE(tri_rectf_collision(&t, &crossing_only));
  // (8,8) lies beyond the hypotenuse x + y = 10, since 16 > 10.
  EXPECT_FALSE(tri_rectf_collision(&t, &apart));
}

TEST(SegmentMath, Intersect) {
  Vec2 p;
  // The square's diagonals cross at (5,5), which is written through p.
  EXPECT_TRUE(segment_intersect({{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}, &p));
  expect_vec(p, {5, 5});
  EXPECT_TRUE(segment_intersect({{0, 0}, {4, 0}}, {{4, 0}, {4, 9}}, &p)) << "shared endpoint";
  expect_vec(p, {4, 0});
  // Overlapping collinear segments report no intersection.
  EXPECT_FALSE(segment_intersect({{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}, &p)) << "collinear";
  EXPECT_FALSE(segment_intersect({{0, 0}, {10, 0}}, {{0, 1}, {10, 1}}, nullptr)) << "parallel";
  // A gap of 1 from the segment end misses, while the next case's gap of 0.0005 still hits.
  EXPECT_FALSE(segment_intersect({{0, 0}, {4, 0}}, {{5, -1}, {5, 1}}, nullptr)) << "short";
  EXPECT_TRUE(segment_intersect({{0, 0}, {4, 0}}, {{4.0005f, -1}, {4.0005f, 1}}, nullptr))
      << "within the 0.001 tolerance";
  EXPECT_TRUE(segment_intersect({{2, -3}, {2, 3}}, {{-1, 0}, {9, 0}}, nullptr)) << "vertical";
}

TEST(CircleMath, Raycast) {
  Vec2 c = vec2(0, 0);
  struct Case {
    Vec2 start, end, hit;
  } cases[] = {
      {{-10, 0}, {10, 0}, {-2, 0}},   // enters the left side
      {{1, 0}, {10, 0}, {1, 0}},      // starts inside
      {{-10, 0}, {-5, 0}, {-5, 0}},   // stops short
      {{5, 0}, {10, 0}, {10, 0}},     // moving away
      {{-10, 5}, {10, 5}, {10, 5}},   // misses
  };
  // The circle has centre (0,0) and radius 2, so a ray along y = 0 enters at (-2,0); a start
  // inside returns the start, and short, receding or missing rays return their end.
  for (auto k : cases) expect_vec(circle_raycast(&c, 2, &k.start, &k.end), k.hit);
}

TEST(CircleMath, MovingCircles) {
  // The arguments are position, radius and velocity for each circle; the result is 0 when they
  // already overlap and -1 when they do not touch within one full velocity step.
  EXPECT_EQ(circle_circle_test({0, 0}, 1, {5, 0}, {1, 0}, 1, {-9, 3}), 0.0f) << "overlapping";
  EXPECT_EQ(circle_circle_test({0, 0}, 1, {-1, 0}, {5, 0}, 1, {1, 0}), -1.0f) << "moving apart";
  EXPECT_EQ(circle_circle_test({0, 0}, 1, {0, 0}, {5, 0}, 1, {0, 0}), -1.0f) << "at rest";
  // The surfaces are 5 - 2 = 3 apart and close at 6 per step, so they touch at t = 0.5.
  EXPECT_NEAR(circle_circle_test({0, 0}, 1, {0, 0}, {5, 0}, 1, {-6, 0}), 0.5f, 1e-6f);
  // At speed 2, closing the 3-unit gap needs t = 1.5, which is past the step.
  EXPECT_EQ(circle_circle_test({0, 0}, 1, {0, 0}, {5, 0}, 1, {-2, 0}), -1.0f) << "too slow";
  EXPECT_EQ(circle_circle_test({0, 0}, 1, {0, 0}, {5, 5}, 1, {-6, 0}), -1.0f) << "passes by";
}

TEST(ColorMath, LerpInIntegerSteps) {
  // Per channel: 0 + floor(255 * 127 / 256) = floor(126.5) = 126 = 0x7E.
  EXPECT_EQ(color_lerp(0x00000000, 0xFFFFFFFF, 0.5f), 0x7E7E7E7Eu);  // i = 127: 126
  EXPECT_EQ(color_lerp(0x11223344, 0xAABBCCDD, 0.0f), 0x11223344u);
  // A t below 0 clamps to the first colour.
  EXPECT_EQ(color_lerp(0x11223344, 0xAABBCCDD, -2.0f), 0x11223344u);
  EXPECT_EQ(color_lerp(0x11223344, 0xAABBCCDD, 1.0f), 0xAABBCCDDu);
  // t = 0.999: i = 254; each channel c1 + floor((c2 - c1) * 254 / 256), also downwards.
  Color c1 = 0x00FF10F0, c2 = 0xFF00F010;
  Color want = 0;
  // Builds the expected colour from the four 8-bit channels at shifts 0, 8, 16 and 24; floor
  // rounds the falling channels towards minus infinity.
  for (int s = 0; s < 32; s += 8) {
    int a = c1 >> s & 0xFF, b = c2 >> s & 0xFF;
    int ch = a + static_cast<int>(std::floor((b - a) * 254 / 256.0));
    want |= static_cast<Color>(ch) << s;
  }
  EXPECT_EQ(color_lerp(c1, c2, 0.999f), want);
  EXPECT_EQ(color_lerp(0xFF, 0x00, 0.5f) & 0xFF, 0x80u) << "255 + floor(-126.5)";
}

TEST(ScalarMath, Helpers) {
  // lerp does not clamp t: 2 + 1.5 * (4 - 2) = 5.
  EXPECT_FLOAT_EQ(lerp(2, 4, 1.5f), 5);
  EXPECT_FLOAT_EQ(smoothstep(0, 10, 0.5f), 5);
  // The curve is t * t * (3 - 2t): at t = 0.25, that is 0.0625 * 2.5, scaled by 10.
  EXPECT_FLOAT_EQ(smoothstep(0, 10, 0.25f), 10 * 0.0625f * 2.5f);
  EXPECT_FLOAT_EQ(normalize(15, 10, 20), 0.5f);
  EXPECT_EQ(clamp(0, 1, 2), 1);
  EXPECT_EQ(clamp(0, 1, -1), 0);
  EXPECT_EQ(clamp(0, 1, 0.25f), 0.25f);
  // The arguments are min, max, value, and when min exceeds max the result is min.
  EXPECT_EQ(clamp(5, 1, 3), 5) << "min above max gives min";
  // The pair bounds feql's tolerance: a difference of 0.000009 is equal, 0.00002 is not.
  EXPECT_TRUE(feql(1.0f, 1.000009f));
  EXPECT_FALSE(feql(1.0f, 1.00002f));
  struct Case {
    uint32_t n;
    bool pow2;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {64, true}, {96, false},
               {0x80000000u, true}, {0xFFFFFFFFu, false}};
  // Zero is not a power of two, while the top bit alone, 0x80000000, is.
  for (auto c : cases) EXPECT_EQ(is_pow2(c.n), c.pow2) << c.n;
}
