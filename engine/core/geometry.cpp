// Geometry and colour maths: pure functions, no state, no allocation.
#include "core/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnix {

namespace {

// Z component of the 3D cross product. It is positive when v turns counterclockwise from u in y-up
// axes, so (1,0) × (0,1) = 1.
float cross(Vec2 u, Vec2 v) { return u.x * v.y - u.y * v.x; }

// Inclusive range test with a and b in either order, widened by eps on both sides.
bool within(float v, float a, float b, float eps) {
  return v >= std::min(a, b) - eps && v <= std::max(a, b) + eps;
}

// Whether the closed intervals [a0, a1] and [b0, b1], each in any order, meet.
bool intervals_overlap(float a0, float a1, float b0, float b1) {
  float amin = std::min(a0, a1), amax = std::max(a0, a1);
  float bmin = std::min(b0, b1), bmax = std::max(b0, b1);
  // The intervals meet when either one's lower end lies inside the other. Touching ends count, so
  // [0,1] and [1,2] meet.
  return (amin <= bmin && bmin <= amax) || (bmin <= amin && amin <= bmax);
}

}  // namespace

// --- vectors ---

Vec2 vec2_rotate(Vec2 v, float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  return {v.x * c - v.y * s, v.x * s + v.y * c};
}

float vec2_length(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
Vec2 vec2_normalize(Vec2 v) { return vec2_scale(v, 1.0f / vec2_length(v)); }

Vec2 vec2_lerp(Vec2 a, Vec2 b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

// --- rectangles and segments ---

RectF rectf(float left, float top, float right, float bottom) {
  return {left, top, right, bottom};
}
RectF rectf_null() { return {0.0f, 0.0f, 0.0f, 0.0f}; }
float rectf_width(const RectF* r) { return r->right - r->left; }
float rectf_height(const RectF* r) { return r->bottom - r->top; }

Vec2 rectf_center(const RectF* r) {
  return {(r->left + r->right) * 0.5f, (r->top + r->bottom) * 0.5f};
}

Segment segment(Vec2 p1, Vec2 p2) { return {p1, p2}; }
float segment_length(Segment s) { return vec2_length(vec2_sub(s.p1, s.p2)); }

// --- tests and casts ---

bool rectf_contains_point(const RectF* r, const Vec2* p) {
  return r->left <= p->x && p->x <= r->right && r->top <= p->y && p->y <= r->bottom;
}

// Maps the point into the rectangle's unrotated, unscaled frame about its centre, then tests it.
// With scale 2, centre + (10, 0) is tested as centre + (5, 0).
bool rectf_contains_point_rotscale(const RectF* r, float rotation, float scale, const Vec2* p) {
  Vec2 c = rectf_center(r);
  Vec2 d = vec2_rotate(vec2_sub(*p, c), -rotation);
  Vec2 q = vec2_add(c, vec2_scale(d, 1.0f / scale));
  return rectf_contains_point(r, &q);
}

bool rectf_inside_circle(const RectF* r, const Vec2* centre, float radius) {
  // Squared distances avoid square roots. The test is strict, so a corner exactly on the circle
  // counts as outside. All four corners inside means the whole rectangle is inside, since a disc
  // is convex.
  float rr = radius * radius;
  const Vec2 corners[4] = {
      {r->left, r->top}, {r->right, r->top}, {r->right, r->bottom}, {r->left, r->bottom}};
  for (Vec2 corner : corners)
    if (!(vec2_length_sq(vec2_sub(corner, *centre)) < rr)) return false;
  return true;
}

bool rectf_circle_collision(const RectF* r, const Vec2* centre, float radius) {
  // d builds the squared distance from the centre to the rectangle's nearest point, and is zero
  // when the centre is inside. For rectangle 0..10, centre (13, 14) and radius 5, d is 9 + 16 =
  // 25: the shapes touch, and touching counts.
  float d = 0.0f;
  if (r->left > centre->x) d += (r->left - centre->x) * (r->left - centre->x);
  if (centre->x > r->right) d += (centre->x - r->right) * (centre->x - r->right);
  if (r->top > centre->y) d += (r->top - centre->y) * (r->top - centre->y);
  if (centre->y > r->bottom) d += (centre->y - r->bottom) * (centre->y - r->bottom);
  return radius * radius >= d;
}

bool rectf_rectf_collision(const RectF* a, const RectF* b) {
  return intervals_overlap(a->left, a->right, b->left, b->right) &&
         intervals_overlap(a->top, a->bottom, b->top, b->bottom);
}

Vec2 rectf_raycast(const RectF* r, const Vec2* start, const Vec2* end) {
  constexpr float flat = 0.0001f;
  constexpr float far = std::numeric_limits<float>::max();
  // Slab method: t is the distance along the unit direction from start, and tmin/tmax bound where
  // the ray is inside both slabs. A start inside the rectangle gives tmin 0, so start is returned.
  Vec2 d = vec2_normalize(vec2_sub(*end, *start));
  float tmin, tmax;

  // x slab
  if (std::fabs(d.x) < flat) {
    // A ray nearly parallel to the x slab can only hit if it starts between the left and right
    // sides.
    if (start->x < r->left || start->x > r->right) return *end;
    tmin = 0.0f;
    tmax = far;
  } else {
    float inv = 1.0f / d.x;
    float t1 = (r->left - start->x) * inv;
    float t2 = (r->right - start->x) * inv;
    if (t1 > t2) std::swap(t1, t2);
    tmin = t1 > 0.0f ? t1 : 0.0f;
    tmax = std::min(t2, far);
    if (tmin > tmax) return *end;
  }

  // y slab
  if (std::fabs(d.y) < flat) {
    if (start->y < r->top || start->y > r->bottom) return *end;
  } else {
    float t1 = (r->top - start->y) / d.y;
    float t2 = (r->bottom - start->y) / d.y;
    if (t1 > t2) std::swap(t1, t2);
    tmin = std::max(tmin, t1);
    tmax = std::min(tmax, t2);
    if (tmin > tmax) return *end;
  }

  // Squared comparison with the segment's length: an entry beyond end counts as a miss, and end is
  // returned.
  if (tmin * tmin >= vec2_length_sq(vec2_sub(*end, *start))) return *end;
  return vec2_add(*start, vec2_scale(d, tmin));
}

uint32_t rectf_cut(const RectF* r, const RectF* cutter, RectF out[4]) {
  if (!rectf_rectf_collision(r, cutter)) {
    out[0] = *r;
    return 1;
  }
  // The top and bottom strips span only the x overlap, because the full-height left and right
  // strips cover the rest. For r = 0..10 square and cutter x 2..5, y 3..6, the pieces are left
  // 0..2, top 2..5 × 0..3, bottom 2..5 × 6..10 and right 5..10. A cutter covering r gives 0
  // pieces.
  float x0 = std::max(cutter->left, r->left);
  float x1 = std::min(cutter->right, r->right);
  uint32_t n = 0;
  if (cutter->left - r->left > 0.0f) out[n++] = {r->left, r->top, cutter->left, r->bottom};
  if (cutter->top - r->top > 0.0f) out[n++] = {x0, r->top, x1, cutter->top};
  if (r->bottom - cutter->bottom > 0.0f) out[n++] = {x0, cutter->bottom, x1, r->bottom};
  if (r->right - cutter->right > 0.0f) out[n++] = {cutter->right, r->top, r->right, r->bottom};
  return n;
}

RectF rectf_bbox(const RectF* a, const RectF* b) {
  return {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
          std::max(a->bottom, b->bottom)};
}

// Points on an edge count as inside. Each test wants p on the non-negative side of an edge, so the
// vertices must be ordered with cross(p2 - p1, p3 - p1) positive; the other order rejects interior
// points.
bool tri_contains_point(const Triangle* t, const Vec2* p) {
  if (cross(vec2_sub(t->p3, t->p2), vec2_sub(*p, t->p2)) < 0.0f) return false;
  if (cross(vec2_sub(t->p2, t->p1), vec2_sub(*p, t->p1)) < 0.0f) return false;
  return cross(vec2_sub(t->p1, t->p3), vec2_sub(*p, t->p3)) >= 0.0f;
}

bool tri_rectf_collision(const Triangle* t, const RectF* r) {
  // Overlap is found only through a triangle vertex inside the rectangle or a rectangle corner
  // inside the triangle.
  for (const Vec2* p : {&t->p1, &t->p2, &t->p3})
    if (rectf_contains_point(r, p)) return true;
  const Vec2 corners[4] = {
      {r->left, r->top}, {r->left, r->bottom}, {r->right, r->top}, {r->right, r->bottom}};
  for (const Vec2& corner : corners)
    if (tri_contains_point(t, &corner)) return true;
  return false;
}

bool segment_intersect(Segment s1, Segment s2, Vec2* out) {
  constexpr float eps = 0.001f;
  // Each line is written as a x + b y = c and solved by Cramer's rule. For (0,0)-(2,2) against
  // (0,2)-(2,0), det is -8 and x = y = 1.
  float a1 = s1.p2.y - s1.p1.y, b1 = s1.p1.x - s1.p2.x;
  float c1 = a1 * s1.p1.x + b1 * s1.p1.y;
  float a2 = s2.p2.y - s2.p1.y, b2 = s2.p1.x - s2.p2.x;
  float c2 = a2 * s2.p1.x + b2 * s2.p1.y;

  float det = a1 * b2 - a2 * b1;
  if (std::fabs(det) < eps) return false;  // parallel or collinear

  float x = (b2 * c1 - b1 * c2) / det;
  if (!within(x, s1.p1.x, s1.p2.x, eps) || !within(x, s2.p1.x, s2.p2.x, eps)) return false;
  float y = (a1 * c2 - a2 * c1) / det;
  if (!within(y, s1.p1.y, s1.p2.y, eps) || !within(y, s2.p1.y, s2.p2.y, eps)) return false;

  if (out) *out = {x, y};
  return true;
}

Vec2 circle_raycast(const Vec2* centre, float radius, const Vec2* start, const Vec2* end) {
  // Solves t² + 2bt + c = 0 for the nearer root. A start inside the circle clamps t to 0 and
  // returns start. A hit past end falls outside the start-end box, so end is returned.
  Vec2 d = vec2_normalize(vec2_sub(*end, *start));
  Vec2 m = vec2_sub(*start, *centre);
  float b = vec2_dot(m, d);
  float c = vec2_length_sq(m) - radius * radius;
  if (b > 0.0f && c > 0.0f) return *end;  // outside and moving away
  float disc = b * b - c;
  if (disc < 0.0f) return *end;
  float t = std::max(-b - std::sqrt(disc), 0.0f);
  Vec2 hit = vec2_add(*start, vec2_scale(d, t));
  if (within(hit.x, start->x, end->x, 0.0f) && within(hit.y, start->y, end->y, 0.0f)) return hit;
  return *end;
}

float circle_circle_test(Vec2 c1, float r1, Vec2 move1, Vec2 c2, float r2, Vec2 move2) {
  // Solves |s + t w|² = (r1 + r2)² for the first contact, with t as a fraction of the moves. For
  // c1 (0,0), r1 1, standing still, and c2 (10,0), r2 1, moving (-16,0): k is 96, a 256, b -160,
  // disc 1024 and t 0.5, when the centres are 2 apart.
  Vec2 s = vec2_sub(c2, c1);
  float k = vec2_length_sq(s) - (r1 + r2) * (r1 + r2);
  if (k < 0.0f) return 0.0f;  // already overlapping
  Vec2 w = vec2_sub(move2, move1);
  float a = vec2_length_sq(w);
  if (a < 0.00001f) return -1.0f;
  float b = vec2_dot(s, w);
  if (b >= 0.0f) return -1.0f;  // not approaching
  float disc = b * b - a * k;
  if (disc < 0.0f) return -1.0f;
  float t = (-b - std::sqrt(disc)) / a;
  return t <= 1.0f ? t : -1.0f;
}

// --- colour ---

Color color_lerp(Color c1, Color c2, float t) {
  if (t <= 0.0f) return c1;
  if (t >= 1.0f) return c2;
  // t is quantised to i = floor(255 t), in 0..254. Going from 0 to 255 at t 0.5 gives 126; going
  // from 255 to 0 gives 255 - 127 = 128.
  int32_t i = static_cast<int32_t>(t * 255.0f);
  Color out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    int32_t a = static_cast<int32_t>(c1 >> shift & 0xFF);
    int32_t b = static_cast<int32_t>(c2 >> shift & 0xFF);
    // Floor division keeps the channel between a and b in both directions.
    int32_t num = (b - a) * i;
    int32_t step = num >= 0 ? num / 256 : -((-num + 255) / 256);
    out |= static_cast<Color>(a + step) << shift;
  }
  return out;
}

// --- scalars ---

float lerp(float a, float b, float t) { return a + (b - a) * t; }
// Eases t by 3t² - 2t³ before interpolating. t is not clamped.
float smoothstep(float a, float b, float t) { return a + (b - a) * (t * t * (3.0f - 2.0f * t)); }
// Inverse of lerp: min maps to 0 and max maps to 1.
float normalize(float value, float min, float max) { return (value - min) / (max - min); }
float clamp(float min, float max, float value) { return std::max(min, std::min(max, value)); }
// Absolute tolerance, so it does not scale with the size of the numbers.
bool feql(float a, float b) { return std::fabs(a - b) < 0.00001f; }

bool is_pow2(uint32_t n) {
  // Zero is refused first because the loop would never end on it. The loop strips trailing zero
  // bits, and only a power of two leaves 1; 12, for example, becomes 3.
  if (n == 0) return false;
  while ((n & 1) == 0) n >>= 1;
  return n == 1;
}

}  // namespace tarnix
