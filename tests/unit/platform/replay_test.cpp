/*
 * Checks the replay recorder and player: a run's inputs, frame ends, clock times and seed are
 * written to a file and read back frame by frame. Recording calls replay_record_start,
 * replay_seed, replay_record for each event and replay_record_frame to end each frame, then
 * replay_close. Playback opens the same file with replay_play_start, and replay_next_frame hands
 * the frame's events to a callback and returns how the frame ended. The callback collects into the
 * shared vector seen, which is cleared before each frame.
 */
#include "platform/replay.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mem.hpp"
#include "test_util.hpp"

using namespace tarnix;

namespace {

// A copy of one delivered event, with a null text kept as empty so events compare by value.
struct Seen {
  InputKind kind;
  int32_t a, b, c;
  std::string text;
};
std::vector<Seen> seen;

void collect(const InputEvent& e) {
  seen.push_back({e.kind, e.a, e.b, e.c, e.text ? e.text : ""});
}

// One frame to record: its events, how it ends, and its milliseconds, which are compared only for
// frames that end on the clock.
struct Frame {
  std::vector<InputEvent> inputs;
  FrameEnd end;
  uint32_t ms;
};

}  // namespace

// Every kind of input, with the values at the edges of the format (negative
// positions, the axes' extremes, texts with spaces, backslashes, newlines and
// UTF-8), comes back from the file as it went in, frame by frame, with the
// frames' ends and the seed.
TEST(ReplayTest, EveryInputComesBackAsRecorded) {
  test_util::TempDir dir;
  const std::string path = dir.file("run.rep");
  const std::vector<Frame> frames = {
      {{}, FrameEnd::clock, 261},
      {{{InputKind::mouse_motion, -5, 2147483647},
        {InputKind::mouse_press, 0},
        {InputKind::mouse_release, 3},
        {InputKind::key_press, 275},
        {InputKind::key_sample_down, 275},
        {InputKind::text, 0, 0, 0, "a b\\c\n\x7f\xc3\xa9"}},
       FrameEnd::clock, 16},
      {{{InputKind::key_release, 65535},
        {InputKind::key_sample_up, 0},
        {InputKind::pad_attach, 0, 0, 0, "Xbox 360 Controller"},
        {InputKind::pad_press, 0, 20},
        {InputKind::pad_release, 7, 0},
        {InputKind::pad_axis, 0, 5, -32768},
        {InputKind::pad_axis, 1, 0, 32767},
        {InputKind::pad_detach, 255}},
       FrameEnd::clock, 0},
      {{{InputKind::pad_attach, 0, 0, 0, ""}}, FrameEnd::quit, 0},
      {{}, FrameEnd::clock, 2147483647},
      {{{InputKind::text, 0, 0, 0, "last"}}, FrameEnd::stop, 0},
  };
  // Allocations live before recording; the same count at the end shows that recording and playback
  // released what they took.
  const uint32_t live = mem_allocations_count();
  replay_record_start(path.c_str(), false);
  EXPECT_TRUE(replay_recording());
  // While recording, the returned seed goes into the file; once closed, replay_seed hands back its
  // argument, and during playback it returns the recorded value.
  const uint32_t seed = replay_seed(7);
  for (const Frame& f : frames) {
    for (const InputEvent& e : f.inputs) replay_record(e);
    replay_record_frame(f.end, f.ms);
  }
  replay_close();
  EXPECT_FALSE(replay_recording());
  EXPECT_EQ(replay_seed(7), 7u);

  replay_play_start(path.c_str());
  EXPECT_TRUE(replay_playing());
  EXPECT_EQ(replay_seed(7), seed);
  for (size_t i = 0; i < frames.size(); i++) {
    SCOPED_TRACE(testing::Message() << "frame " << i + 1);
    seen.clear();
    // No frame records 1 ms, so a clock frame that left ms untouched would fail.
    uint32_t ms = 1;
    EXPECT_EQ(replay_next_frame(collect, &ms), frames[i].end);
    if (frames[i].end == FrameEnd::clock) {
      EXPECT_EQ(ms, frames[i].ms);
    }
    ASSERT_EQ(seen.size(), frames[i].inputs.size());
    for (size_t j = 0; j < seen.size(); j++) {
      const InputEvent& e = frames[i].inputs[j];
      EXPECT_EQ(seen[j].kind, e.kind) << j;
      EXPECT_EQ(seen[j].a, e.a) << j;
      EXPECT_EQ(seen[j].b, e.b) << j;
      EXPECT_EQ(seen[j].c, e.c) << j;
      EXPECT_EQ(seen[j].text, e.text ? e.text : "") << j;
    }
  }
  replay_close();
  EXPECT_FALSE(replay_playing());
  EXPECT_EQ(mem_allocations_count(), live);
}

// The header says the clock; the file is whole after every frame.
TEST(ReplayTest, FramesReachTheFileAsTheyEnd) {
  test_util::TempDir dir;
  const std::string path = dir.file("run.rep");
  // With true the header records the clock as fixed.
  replay_record_start(path.c_str(), true);
  replay_record({InputKind::key_press, 97});
  replay_record_frame(FrameEnd::clock, 16);
  replay_record({InputKind::key_release, 97});
  // Read before the second frame ends: the release is not in the file yet, and the text ends with
  // the first frame's line.
  const std::string text = test_util::read_file(path);
  EXPECT_EQ(text.substr(0, 29), "tarnix-replay 1\nclock fixed\ns");
  EXPECT_EQ(text.substr(text.size() - 9), "\nk97+ 16\n");
  replay_record_frame(FrameEnd::quit, 0);
  replay_close();
  // Closing after the quit frame adds only the release and the q end.
  EXPECT_EQ(test_util::read_file(path).substr(text.size()), "k97- q\n");
}
