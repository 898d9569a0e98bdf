// The widget table without a window: ids, slots and their limits, stored
// state, the hover fade (the mouse rests at (0, 0) while no window is open,
// so a widget covering that point is hovered) and style validation.
#include <gtest/gtest.h>

#include <string>

#include "gui/gui.hpp"

using namespace tarnix;

namespace {

// Source rectangles are left, top, right and bottom, so buttons and switches come out 128 by 24,
// the slider track 196 by 16 and each knob 32 by 16. The three layers rise from the sprites up to
// the text, which gui_validate_desc accepts below.
GuiDesc style() {
  GuiDesc d{};
  d.text_color = 0xFFFFFFFFu;
  d.first_layer = 1;
  d.second_layer = 2;
  d.text_layer = 3;
  d.src_button_up = {1, 1, 129, 25};
  d.src_button_down = {1, 26, 129, 50};
  d.src_switch_off_up = {1, 1, 129, 25};
  d.src_switch_on_up = {1, 26, 129, 50};
  d.src_switch_off_down = {1, 139, 129, 163};
  d.src_switch_on_down = {1, 164, 129, 188};
  d.src_slider = {1, 51, 197, 67};
  d.src_slider_knob_up = {1, 68, 33, 84};
  d.src_slider_knob_down = {34, 68, 66, 84};
  return d;
}

class GuiTest : public ::testing::Test {
 protected:
  // Each test begins from a fresh gui_init, which empties the widget table, so slot counts and
  // fades start from nothing.
  void SetUp() override {
    GuiDesc d = style();
    gui_init(&d);
  }
};

TEST(GuiHash, MixesKindAndThePositionsBits) {
  Vec2 a = {10.0f, 20.0f};
  Vec2 b = {-3.5f, 0.25f};
  // These pin the exact hash output, so any change to _hash_widget must update them, and with them
  // the slots that widgets land in.
  EXPECT_EQ(_hash_widget(0, &a), 0xde41a256u);
  EXPECT_EQ(_hash_widget(2, &b), 0x73d33e3bu);
  Vec2 zero = {0.0f, 0.0f}, negative_zero = {-0.0f, 0.0f};
  // The float's bits are hashed rather than its value, so 0 and -0 compare equal yet give
  // different ids.
  EXPECT_NE(_hash_widget(0, &zero), _hash_widget(0, &negative_zero));
  EXPECT_NE(_hash_widget(0, &a), _hash_widget(1, &a));
  // Positions on the diagonal, and swapped coordinates, stay apart.
  Vec2 d1 = {10, 10}, d2 = {50, 50}, swapped = {20, 10};
  EXPECT_NE(_hash_widget(0, &d1), _hash_widget(0, &d2));
  EXPECT_NE(_hash_widget(0, &a), _hash_widget(0, &swapped));
}

TEST_F(GuiTest, NewSlotsStartWithTheKindsDefaults) {
  Vec2 p = {40, 40};
  // A fade of -1 means no slot exists yet for this kind and position. Reading a slider or switch
  // state creates one, which is why two getters leave two slots and the fade then reads 0.
  EXPECT_EQ(_gui_fade(gui_kind_slider, &p), -1.0f);
  EXPECT_FLOAT_EQ(gui_getstate_slider(&p), 0.5f);
  EXPECT_FALSE(gui_getstate_switch(&p));
  EXPECT_EQ(_gui_unique_widgets(), 2u);  // one slider, one switch
  EXPECT_EQ(_gui_fade(gui_kind_slider, &p), 0.0f);
  gui_setstate_slider(&p, 1.5f);  // not clamped
  gui_setstate_switch(&p, true);
  // gui_slider and gui_switch return the stored state, so the values set above come back
  // unchanged, 1.5 included.
  EXPECT_FLOAT_EQ(gui_slider(&p), 1.5f);
  EXPECT_TRUE(gui_switch(&p, "x"));
  EXPECT_EQ(_gui_unique_widgets(), 2u);
  // A setter creates the slot with the value given.
  Vec2 q = {80, 80};
  gui_setstate_slider(&q, 0.25f);
  EXPECT_FLOAT_EQ(gui_getstate_slider(&q), 0.25f);
  EXPECT_EQ(_gui_unique_widgets(), 3u);
  // gui_init forgets everything.
  GuiDesc d = style();
  gui_init(&d);
  EXPECT_EQ(_gui_unique_widgets(), 0u);
  EXPECT_FLOAT_EQ(gui_getstate_slider(&p), 0.5f);
}

TEST_F(GuiTest, IdsThatMeetInOneSlotProbeOnward) {
  // Two slider positions whose ids land on the same home slot.
  Vec2 first = {0, 0};
  // home is the slot the id takes when nothing collides; the loop then walks x = 1, 2, ... until
  // another slider's id reduces to the same home.
  uint32_t home = _hash_widget(gui_kind_slider, &first) % gui_slot_count;
  Vec2 second = first;
  for (float x = 1; x < 100000; x++) {
    second = {x, 0};
    if (_hash_widget(gui_kind_slider, &second) % gui_slot_count == home) break;
  }
  ASSERT_NE(second.x, 0.0f);
  // The second id must probe past the occupied home slot, and each lookup must still find its own
  // value rather than its neighbour's.
  gui_setstate_slider(&first, 0.1f);
  gui_setstate_slider(&second, 0.9f);
  EXPECT_FLOAT_EQ(gui_getstate_slider(&first), 0.1f);
  EXPECT_FLOAT_EQ(gui_getstate_slider(&second), 0.9f);
  EXPECT_EQ(_gui_unique_widgets(), 2u);
}

TEST_F(GuiTest, HoverFadesInAtFivePerSecond) {
  Vec2 hovered = {-10, -10};  // covers the mouse at (0, 0)
  Vec2 away = {1, 1};         // does not
  gui_button(&hovered, "a");
  gui_button(&away, "b");
  // One call while hovered gives 0.08; the widget at (1, 1) starts right of and below the mouse,
  // so its fade stays 0.
  EXPECT_FLOAT_EQ(_gui_fade(gui_kind_button, &hovered), 0.08f);
  EXPECT_FLOAT_EQ(_gui_fade(gui_kind_button, &away), 0.0f);
  // Frames 2 to 12 bring it to 12 × 0.08 = 0.96, still below 1; the 13th would make 1.04, which is
  // clamped to 1.
  for (int frame = 2; frame <= 12; frame++) gui_button(&hovered, "a");
  EXPECT_LT(_gui_fade(gui_kind_button, &hovered), 1.0f);
  gui_button(&hovered, "a");
  EXPECT_EQ(_gui_fade(gui_kind_button, &hovered), 1.0f);  // 13 frames, then held
  gui_button(&hovered, "a");
  EXPECT_EQ(_gui_fade(gui_kind_button, &hovered), 1.0f);
}

TEST_F(GuiTest, EdgesCountAsOver) {
  // The mouse at (0, 0) is on the right and bottom edges of these.
  Vec2 corner = {-128, -24};
  // Half a pixel further left moves the right edge to -0.5, so the mouse falls outside and no fade
  // starts.
  Vec2 outside = {-128.5f, -24};
  gui_button(&corner, "a");
  gui_button(&outside, "a");
  EXPECT_GT(_gui_fade(gui_kind_button, &corner), 0.0f);
  EXPECT_EQ(_gui_fade(gui_kind_button, &outside), 0.0f);
}

TEST_F(GuiTest, OneSlotSharedByCallsAtOnePosition) {
  Vec2 p = {-10, -10};
  // The label is not part of the id, so the second call finds the first one's slot and adds
  // another 0.08 to its fade.
  gui_button(&p, "a");
  gui_button(&p, "b");
  EXPECT_FLOAT_EQ(_gui_fade(gui_kind_button, &p), 0.16f);
  EXPECT_EQ(_gui_unique_widgets(), 1u);
}

TEST_F(GuiTest, WarnsPastNinetyEightSlots) {
  // Positions 200 apart in x give 99 distinct slots before stderr is captured, so only the
  // warnings from the 100th slot on are checked.
  for (int i = 0; i < 99; i++) {
    Vec2 p = {static_cast<float>(i) * 200, 500};
    gui_button(&p, "x");
  }
  testing::internal::CaptureStderr();
  Vec2 p = {99 * 200, 500};
  gui_button(&p, "x");
  gui_button(&p, "x");  // found, not allocated: no second warning
  Vec2 q = {100 * 200, 500};
  gui_slider(&q);
  std::string err = testing::internal::GetCapturedStderr();
  // The 100th slot and the slider's new slot each warn once, giving exactly these two lines.
  EXPECT_EQ(err, "WARNING: More than 75% of gui_state is being used\n"
                 "WARNING: More than 75% of gui_state is being used\n");
  EXPECT_EQ(_gui_unique_widgets(), 101u);
}

TEST_F(GuiTest, OverflowIsFatal) {
  // gui_getstate_switch creates a slot for each new position, so fill(n) leaves n slots and only
  // allocates those not already present.
  auto fill = [](int count) {
    for (int i = 0; i < count; i++) {
      Vec2 p = {static_cast<float>(i), 500};
      gui_getstate_switch(&p);
    }
  };
  testing::internal::CaptureStderr();
  fill(131);
  // The threshold warnings printed while filling are discarded here.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(_gui_unique_widgets(), 131u);
  // The child process that runs fill(132) starts with the 131 slots already filled, so only the
  // 132nd is new, and allocating it ends the process with code 1.
  EXPECT_EXIT(fill(132), ::testing::ExitedWithCode(1), "ERROR: GUI hash map overflow");
}

TEST(GuiValidate, ChecksLayersAndPairedSizes) {
  GuiDesc good = style();
  EXPECT_TRUE(gui_validate_desc(&good));
  struct Case {
    const char* what;
    void (*spoil)(GuiDesc*);
  };
  const Case cases[] = {
      {"layer above 15", [](GuiDesc* d) { d->text_layer = 16; }},
      {"equal layers", [](GuiDesc* d) { d->second_layer = 1; }},
      {"text under sprites", [](GuiDesc* d) { d->text_layer = 0; }},
      {"button pair", [](GuiDesc* d) { d->src_button_down.right += 1; }},
      {"switch height", [](GuiDesc* d) { d->src_switch_off_down.bottom += 1; }},
      {"switch width", [](GuiDesc* d) { d->src_switch_on_down.left -= 1; }},
      {"knob pair", [](GuiDesc* d) { d->src_slider_knob_down.bottom -= 1; }},
      {"track height", [](GuiDesc* d) { d->src_slider.bottom += 1; }},
  };
  // Each case spoils one field of a valid style, so a false result can only come from that field.
  for (const Case& c : cases) {
    GuiDesc d = style();
    c.spoil(&d);
    EXPECT_FALSE(gui_validate_desc(&d)) << c.what;
  }
  GuiDesc near = style();
  near.src_button_down.right += 0.000001f;  // within feql
  EXPECT_TRUE(gui_validate_desc(&near));
}

}  // namespace
