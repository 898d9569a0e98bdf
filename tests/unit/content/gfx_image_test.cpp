// The image operations of gfx on small in-memory images, and the point
// transform: pure functions, no window.
#include <gtest/gtest.h>

#include <numbers>
#include <vector>

#include "content/gfx.hpp"
#include "core/mem.hpp"
#include "test_util.hpp"

extern "C" {
#include <stb/stb_image.h>
}

using namespace tarnix;

namespace {

Color rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// An image whose pixel (x, y) holds x in red, y in green and 255 in alpha.
std::vector<Color> coordinates(uint32_t w, uint32_t h) {
  std::vector<Color> image(w * h);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) image[y * w + x] = rgba(x, y, 0, 255);
  return image;
}

}  // namespace

TEST(GfxImage, SampleClampsToTheEdge) {
  std::vector<Color> image = coordinates(4, 4);
  struct Case {
    int32_t x, y;
    Color expected;
  } cases[] = {
      {2, 1, rgba(2, 1, 0, 255)},  {-3, 7, rgba(0, 3, 0, 255)}, {10, -1, rgba(3, 0, 0, 255)},
      {-1, -1, rgba(0, 0, 0, 255)}, {4, 4, rgba(3, 3, 0, 255)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gfx_sample_img(image.data(), 4, 4, c.x, c.y), c.expected) << c.x << ", " << c.y;
}

TEST(GfxImage, BlurKeepsOneColourAndSpreadsByTheKernel) {
  std::vector<Color> flat(5 * 3, rgba(200, 17, 255, 128));
  gfx_blur(flat.data(), 5, 3);
  for (Color c : flat) EXPECT_EQ(c, rgba(200, 17, 255, 128));

  // One bright pixel in a row of 9: the weights 2 4 8 14 8 4 2 over 42, on
  // every channel; the single row repeats vertically, so that pass keeps it.
  std::vector<Color> row(9, 0);
  row[4] = rgba(210, 42, 0, 84);
  gfx_blur(row.data(), 9, 1);
  const uint32_t weights[9] = {0, 2, 4, 8, 14, 8, 4, 2, 0};
  for (uint32_t x = 0; x < 9; x++)
    EXPECT_EQ(row[x], rgba(210 * weights[x] / 42, 42 * weights[x] / 42, 0, 84 * weights[x] / 42))
        << "x = " << x;
}

TEST(GfxImage, BlendRules) {
  Color dst = rgba(10, 20, 30, 77);
  EXPECT_EQ(gfx_blend(dst, rgba(200, 100, 50, 0)), dst);
  EXPECT_EQ(gfx_blend(dst, rgba(200, 100, 50, 255)), rgba(200, 100, 50, 77));
  // (s * a + d * (255 - a)) / 255, truncated: (255 * 128 + 0) / 255 = 128.
  EXPECT_EQ(gfx_blend(rgba(0, 255, 3, 9), rgba(255, 0, 3, 128)), rgba(128, 127, 3, 9));
}

TEST(GfxImage, DownscaleAveragesBlocksAndDropsTheOddEdge) {
  const Color three[9] = {rgba(0, 4, 255, 255),   rgba(3, 8, 255, 255),   rgba(99, 99, 99, 99),
                          rgba(4, 12, 255, 0),    rgba(7, 16, 254, 255),  rgba(99, 99, 99, 99),
                          rgba(99, 99, 99, 99),   rgba(99, 99, 99, 99),   rgba(99, 99, 99, 99)};
  Color* small = gfx_downscale(three, 3, 3);
  // Sums >> 2: red 14 -> 3, green 40 -> 10, blue 1019 -> 254, alpha 765 -> 191.
  EXPECT_EQ(small[0], rgba(3, 10, 254, 191));
  mem_free(small);

  std::vector<Color> image = coordinates(4, 2);
  Color* half = gfx_downscale(image.data(), 4, 2);
  EXPECT_EQ(half[0], rgba(0, 0, 0, 255));  // (0 + 1 + 0 + 1) / 4, (0 + 0 + 1 + 1) / 4
  EXPECT_EQ(half[1], rgba(2, 0, 0, 255));  // (2 + 3 + 2 + 3) / 4
  mem_free(half);
}

TEST(GfxImage, BlitClipsWrapsAndBlends) {
  std::vector<Color> src = coordinates(4, 4);
  const Color background = rgba(1, 1, 1, 7);

  // At (-2, -2): destination (0..1, 0..1) gets source (2..3, 2..3).
  std::vector<Color> dst(8 * 8, background);
  gfx_blit(dst.data(), 8, 8, src.data(), 4, 4, -2, -2);
  for (uint32_t y = 0; y < 8; y++)
    for (uint32_t x = 0; x < 8; x++) {
      Color expected = x < 2 && y < 2 ? rgba(x + 2, y + 2, 0, 7) : background;
      EXPECT_EQ(dst[y * 8 + x], expected) << x << ", " << y;
    }

  // Past the right and bottom edges: clipped to the destination.
  dst.assign(8 * 8, background);
  gfx_blit(dst.data(), 8, 8, src.data(), 4, 4, 6, 7);
  EXPECT_EQ(dst[7 * 8 + 6], rgba(0, 0, 0, 7));
  EXPECT_EQ(dst[7 * 8 + 7], rgba(1, 0, 0, 7));
  EXPECT_EQ(dst[6 * 8 + 7], background);

  // Scrolled by (1, 3): source column (4 - 1 + j) mod 4, row (4 - 3 + k) mod 4.
  dst.assign(8 * 8, background);
  gfx_blit_ex(dst.data(), 8, 8, src.data(), 4, 4, 2, 1, 1, 3);
  for (uint32_t k = 0; k < 4; k++)
    for (uint32_t j = 0; j < 4; j++)
      EXPECT_EQ(dst[(1 + k) * 8 + 2 + j], rgba((3 + j) % 4, (1 + k) % 4, 0, 7)) << j << ", " << k;

  // A half-transparent source pixel is blended over the destination.
  const Color half_red = rgba(255, 0, 0, 128);
  dst.assign(2 * 2, rgba(0, 0, 255, 255));
  gfx_blit(dst.data(), 2, 2, &half_red, 1, 1, 1, 1);
  EXPECT_EQ(dst[3], rgba(128, 0, 127, 255));
  EXPECT_EQ(dst[0], rgba(0, 0, 255, 255));
}

TEST(GfxImage, BlitOffsetsWrapAnySourceSize) {
  // A 3 x 5 source: offsets past the source size act as their remainders, as
  // they do below it, also when the source starts left of the destination.
  std::vector<Color> src = coordinates(3, 5);
  struct Case {
    int32_t x, y;
    uint32_t u, v;
  } cases[] = {{0, 0, 4, 7}, {0, 0, 3000000001u, 4000000003u}, {-2, -1, 8, 11}, {1, 2, 0xFFFFFFFFu, 5}};
  for (const Case& c : cases) {
    std::vector<Color> wrapped(6 * 6, 0), reduced(6 * 6, 0);
    gfx_blit_ex(wrapped.data(), 6, 6, src.data(), 3, 5, c.x, c.y, c.u, c.v);
    gfx_blit_ex(reduced.data(), 6, 6, src.data(), 3, 5, c.x, c.y, c.u % 3, c.v % 5);
    EXPECT_EQ(wrapped, reduced) << c.u << ", " << c.v;
  }
  // u = 4 scrolls by one column: destination column j shows source (2 + j) mod 3
  // (blending keeps the destination's alpha).
  std::vector<Color> dst(3 * 5, rgba(0, 0, 0, 255));
  gfx_blit_ex(dst.data(), 3, 5, src.data(), 3, 5, 0, 0, 4, 0);
  for (uint32_t j = 0; j < 3; j++) EXPECT_EQ(dst[j], rgba((2 + j) % 3, 0, 0, 255)) << j;
}

TEST(GfxImage, FillIsClippedToTheImage) {
  // Each image is exactly its size on the heap, so a write outside shows
  // under AddressSanitizer.
  struct Case {
    uint32_t left, top, right, bottom;
  } cases[] = {{3, 2, 100, 100}, {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, {7, 0, 9, 2}, {1, 5, 3, 9}, {4, 3, 2, 1}};
  for (const Case& c : cases) {
    std::vector<Color> image(5 * 4, 0);
    gfx_fill(image.data(), 5, 4, 0xFFu, c.left, c.top, c.right, c.bottom);
    for (uint32_t y = 0; y < 4; y++)
      for (uint32_t x = 0; x < 5; x++) {
        bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        EXPECT_EQ(image[y * 5 + x], inside ? 0xFFu : 0u) << c.left << " " << c.top << ": " << x << ", " << y;
      }
  }
}

TEST(GfxImage, FillSetsTheHalfOpenRect) {
  std::vector<Color> image(5 * 4, 0);
  gfx_fill(image.data(), 5, 4, 0xFFu, 1, 2, 4, 4);
  for (uint32_t y = 0; y < 4; y++)
    for (uint32_t x = 0; x < 5; x++)
      EXPECT_EQ(image[y * 5 + x], (x >= 1 && x < 4 && y >= 2) ? 0xFFu : 0u) << x << ", " << y;
}

TEST(GfxImage, TgaIsUncompressedAndReadsBack) {
  test_util::TempDir dir;
  std::string path = dir.file("out.tga");
  std::vector<Color> image = coordinates(5, 3);
  image[7] = rgba(9, 8, 7, 0);  // alpha is written too
  ASSERT_NE(gfx_save_tga(path.c_str(), image.data(), 5, 3), 0);

  std::string bytes = test_util::read_file(path);
  ASSERT_GT(bytes.size(), 18u);
  EXPECT_EQ(bytes[2], 2) << "image type 2: uncompressed true-colour";
  EXPECT_EQ(bytes[16], 32) << "bits per pixel";

  int w, h, channels;
  unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(std::vector<Color>(reinterpret_cast<Color*>(pixels), reinterpret_cast<Color*>(pixels) + 15),
            image);
  stbi_image_free(pixels);

  EXPECT_EQ(gfx_save_tga(dir.file("no/such/folder.tga").c_str(), image.data(), 5, 3), 0);
}

TEST(GfxTransform, ScalesThenRotatesThenTranslates) {
  Vec2 points[2] = {{1.0f, 0.0f}, {0.0f, -3.0f}};
  const Vec2 move = {10.0f, 20.0f};
  gfx_transform(points, 2, &move, std::numbers::pi_v<float> / 2, 2.0f);
  // (1, 0) * 2 = (2, 0), turned a quarter clockwise on screen = (0, 2).
  EXPECT_NEAR(points[0].x, 10.0f, 1e-5f);
  EXPECT_NEAR(points[0].y, 22.0f, 1e-5f);
  EXPECT_NEAR(points[1].x, 16.0f, 1e-5f);
  EXPECT_NEAR(points[1].y, 20.0f, 1e-5f);
}
