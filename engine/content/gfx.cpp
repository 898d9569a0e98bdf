// Drawing helpers above the draw queue and image operations on caller-owned
// pixel arrays. The image operations keep no state: any thread may run them
// on an image no other thread touches.
#include "content/gfx.hpp"

#include <algorithm>
#include <cmath>

#include "core/file.hpp"
#include "core/mem.hpp"
#include "platform/video.hpp"

extern "C" {
#include <stb/stb_image_write.h>
}

namespace tarnix {

namespace {

// The seven weights sum to 42, the divisor, so a flat area keeps its colour; a channel's weighted
// sum is at most 42 × 255 = 10710, far inside uint32_t.
constexpr uint32_t gaussian_width = 7;
constexpr uint32_t gaussian_kernel[gaussian_width] = {2, 4, 8, 14, 8, 4, 2};
constexpr int32_t gaussian_shifts[gaussian_width] = {-3, -2, -1, 0, 1, 2, 3};
constexpr uint32_t gaussian_div = 42;

void line(uint32_t layer, Vec2 a, Vec2 b, Color color) { video_draw_line(layer, &a, &b, color); }

// The four corners of r clockwise from the top left.
void rect_corners(const RectF* r, Vec2 out[4]) {
  out[0] = {r->left, r->top};
  out[1] = {r->right, r->top};
  out[2] = {r->right, r->bottom};
  out[3] = {r->left, r->bottom};
}

// Byte k of c, with k = 0 the lowest byte and 3 the highest.
uint32_t channel(Color c, uint32_t k) { return (c >> (8 * k)) & 0xFFu; }

// One 7-tap kernel sample at (x, y), along x (dx = 1) or y (dy = 1).
Color kernel_sample(const Color* image, uint32_t w, uint32_t h, int32_t x, int32_t y, int32_t dx,
                    int32_t dy) {
  // One running sum per channel; each is divided and truncated separately, then packed back into
  // the same byte it came from.
  uint32_t sums[4] = {};
  for (uint32_t k = 0; k < gaussian_width; k++) {
    int32_t shift = gaussian_shifts[k];
    // Sampling through gfx_sample_img clamps taps that fall off the image, so edge pixels are
    // counted several times rather than reading outside the array.
    Color c = gfx_sample_img(image, w, h, x + shift * dx, y + shift * dy);
    for (uint32_t ch = 0; ch < 4; ch++) sums[ch] += gaussian_kernel[k] * channel(c, ch);
  }
  Color out = 0;
  for (uint32_t ch = 0; ch < 4; ch++) out |= (sums[ch] / gaussian_div) << (8 * ch);
  return out;
}

}  // namespace

// --- outline primitives ---

void gfx_draw_point(uint32_t layer, const Vec2* p, Color color) {
  line(layer, {p->x - 5.0f, p->y - 5.0f}, {p->x + 5.0f, p->y + 5.0f}, color);
  line(layer, {p->x + 5.0f, p->y - 5.0f}, {p->x - 5.0f, p->y + 5.0f}, color);
}

void gfx_draw_rect(uint32_t layer, const RectF* rect, Color color) {
  Vec2 c[4];
  rect_corners(rect, c);
  gfx_draw_poly(layer, c, 4, color);
}

void gfx_draw_rect_rotscale(uint32_t layer, const RectF* rect, float rotation, float scale,
                            Color color) {
  Vec2 c[4];
  rect_corners(rect, c);
  Vec2 centre = {(rect->left + rect->right) * 0.5f, (rect->top + rect->bottom) * 0.5f};
  // Each corner is taken relative to the centre, rotated, scaled and moved back; the scale is
  // uniform, so rotating before scaling gives the same points.
  for (Vec2& p : c) p = vec2_add(centre, vec2_scale(vec2_rotate(vec2_sub(p, centre), rotation), scale));
  gfx_draw_poly(layer, c, 4, color);
}

void gfx_draw_poly(uint32_t layer, const Vec2* points, uint32_t count, Color color) {
  if (count == 0) return;
  // Joins consecutive points; the line after the loop closes the outline, and with count 1 it is a
  // zero-length line from the point to itself.
  for (uint32_t i = 0; i + 1 < count; i++) line(layer, points[i], points[i + 1], color);
  line(layer, points[count - 1], points[0], color);
}

void gfx_draw_tri(uint32_t layer, const Triangle* tri, Color color) {
  const Vec2 points[3] = {tri->p1, tri->p2, tri->p3};
  gfx_draw_poly(layer, points, 3, color);
}

void gfx_draw_circle_ex(uint32_t layer, const Vec2* centre, float radius, Color color,
                        uint32_t segments) {
  for (uint32_t i = 0; i < segments; i++) {
    // Segment i spans angles i/segments × 2π to (i+1)/segments × 2π; with segments 4 the starts
    // are 0, π/2, π and 3π/2, and the last end lands back on the first start.
    auto a = static_cast<float>(static_cast<long double>(i) / segments * 3.141592653L * 2);
    auto b = static_cast<float>(a + 6.283185306L / segments);
    line(layer, {centre->x + radius * std::cos(a), centre->y + radius * std::sin(a)},
         {centre->x + radius * std::cos(b), centre->y + radius * std::sin(b)}, color);
  }
}

void gfx_draw_circle(uint32_t layer, const Vec2* centre, float radius, Color color) {
  gfx_draw_circle_ex(layer, centre, radius, color, 13);
}

void gfx_draw_textured_rect(TexHandle tex, uint32_t layer, const RectF* source,
                            const Vec2* centre, float rotation, float scale, Color tint) {
  RectF whole;
  // The dest size comes from the source size times scale, so at scale 1 a region draws at its
  // texture-pixel size.
  if (!source || (source->right == 0.0f && source->bottom == 0.0f)) {
    uint32_t w, h;
    tex_size(tex, &w, &h);
    whole = {0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)};
    source = &whole;
  }
  float half_w = (source->right - source->left) * scale * 0.5f;
  float half_h = (source->bottom - source->top) * scale * 0.5f;
  RectF dest = {centre->x - half_w, centre->y - half_h, centre->x + half_w, centre->y + half_h};
  video_draw_rect_rotated(tex, layer, source, &dest, rotation, tint);
}

void gfx_transform(Vec2* points, uint32_t count, const Vec2* translation, float rotation,
                   float scale) {
  // The order is scale, then rotate about the origin, then translate, so the translation is
  // neither scaled nor rotated.
  for (uint32_t i = 0; i < count; i++) points[i] = vec2_scale(points[i], scale);
  auto c = static_cast<float>(std::cos(static_cast<double>(rotation)));
  auto s = static_cast<float>(std::sin(static_cast<double>(rotation)));
  for (uint32_t i = 0; i < count; i++) {
    Vec2 p = points[i];
    points[i] = {p.x * c - p.y * s, p.x * s + p.y * c};
  }
  for (uint32_t i = 0; i < count; i++) points[i] = vec2_add(points[i], *translation);
}

// --- image operations ---

Color gfx_sample_img(const Color* image, uint32_t width, uint32_t height, int32_t x, int32_t y) {
  // Coordinates are clamped to 0 and size - 1: x = -3 reads column 0, and x = width + 2 reads the
  // last column.
  int64_t cx = std::min<int64_t>(std::max<int32_t>(x, 0), int64_t{width} - 1);
  int64_t cy = std::min<int64_t>(std::max<int32_t>(y, 0), int64_t{height} - 1);
  return image[cy * width + cx];
}

void gfx_blur(Color* image, uint32_t width, uint32_t height) {
  auto* scratch = static_cast<Color*>(MEM_ALLOC(sizeof(Color) * width * height));
  // The horizontal pass writes to scratch, not in place, so each sample reads unblurred
  // neighbours; the vertical pass then reads scratch and writes the result back into image.
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++)
      scratch[y * width + x] = kernel_sample(image, width, height, static_cast<int32_t>(x),
                                             static_cast<int32_t>(y), 1, 0);
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++)
      image[y * width + x] = kernel_sample(scratch, width, height, static_cast<int32_t>(x),
                                           static_cast<int32_t>(y), 0, 1);
  mem_free(scratch);
}

Color gfx_blend(Color dst, Color src) {
  // The high byte of src is its alpha; with a = 128, a src channel of 255 over a dst channel of 0
  // gives 128 × 255 / 255 = 128, while a = 255 gives src and a = 0 gives dst.
  uint32_t a = channel(src, 3);
  Color out = dst & 0xFF000000u;
  for (uint32_t ch = 0; ch < 3; ch++)
    out |= ((channel(src, ch) * a + channel(dst, ch) * (255 - a)) / 255) << (8 * ch);
  return out;
}

Color* gfx_downscale(const Color* image, uint32_t width, uint32_t height) {
  // Halving truncates: a 5 × 3 image gives 2 × 1, read from columns 0-3 and rows 0-1 only.
  uint32_t w = width / 2, h = height / 2;
  auto* out = static_cast<Color*>(MEM_ALLOC(sizeof(Color) * w * h));
  for (uint32_t j = 0; j < h; j++)
    for (uint32_t i = 0; i < w; i++) {
      const Color* top = image + size_t{2 * j} * width + 2 * i;
      const Color* bottom = top + width;
      Color c = 0;
      for (uint32_t ch = 0; ch < 4; ch++) {
        uint32_t sum = channel(top[0], ch) + channel(top[1], ch) + channel(bottom[0], ch) +
                       channel(bottom[1], ch);
        // The sum of four bytes is at most 1020; shifting by 2 takes the mean rounded down.
        c |= (sum >> 2) << (8 * ch);
      }
      out[j * w + i] = c;
    }
  return out;
}

void gfx_blit_ex(Color* dst, uint32_t dst_width, uint32_t dst_height, const Color* src,
                 uint32_t src_width, uint32_t src_height, int32_t x, int32_t y, uint32_t u,
                 uint32_t v) {
  if (src_width == 0 || src_height == 0) return;
  // The destination rect is the placed source clipped to dst; x = -2 with a 10-wide source gives
  // columns 0 to 7.
  int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  int64_t right = std::min<int64_t>(int64_t{x} + src_width, dst_width);
  int64_t bottom = std::min<int64_t>(int64_t{y} + src_height, dst_height);
  // Reduced modulo the source size first, the offsets wrap correctly whatever
  // the source size (unsigned wrap-around alone only suits powers of two).
  uint64_t first_x =
      (uint64_t{src_width} - u % src_width + static_cast<uint64_t>(left - x)) % src_width;
  // A worked case: src_width 4, u 1, x -2 gives left - x = 2 and first_x = (4 - 1 + 2) % 4 = 1, so
  // dst column 0 shows source column 1.
  uint64_t first_y =
      (uint64_t{src_height} - v % src_height + static_cast<uint64_t>(top - y)) % src_height;
  for (int64_t row = top; row < bottom; row++) {
    // Each row and column steps one source pixel from the first, wrapping with the modulo so the
    // source tiles.
    auto sy = static_cast<size_t>((first_y + uint64_t(row - top)) % src_height);
    for (int64_t col = left; col < right; col++) {
      auto sx = static_cast<size_t>((first_x + uint64_t(col - left)) % src_width);
      Color& d = dst[row * dst_width + col];
      // The blend runs on byte-swapped pixels, so the byte it takes as alpha is the lowest byte of
      // the stored pixel; the result is swapped back before it is stored.
      d = endian_swap4(gfx_blend(endian_swap4(d), endian_swap4(src[sy * src_width + sx])));
    }
  }
}

void gfx_blit(Color* dst, uint32_t dst_width, uint32_t dst_height, const Color* src,
              uint32_t src_width, uint32_t src_height, int32_t x, int32_t y) {
  gfx_blit_ex(dst, dst_width, dst_height, src, src_width, src_height, x, y, 0, 0);
}

void gfx_fill(Color* image, uint32_t width, uint32_t height, Color color, uint32_t left,
              uint32_t top, uint32_t right, uint32_t bottom) {
  // Clipped to the image: the parts outside it are not drawn.
  right = std::min(right, width);
  // With top at or past the clipped bottom, the row loop does not run, so nothing is written.
  bottom = std::min(bottom, height);
  if (left >= right) return;
  for (uint32_t y = top; y < bottom; y++)
    std::fill(image + size_t{y} * width + left, image + size_t{y} * width + right, color);
}

int gfx_save_tga(const char* path, const Color* image, uint32_t width, uint32_t height) {
  // stb writes run-length encoded TGA unless told otherwise, through a
  // process-wide flag: set it once, race-free, before the first write.
  static const bool uncompressed = (stbi_write_tga_with_rle = 0, true);
  (void)uncompressed;
  // Four components per pixel are written straight from the Color array; stb returns 0 when the
  // write fails.
  return stbi_write_tga(path, static_cast<int>(width), static_cast<int>(height), 4, image);
}

}  // namespace tarnix
