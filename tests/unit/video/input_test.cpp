// The event pump with synthetic events pushed into SDL's queue (a real
// window under Xvfb), and the fixed-step clock. Pushed key events do not
// change SDL's own key state, so every key looks released when the pump
// samples it: exactly the press that ends before the sample.
#include "platform/input.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/async.hpp"
#include "platform/video.hpp"

using namespace tarnix;

namespace {

enum Kind { key_event, button_event };

struct Event {
  Kind kind;
  bool down;
};

// One pump's queue: the events of one key (z, the engine's key "a") or
// of the primary mouse button.
using Pump = std::vector<Event>;

constexpr Event press{key_event, true};
constexpr Event release{key_event, false};
constexpr Event click_down{button_event, true};
constexpr Event click_up{button_event, false};

void push(const Event& e) {
  SDL_Event event = {};
  if (e.kind == key_event) {
    event.type = e.down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = e.down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = SDLK_z;
  } else {
    event.type = e.down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.state = e.down ? SDL_PRESSED : SDL_RELEASED;
    event.button.button = SDL_BUTTON_LEFT;
  }
  ASSERT_EQ(SDL_PushEvent(&event), 1);
}

// "pressed down up" as three digits, as the frames see it.
std::string key_bits() {
  std::string bits = {key_pressed(ekey_a) ? '1' : '0', key_down(ekey_a) ? '1' : '0',
                      key_up(ekey_a) ? '1' : '0'};
  // Characters read the same state by key code.
  EXPECT_EQ(char_pressed('z'), key_pressed(ekey_a));
  EXPECT_EQ(char_down('z'), key_down(ekey_a));
  EXPECT_EQ(char_up('z'), key_up(ekey_a));
  return bits;
}

std::string button_bits() {
  return {mouse_pressed(button_primary) ? '1' : '0', mouse_down(button_primary) ? '1' : '0',
          mouse_up(button_primary) ? '1' : '0'};
}

// Pumps with the events each pump finds queued, and what the frames see.
struct Case {
  const char* what;
  std::vector<Pump> pumps;
  std::vector<std::string> seen;
};

// Runs each case's pumps, then two idle ones so that every press has been
// let go, and compares what each frame saw (bits) with the case's.
void check(const std::vector<Case>& cases, std::string (*bits)()) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> seen;
    for (size_t i = 0; i < c.pumps.size() + 2; i++) {
      if (i < c.pumps.size())
        for (const Event& e : c.pumps[i]) push(e);
      EXPECT_TRUE(system_update());
      seen.push_back(bits());
    }
    EXPECT_EQ(seen, c.seen);
  }
}

class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    time_set_fixed_step(true);  // the pumps go by without waiting
    video_init(64, 64, "pump test");
    system_update();  // drains what the window system sent on opening
  }
  void TearDown() override {
    video_close();
    time_set_fixed_step(false);
  }
};

TEST_F(PumpTest, PressesBetweenTwoPumpsAreSeen) {
  check({
      {"a tap within one pump", {{press, release}}, {"110", "001", "000"}},
      {"taps in two pumps in a row", {{press, release}, {press, release}},
       {"110", "001", "110", "001"}},
      {"a second tap while the first still shows", {{press}, {release, press}, {release}},
       {"110", "001", "110", "001", "000"}},
      {"two taps within one pump count once", {{press, release, press, release}},
       {"110", "001", "000"}},
      {"a tap one pump after another", {{press, release}, {}, {press, release}},
       {"110", "001", "110", "001", "000"}},
  }, key_bits);
}

TEST_F(PumpTest, ClicksBetweenTwoPumpsAreSeen) {
  check({
      {"a click within one pump", {{click_down, click_up}}, {"110", "001", "000"}},
      {"a button held over frames", {{click_down}, {}, {click_up}},
       {"110", "100", "001", "000", "000"}},
      {"a second click while held", {{click_down}, {click_up, click_down, click_up}},
       {"110", "001", "110", "001"}},
      // Held at both samples, as X's auto-repeat comes through: a hold.
      {"released and pressed again within one pump",
       {{click_down}, {click_up, click_down}, {click_up}},
       {"110", "100", "001", "000", "000"}},
  }, button_bits);
  // A click within one pump is a touch for one frame.
  push(click_down);
  push(click_up);
  system_update();
  EXPECT_EQ(touches_count(), 1u);
  ASSERT_NE(touches_get(), nullptr);
  system_update();
  EXPECT_EQ(touches_count(), 0u);
  EXPECT_EQ(touches_get(), nullptr);
}

void count_call(void* count) { ++*static_cast<int*>(count); }

TEST(FixedStepClock, EveryPumpAdvancesSixteenMilliseconds) {
  _async_init();
  time_set_fixed_step(true);
  ASSERT_EQ(time_ms_current(), 0u);
  int calls = 0;
  async_schedule(count_call, 40, &calls);
  std::vector<float> times;
  std::vector<int> calls_seen;
  for (int i = 0; i < 5; i++) {
    system_update();
    times.push_back(time_ms());
    calls_seen.push_back(calls);
    // The scheduler reads the same clock.
    EXPECT_EQ(time_ms_current(), static_cast<uint32_t>(time_ms()));
  }
  EXPECT_EQ(times, (std::vector<float>{16, 32, 48, 64, 80}));
  EXPECT_FLOAT_EQ(time_s(), 0.08f);
  EXPECT_EQ(time_delta(), 16.0f);
  // Due at 40: the pump that starts at 48, the fourth, runs it.
  EXPECT_EQ(calls_seen, (std::vector<int>{0, 0, 0, 1, 1}));
  time_set_fixed_step(false);
  _async_close();
}

}  // namespace
