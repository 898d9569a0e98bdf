// The pressed/held/released state of a set of keys or buttons as the frames
// see it, with presses latched between pumps. Shared by the keyboard, the
// mouse and the gamepads of the event pump; internal to the platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnix {

// The state of a set of keys or buttons as the frames see it. The platform's
// state is only sampled once per pump, so a press and its release that both
// arrive between two pumps would never be seen; the queue's events are
// therefore folded in. A press seen in the queue shows as held in the next
// frame even when it has ended before the sample, and as released in the
// frame after. A new press of a key that the frame before shows held, but
// that has been released since (a second tap), shows as released in the
// next frame and as pressed, gone down, in the one after. A release and a
// press within one pump of a key held at both samples count as holding it
// throughout: X's key auto-repeat comes through that way when SDL does not
// pair them. Further presses within one pump count once.
template <size_t N>
struct Buttons {
  std::array<uint8_t, N> now{};        // as of the latest pump
  std::array<uint8_t, N> before{};     // as of the pump before it
  std::array<uint8_t, N> held{};       // as the events left it (mouse buttons)
  std::array<uint8_t, N> latched{};    // shown held by the latest pump, up at its sample
  std::array<uint8_t, N> pressed{};    // went down in the queue of this pump
  std::array<uint8_t, N> released{};   // went up in the queue of this pump
  std::array<uint8_t, N> repressed{};  // went down again after a release since `before`
  std::array<uint8_t, N> deferred{};   // a press held back from the latest pump

  void begin() {
    before = now;
    pressed.fill(0);
    released.fill(0);
    repressed.fill(0);
  }
  void press(size_t i) {
    if (i >= N) return;
    if (before[i] && (latched[i] || released[i])) repressed[i] = 1;
    pressed[i] = held[i] = 1;
  }
  void release(size_t i) {
    if (i >= N) return;
    released[i] = 1;
    held[i] = 0;
  }
  // sample: whether each is down now, after the queue was drained.
  void finish(const std::array<uint8_t, N>& sample) {
    for (size_t i = 0; i < N; i++) {
      if (repressed[i] && sample[i] && !latched[i]) repressed[i] = 0;  // held throughout
      if (deferred[i]) now[i] = 1;
      else if (repressed[i]) now[i] = 0;
      else now[i] = (sample[i] || pressed[i]) ? 1 : 0;
      deferred[i] = repressed[i];
      latched[i] = now[i] && !sample[i];
    }
  }
  bool is_held(uint32_t i) const { return i < N && now[i] != 0; }
  bool went_down(uint32_t i) const { return is_held(i) && !before[i]; }
  bool went_up(uint32_t i) const { return i < N && !now[i] && before[i]; }
  bool was_held(uint32_t i) const { return i < N && before[i] != 0; }
};

}  // namespace tarnix
