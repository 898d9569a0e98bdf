// Recordings of a run's input (docs/formats/replay.md): the event pump hands
// every input it takes to the recorder, frame by frame, and a replay hands
// the recorded frames back to the pump in place of the window system's.
// Both live on the main thread.
#pragma once

#include <cstdint>

namespace tarnix {

// One input as the event pump takes it, after translation to the engine's
// codes: what the game's queries are computed from.
enum class InputKind : uint8_t {
  mouse_motion,     // a, b: the pointer's position in window pixels
  mouse_press,      // a: the engine's mouse button (MouseButton)
  mouse_release,
  key_press,        // a: the engine's key code
  key_release,
  key_sample_down,  // a: the keyboard's state shows the key down from now on
  key_sample_up,    //    ... or up
  text,             // text: typed UTF-8
  pad_attach,       // text: the pad's name; it is numbered after the others
  pad_detach,       // a: the pad's number
  pad_press,        // a: the pad, b: its button
  pad_release,
  pad_axis,         // a: the pad, b: its axis, c: the raw value -32768..32767
};

struct InputEvent {
  InputKind kind;
  int32_t a = 0, b = 0, c = 0;
  const char* text = nullptr;
};

// How a recorded frame ended.
enum class FrameEnd : uint8_t {
  clock,  // normally: the clock advanced
  quit,   // at the window's quit request
  stop,   // the run was ended there (--frames)
};

// Starts a recording into path (a path of the operating system), with the
// clock mode the run uses; the file is written as the frames go. Fatal when
// it cannot be created.
void replay_record_start(const char* path, bool fixed_step);
bool replay_recording();
// Adds an input to the frame being recorded.
void replay_record(const InputEvent& event);
// Ends the frame being recorded: ms is the clock's advance for FrameEnd::clock.
// Each frame reaches the file whole.
void replay_record_frame(FrameEnd end, uint32_t ms);

// Starts replaying the recording at path. The whole file is checked first:
// a damaged file or one of a newer version is fatal, and names the file and
// the fault.
void replay_play_start(const char* path);
bool replay_playing();
// Feeds the next recorded frame's inputs to apply, in their order, and
// returns how it ended (*ms: the clock's advance). Fatal when the recording
// has no frames left: the game went on where the recorded run did not.
FrameEnd replay_next_frame(void (*apply)(const InputEvent&), uint32_t* ms);
// The run was ended from outside (--frames, the window closed during a
// replay): the rest of the recording is not wanted.
void replay_stop();

// The seed of the random generator's start: the one the recording holds
// when recording (taken from the time when it started) or replaying; else
// fallback.
uint32_t replay_seed(uint32_t fallback);

// At the end of the run: closes the recording, and for a replay checks that
// the game read all of its input (fatal, naming the frames, when the game
// ended before the recorded run did: frames without input may be left).
void replay_close();

}  // namespace tarnix
