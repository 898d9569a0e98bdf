// 2D value types and the pure functions over them: vectors, rectangles,
// segments, triangles, circles (centre + radius), packed colours and scalar
// helpers. y grows downwards, so top is the smaller y.
#pragma once

#include <cstdint>

namespace tarnix {

struct Vec2 {
  float x, y;
};

struct RectF {
  float left, top, right, bottom;
};

struct Segment {
  Vec2 p1, p2;
};

struct Triangle {
  Vec2 p1, p2, p3;
};

// Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
using Color = uint32_t;

// --- vectors ---
// The one-liners are inline: collision searches and the draw queue call
// them in their innermost loops.
inline Vec2 vec2(float x, float y) { return {x, y}; }
inline Vec2 vec2_add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 vec2_sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 vec2_scale(Vec2 v, float s) { return {v.x * s, v.y * s}; }
Vec2 vec2_rotate(Vec2 v, float angle);
inline float vec2_dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
float vec2_length(Vec2 v);
inline float vec2_length_sq(Vec2 v) { return v.x * v.x + v.y * v.y; }
Vec2 vec2_normalize(Vec2 v);
Vec2 vec2_lerp(Vec2 a, Vec2 b, float t);

// --- rectangles and segments ---
RectF rectf(float left, float top, float right, float bottom);
RectF rectf_null();
float rectf_width(const RectF* r);
float rectf_height(const RectF* r);
Vec2 rectf_center(const RectF* r);
Segment segment(Vec2 p1, Vec2 p2);
float segment_length(Segment s);

// --- tests and casts ---
bool rectf_contains_point(const RectF* r, const Vec2* p);
bool rectf_contains_point_rotscale(const RectF* r, float rotation, float scale, const Vec2* p);
bool rectf_inside_circle(const RectF* r, const Vec2* centre, float radius);
bool rectf_circle_collision(const RectF* r, const Vec2* centre, float radius);
bool rectf_rectf_collision(const RectF* a, const RectF* b);
Vec2 rectf_raycast(const RectF* r, const Vec2* start, const Vec2* end);
uint32_t rectf_cut(const RectF* r, const RectF* cutter, RectF out[4]);
RectF rectf_bbox(const RectF* a, const RectF* b);
bool tri_contains_point(const Triangle* t, const Vec2* p);
bool tri_rectf_collision(const Triangle* t, const RectF* r);
bool segment_intersect(Segment s1, Segment s2, Vec2* out);
Vec2 circle_raycast(const Vec2* centre, float radius, const Vec2* start, const Vec2* end);
float circle_circle_test(Vec2 c1, float r1, Vec2 move1, Vec2 c2, float r2, Vec2 move2);

// --- colour ---
Color color_lerp(Color c1, Color c2, float t);

// --- scalars ---
float lerp(float a, float b, float t);
float smoothstep(float a, float b, float t);
float normalize(float value, float min, float max);
float clamp(float min, float max, float value);  // bounds first
bool feql(float a, float b);
bool is_pow2(uint32_t n);

}  // namespace tarnix
