// Fonts and outline primitives with a real window (run under Xvfb): the
// pool, texture paths, and where glyph quads and lines land, read back from
// screenshots of a hand-made font on a nearest-sampled white atlas.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/font.hpp"
#include "content/gfx.hpp"
#include "core/handle.hpp"
#include "platform/video.hpp"
#include "test_util.hpp"

extern "C" {
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
}

using namespace tarnix;

namespace {

constexpr Color white = 0xFFFFFFFFu;
constexpr Color red = 0xFF0000FFu;

void put16(std::string* out, int value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

// A font of line height 9 on an 8 x 8 white atlas named `atlas`:
//   "A": 2 x 4 from (0, 0), offsets (1, 2), advance 4
//   "B": 3 x 3 from (2, 0), offsets (0, 0), advance 3
//   "a": 1 x 1 from (0, 4), offsets (0, 3), advance 2 (the space advances as much)
std::string small_font(const std::string& atlas) {
  std::string out = "FONT";
  put16(&out, 9);
  put16(&out, static_cast<int>(atlas.size()));
  out += atlas;
  const int records[3][8] = {
      {'A', 0, 0, 2, 4, 1, 2, 4}, {'B', 2, 0, 3, 3, 0, 0, 3}, {'a', 0, 4, 1, 1, 0, 3, 2}};
  put16(&out, 3);
  for (const auto& r : records)
    for (int v : r) put16(&out, v);
  return out;
}

void write_atlas(const std::string& path) {
  std::vector<Color> pixels(8 * 8, white);
  stbi_write_png(path.c_str(), 8, 8, 4, pixels.data(), 8 * 4);
}

// The next presented frame's pixels, top row first.
class Frame {
 public:
  explicit Frame(const test_util::TempDir& dir) {
    std::string path = dir.file("shot.png");
    video_screenshot(path.c_str());
    video_present();
    int channels;
    unsigned char* data = stbi_load(path.c_str(), &w_, &h_, &channels, 4);
    pixels_.assign(reinterpret_cast<Color*>(data), reinterpret_cast<Color*>(data) + w_ * h_);
    stbi_image_free(data);
  }
  Color at(int x, int y) const { return pixels_[y * w_ + x] | 0xFF000000u; }
  bool lit(int x, int y) const { return at(x, y) != 0xFF000000u; }
  // Lit within one pixel of (x, y): how lines may fall.
  bool lit_near(int x, int y) const {
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++)
        if (lit(x + dx, y + dy)) return true;
    return false;
  }

 private:
  int w_ = 0, h_ = 0;
  std::vector<Color> pixels_;
};

class FontWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    video_init_exr(100, 100, 100, 100, "font test", false);
    write_atlas(dir_.file("atlas.png"));
    test_util::write_file(font_path(), small_font(atlas_name()));
  }
  void TearDown() override { video_close(); }
  std::string font_path() const { return dir_.file("small.bft"); }
  // The atlas relative to the working folder, which holds dir_: names in a
  // font file are short.
  std::string atlas_name() const { return (dir_.path().filename() / "atlas.png").string(); }

  // A fixed name (the pool's death test re-runs the test in a child), one per
  // test, since ctest runs tests side by side.
  test_util::TempDir dir_{std::string("font-") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

}  // namespace

TEST_F(FontWindowTest, MeasuresAtItsScale) {
  FontHandle f = font_load(font_path().c_str());
  FontHandle big = font_load_ex(font_path().c_str(), 2.0f);
  EXPECT_EQ(font_width(f, "AB"), 7.0f);
  EXPECT_EQ(font_width(big, "AB"), 14.0f);
  EXPECT_EQ(font_height(f), 9.0f);
  EXPECT_EQ(font_height(big), 18.0f);
  EXPECT_EQ(font_width(f, ""), 0.0f);
  EXPECT_EQ(font_width(f, "   "), 6.0f) << "three spaces advancing as far as \"a\"";
  EXPECT_EQ(font_width(f, "A\x01Z\xff"), 4.0f) << "bytes without a glyph add nothing";

  Vec2 centre = {100.0f, 50.0f};
  RectF r = font_rect_ex(big, "AB", &centre, 0.5f);  // the file's own size
  EXPECT_EQ(r.left, 96.5f);
  EXPECT_EQ(r.top, 45.5f);
  EXPECT_EQ(r.right, 103.5f);
  EXPECT_EQ(r.bottom, 54.5f);
  font_free(f);
  font_free(big);
}

TEST_F(FontWindowTest, GlyphQuadsLandOnTheirPixels) {
  FontHandle f = font_load(font_path().c_str());
  FontHandle big = font_load_ex(font_path().c_str(), 2.0f);
  Vec2 corner = {10.0f, 20.0f};
  font_draw(f, "A B", 0, &corner, red);
  // Centred on (50, 50), 7 x 9: the corner (46.5, 45.5) is floored to (46, 45).
  Vec2 centre = {50.0f, 50.0f};
  font_draw_ex(f, "AB", 0, &centre, 1.0f, white);
  // Scale 2 font at scale 0.5 draws at the file's size: the same pixels, moved.
  Vec2 centre2 = {50.0f, 80.0f};
  font_draw_ex(big, "AB", 0, &centre2, 0.5f, white);
  Vec2 scaled = {70.0f, 0.0f};
  font_draw(big, "A", 0, &scaled, white);
  Frame frame(dir_);

  // "A" at (11, 22)-(13, 26), red; the space advances 2; "B" at (16, 20)-(19, 23).
  for (int y = 18; y < 28; y++)
    for (int x = 8; x < 22; x++) {
      bool in_a = x >= 11 && x < 13 && y >= 22 && y < 26;
      bool in_b = x >= 16 && x < 19 && y >= 20 && y < 23;
      EXPECT_EQ(frame.at(x, y), in_a || in_b ? red : 0xFF000000u) << x << ", " << y;
    }
  for (int dy : {0, 30})
    for (int y = 43; y < 56; y++)
      for (int x = 44; x < 56; x++) {
        bool in_a = x >= 47 && x < 49 && y >= 47 && y < 51;
        bool in_b = x >= 50 && x < 53 && y >= 45 && y < 48;
        EXPECT_EQ(frame.lit(x, y + dy), in_a || in_b) << x << ", " << y + dy;
      }
  // Offsets and sizes doubled: (72, 4)-(76, 12).
  EXPECT_TRUE(frame.lit(72, 4) && frame.lit(75, 11));
  EXPECT_FALSE(frame.lit(71, 4) || frame.lit(76, 4) || frame.lit(72, 3) || frame.lit(72, 12));
  font_free(f);
  font_free(big);
}

TEST_F(FontWindowTest, PoolOfFourReusesTheLowestFreeSlot) {
  FontHandle f[4];
  for (int i = 0; i < 4; i++) f[i] = font_load(font_path().c_str());
  for (int i = 0; i < 4; i++) EXPECT_EQ(f[i].slot, static_cast<uint32_t>(i));
  font_free(f[1]);
  EXPECT_FALSE(font_is_valid(f[1]));
  FontHandle again = font_load(font_path().c_str());
  EXPECT_EQ(again.slot, 1u);
  EXPECT_FALSE(font_is_valid(f[1])) << "the old handle names nothing";
  EXPECT_TRUE(font_is_valid(again));
  EXPECT_EQ(_font_in_slot(1), again);
  f[1] = again;
  EXPECT_FALSE(font_is_valid({4, again.generation}));

  EXPECT_EXIT(font_load(font_path().c_str()), ::testing::ExitedWithCode(1),
              "ERROR: Font pool overflow");

  // A second free only warns: the shared atlas keeps its other users.
  font_free(f[3]);
  testing::internal::CaptureStderr();
  font_free(f[3]);
  font_free({17, f[0].generation});
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("WARNING: Freeing font 3, which is not loaded"), std::string::npos) << log;
  EXPECT_NE(log.find("WARNING: Freeing font 17, which is not loaded"), std::string::npos) << log;
  testing::internal::CaptureStderr();
  TexHandle atlas = tex_load(atlas_name().c_str());
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("Loading texture"), std::string::npos) << "the fonts still hold the atlas";
  tex_free(atlas);
  for (int i = 0; i < 3; i++) font_free(f[i]);
}

TEST_F(FontWindowTest, AtlasPathIsPrefixThenName) {
  std::filesystem::create_directories(dir_.file("sub"));
  write_atlas(dir_.file("sub/fix.png"));
  write_atlas(dir_.file("prefix.png"));
  test_util::write_file(dir_.file("rel.bft"), small_font("fix.png"));
  // A prefix far longer than any fixed path buffer of 256 bytes.
  std::string deep = dir_.file(std::string(150, 'd') + "/" + std::string(150, 'e') + "/");
  std::filesystem::create_directories(deep);
  write_atlas(deep + "fix.png");

  struct Case {
    std::string prefix;
    std::string texture;
  } cases[] = {{dir_.file("sub/"), dir_.file("sub/fix.png")},
               {dir_.file("pre"), dir_.file("prefix.png")},
               {deep, deep + "fix.png"}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    FontHandle f = font_load_exp(dir_.file("rel.bft").c_str(), 1.0f, c.prefix.c_str());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("INFO: Loading texture from file " + c.texture + "\n"), std::string::npos)
        << log;
    font_free(f);
  }
  // No prefix: the stored name as it is.
  testing::internal::CaptureStderr();
  FontHandle f = font_load_exp(font_path().c_str(), 1.0f, nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("INFO: Loading font from file " + font_path() + "\n"), std::string::npos);
  EXPECT_NE(log.find("INFO: Loading texture from file " + atlas_name() + "\n"),
            std::string::npos);
  font_free(f);
}

TEST_F(FontWindowTest, OutlinePrimitivesAreQueuedLines) {
  Vec2 centre = {50.0f, 50.0f};
  gfx_draw_circle_ex(0, &centre, 20.0f, white, 4);  // a diamond
  gfx_draw_circle_ex(0, &centre, 5.0f, white, 0);   // nothing
  RectF r = {10.5f, 10.5f, 30.5f, 20.5f};
  gfx_draw_rect(0, &r, white);
  // 20 x 10 turned a quarter: 10 wide, 20 tall about (50, 85).
  RectF turned = {40.5f, 80.5f, 60.5f, 90.5f};
  gfx_draw_rect_rotscale(0, &turned, 1.5707963f, 1.0f, white);
  Vec2 p = {85.5f, 20.5f};
  gfx_draw_point(0, &p, white);
  Triangle t = {{70.5f, 40.5f}, {90.5f, 40.5f}, {80.5f, 60.5f}};
  gfx_draw_tri(0, &t, white);
  Frame frame(dir_);

  for (auto [x, y] : {std::pair{70, 50}, {60, 60}, {50, 70}, {40, 60}, {30, 50}, {40, 40}})
    EXPECT_TRUE(frame.lit_near(x, y)) << "diamond " << x << ", " << y;
  EXPECT_FALSE(frame.lit_near(50, 50));
  EXPECT_FALSE(frame.lit_near(64, 36)) << "a circle of 13 segments would pass here";

  EXPECT_TRUE(frame.lit(20, 10) && frame.lit(20, 20) && frame.lit(10, 15) && frame.lit(30, 15));
  EXPECT_FALSE(frame.lit(20, 15));

  EXPECT_TRUE(frame.lit_near(45, 85) && frame.lit_near(55, 85) && frame.lit_near(50, 75));
  EXPECT_FALSE(frame.lit_near(41, 85)) << "the unturned rect's side";

  EXPECT_TRUE(frame.lit(85, 20) && frame.lit_near(82, 17) && frame.lit_near(88, 17));
  EXPECT_FALSE(frame.lit(85, 17));

  EXPECT_TRUE(frame.lit(80, 40) && frame.lit_near(75, 50) && frame.lit_near(85, 50));
  EXPECT_FALSE(frame.lit(80, 48));
}

// The window's close releases the fonts with their atlases: a font kept
// across a restart is no longer valid, and its slot and texture are free.
TEST(FontRestart, VideoCloseReleasesFonts) {
  test_util::TempDir dir("font-restart");  // in the working folder: see atlas_name
  write_atlas(dir.file("atlas.png"));
  std::string atlas = (dir.path().filename() / "atlas.png").string();
  test_util::write_file(dir.file("small.bft"), small_font(atlas));
  video_init_exr(100, 100, 100, 100, "font restart", false);
  FontHandle f = font_load(dir.file("small.bft").c_str());
  EXPECT_TRUE(font_is_valid(f));
  video_close();
  EXPECT_FALSE(font_is_valid(f));
  // Every use of a released or out-of-range handle is refused quietly.
  for (FontHandle h : {f, FontHandle{font_pool_size, f.generation}, FontHandle{0xFFFFFFFFu, 0}}) {
    EXPECT_EQ(font_width(h, "AB"), 0.0f);
    EXPECT_EQ(font_height(h), 0.0f);
    Vec2 at = {1, 1};
    font_draw(h, "AB", 0, &at, white);
    font_draw_ex(h, "AB", 0, &at, 1.0f, white);
  }

  video_init_exr(100, 100, 100, 100, "font restart", false);
  FontHandle g = font_load(dir.file("small.bft").c_str());
  EXPECT_EQ(g.slot, f.slot) << "the slot was freed";
  EXPECT_FALSE(font_is_valid(f));
  EXPECT_EQ(font_width(g, "AB"), 7.0f);
  font_free(g);
  video_close();
}
