// The draw queue's sort rules and the statistics of a present, with a real
// window (run under Xvfb).
#include "core/handle.hpp"
#include "core/pool.hpp"
#include "platform/video.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.hpp"

extern "C" {
#include <stb/stb_image_write.h>
}

using namespace tarnix;

namespace {

// Sorts a layer of rects with the given texture handles; returns the
// handles in drawing order, each tagged with its queue position.
struct Sorted {
  bool counted;
  std::vector<std::pair<uint32_t, uint32_t>> order;  // (tex, queue position)
};

Sorted sort_layer(const std::vector<uint32_t>& textures) {
  std::vector<QueuedRect> rects;
  for (uint32_t i = 0; i < textures.size(); i++) {
    QueuedRect r = {};
    r.tex = {textures[i], 1};
    r.tint = i;  // remembers the queue position
    rects.push_back(r);
  }
  DArray scratch = DARRAY_CREATE(sizeof(QueuedRect), 4);
  Sorted out;
  out.counted = _video_sort_layer(rects.data(), static_cast<uint32_t>(rects.size()), &scratch);
  darray_free(&scratch);
  for (const QueuedRect& r : rects) out.order.push_back({r.tex.slot, r.tint});
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> in_queue_order(const std::vector<uint32_t>& textures) {
  std::vector<std::pair<uint32_t, uint32_t>> order;
  for (uint32_t i = 0; i < textures.size(); i++) order.push_back({textures[i], i});
  return order;
}

}  // namespace

TEST(VideoSort, RulesBySize) {
  // Up to two rects: untouched and not counted.
  Sorted two = sort_layer({2, 1});
  EXPECT_FALSE(two.counted);
  EXPECT_EQ(two.order, in_queue_order({2, 1}));

  // 3-8 rects: stable insertion sort.
  Sorted three = sort_layer({2, 1, 2});
  EXPECT_TRUE(three.counted);
  EXPECT_EQ(three.order, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {2, 0}, {2, 2}}));

  // More than 8: at most two distinct keys keeps the queue order.
  std::vector<uint32_t> alternating = {1, 2, 1, 2, 1, 2, 1, 2, 1, 2};
  Sorted alt = sort_layer(alternating);
  EXPECT_TRUE(alt.counted);
  EXPECT_EQ(alt.order, in_queue_order(alternating));

  // Three textures three times: grouped, each group in queue order.
  Sorted grouped = sort_layer({1, 2, 3, 1, 2, 3, 1, 2, 3});
  EXPECT_EQ(grouped.order, (std::vector<std::pair<uint32_t, uint32_t>>{
                               {1, 0}, {1, 3}, {1, 6}, {2, 1}, {2, 4}, {2, 7}, {3, 2}, {3, 5}, {3, 8}}));

  // As many changes as distinct keys: left as queued, although not grouped.
  std::vector<uint32_t> three_changes = {1, 1, 1, 2, 2, 2, 3, 3, 1};
  EXPECT_EQ(sort_layer(three_changes).order, in_queue_order(three_changes));

  // The key is the low byte: 1 and 257 share a bucket and keep their order.
  Sorted low_byte = sort_layer({257, 2, 3, 1, 2, 3, 257, 2, 3});
  EXPECT_EQ(low_byte.order, (std::vector<std::pair<uint32_t, uint32_t>>{
                                {257, 0}, {1, 3}, {257, 6}, {2, 1}, {2, 4}, {2, 7}, {3, 2}, {3, 5}, {3, 8}}));
}

TEST(VideoSort, ScratchGrowsForLargeLayers) {
  std::vector<uint32_t> textures;
  for (uint32_t i = 0; i < 1000; i++) textures.push_back(i % 7);
  Sorted s = sort_layer(textures);
  for (size_t i = 1; i < s.order.size(); i++) {
    ASSERT_LE(s.order[i - 1].first, s.order[i].first);
    if (s.order[i - 1].first == s.order[i].first) {
      ASSERT_LT(s.order[i - 1].second, s.order[i].second);
    }
  }
}

class VideoPresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    video_init(64, 64, "video test");
    for (const char* name : {"a.png", "b.png"}) {
      uint32_t white = 0xFFFFFFFFu;
      stbi_write_png(dir_.file(name).c_str(), 1, 1, 4, &white, 4);
      tex_.push_back(tex_load(dir_.file(name).c_str()));
    }
  }
  void TearDown() override {
    for (TexHandle t : tex_) tex_free(t);
    video_close();
  }

  void queue(uint32_t layer, TexHandle tex) {
    RectF dest = {0, 0, 8, 8};
    video_draw_rect(tex, layer, nullptr, &dest, 0xFFFFFFFFu);
  }

  test_util::TempDir dir_;
  std::vector<TexHandle> tex_;
};

TEST_F(VideoPresentTest, StatisticsOfAPresent) {
  TexHandle a = tex_[0], b = tex_[1];
  // Two consecutive layers of one texture: one bind in total.
  queue(0, a);
  queue(0, a);
  queue(0, a);
  queue(1, a);
  queue(1, a);
  Vec2 p = {1, 1}, q = {5, 5};
  video_draw_line(1, &p, &q, 0xFF00FF00u);
  video_present();
  const VideoStats* s = video_stats();
  EXPECT_EQ(s->frame, 1u);
  EXPECT_EQ(s->textures, 2u);
  EXPECT_EQ(s->texture_switches, 1u);
  EXPECT_EQ(s->sorted_layers, 1u);       // only layer 0 has more than 2 rects
  EXPECT_EQ(s->batches, 1u + 1u + 16u);  // one quad batch in layers 0 and 1, one per layer
  EXPECT_EQ(s->rects, 5u);
  EXPECT_EQ(s->lines, 1u);
  EXPECT_EQ(s->layers, 16u);
  EXPECT_EQ(s->layer_rects[0], 3u);
  EXPECT_EQ(s->layer_rects[1], 2u);
  EXPECT_EQ(s->layer_lines[1], 1u);

  // Textures 2, 1, 2: drawn 1, 2, 2 with two binds and two batches.
  queue(3, b);
  queue(3, a);
  queue(3, b);
  video_present();
  EXPECT_EQ(s->frame, 2u);
  EXPECT_EQ(s->texture_switches, 2u);
  EXPECT_EQ(s->batches, 2u + 16u);
  EXPECT_EQ(s->layer_rects[0], 0u) << "the queues are emptied by every present";
  EXPECT_EQ(video_get_frame(), 2u);

  // Alternating textures stay in queue order: a bind for every rect.
  for (int i = 0; i < 10; i++) queue(0, i % 2 ? b : a);
  video_present();
  EXPECT_EQ(s->texture_switches, 10u);
  EXPECT_EQ(s->batches, 10u + 16u);
}

TEST_F(VideoPresentTest, QuadsAndDrawCallsOfAFrame) {
  TexHandle a = tex_[0], b = tex_[1];
  queue(0, a);
  queue(0, a);
  queue(0, a);
  queue(1, b);
  RectF r = {0, 0, 4, 4};
  video_draw_fill_rect(2, &r, 0xFF0000FFu);
  video_draw_fill_circle(2, {8, 8}, 1.0f, 0xFF00FF00u);  // 16 sides: 8 quads
  Vec2 p = {1, 1}, q = {5, 5};
  video_draw_line(2, &p, &q, 0xFF00FF00u);
  video_present();
  const VideoStats* s = video_stats();
  EXPECT_EQ(s->quads, 3u + 1u + 1u + 8u);
  EXPECT_EQ(s->draw_calls, 4u);  // a, b, the fills (one white texture), the line

  // A canvas drawn into before the frame counts in the same frame.
  TexHandle canvas = video_canvas(16, 16);
  ASSERT_TRUE(video_set_target(canvas, true, 0));
  queue(0, a);
  EXPECT_FALSE(video_set_target(tex_[0], false, 0)) << "another canvas while one is the target";
  ASSERT_TRUE(video_set_target(pool_no_handle, false, 0));
  queue(0, canvas);
  video_present();
  EXPECT_EQ(s->quads, 2u);
  EXPECT_EQ(s->draw_calls, 2u);
  video_present();
  EXPECT_EQ(s->quads, 0u);
  EXPECT_EQ(s->draw_calls, 0u);
  tex_free(canvas);
}

TEST_F(VideoPresentTest, LongRunsAreDrawnInPieces) {
  // A flush every 4096 quads: a run of 5000 is two draw calls.
  for (int i = 0; i < 5000; i++) queue(0, tex_[0]);
  video_present();
  const VideoStats* s = video_stats();
  EXPECT_EQ(s->quads, 5000u);
  EXPECT_EQ(s->draw_calls, 2u);
  EXPECT_EQ(s->batches, 1u + 16u);  // one run in layer 0, one per layer
}

// An overlay pass that counts its calls.
uint32_t overlay_calls = 0;
void queue_overlay() {
  overlay_calls++;
  RectF r = {0, 0, 4, 4};
  for (uint32_t layer = 0; layer < 3; layer++) video_draw_fill_rect(layer, &r, 0x80FFFFFFu);
  Vec2 p = {1, 1}, q = {5, 5};
  video_draw_line(1, &p, &q, 0xFF00FF00u);
}

TEST_F(VideoPresentTest, OverlayPassCountsInNoStatistic) {
  auto frame = [&] {
    queue(0, tex_[0]);
    queue(0, tex_[1]);
    queue(0, tex_[0]);
    video_present();
    return *video_stats();
  };
  VideoStats plain = frame();
  video_set_overlay(queue_overlay);
  VideoStats with_overlay = frame();
  video_set_overlay(nullptr);
  EXPECT_EQ(overlay_calls, 1u);
  EXPECT_EQ(with_overlay.quads, plain.quads);
  EXPECT_EQ(with_overlay.draw_calls, plain.draw_calls);
  EXPECT_EQ(with_overlay.batches, plain.batches);
  EXPECT_EQ(with_overlay.rects, plain.rects);
  EXPECT_EQ(with_overlay.lines, plain.lines);
  EXPECT_EQ(with_overlay.texture_switches, plain.texture_switches);
  EXPECT_EQ(with_overlay.sorted_layers, plain.sorted_layers);
  EXPECT_EQ(with_overlay.frame, plain.frame + 1);
  frame();
  EXPECT_EQ(overlay_calls, 1u) << "no pass once the overlay is unset";
}

TEST_F(VideoPresentTest, HandlesOfFreedSlots) {
  EXPECT_TRUE(tex_is_valid(tex_[0]));
  EXPECT_FALSE(tex_is_valid({99, tex_[0].generation}));
  EXPECT_FALSE(tex_is_valid({tex_[0].slot, handle_no_generation}));
  // A second load of a path shares the texture but is a handle of its own,
  // released by its own free, once.
  TexHandle shared = tex_load(dir_.file("a.png").c_str());
  EXPECT_NE(shared, tex_[0]);
  EXPECT_EQ(_get_gl_id(shared), _get_gl_id(tex_[0])) << "one GL texture per file";
  EXPECT_EQ(_tex_slot_count(), 2u);
  tex_free(shared);
  EXPECT_FALSE(tex_is_valid(shared));
  tex_free(shared);  // ignored: it must not take tex_[0]'s reference
  EXPECT_TRUE(tex_is_valid(tex_[0]));
  EXPECT_NE(_get_gl_id(tex_[0]), 0u);

  // A rect queued before its texture is freed is left out of the frame,
  // even when a new load takes the handle's slot before the present.
  queue(0, tex_[1]);
  TexHandle freed = tex_[1];
  tex_free(tex_[1]);
  EXPECT_FALSE(tex_is_valid(freed));
  uint32_t white = 0xFFFFFFFFu;
  stbi_write_png(dir_.file("c.png").c_str(), 1, 1, 4, &white, 4);
  TexHandle reused = tex_load(dir_.file("c.png").c_str());
  EXPECT_EQ(reused.slot, freed.slot) << "the first free handle slot is reused";
  EXPECT_NE(reused, freed);
  EXPECT_FALSE(tex_is_valid(freed));
  tex_[1] = reused;
  queue(0, freed);  // a stale handle queues nothing
  video_present();
  EXPECT_EQ(video_stats()->layer_rects[0], 1u);
  EXPECT_EQ(video_stats()->texture_switches, 0u) << "the stale rect was drawn";
  EXPECT_EQ(video_stats()->batches, 16u);
}
