// The sound service on OpenAL Soft's null backend: it mixes in real time but
// writes nothing, so slot and source bookkeeping can be tested without audio.
#include "platform/sound.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/mem.hpp"
#include "test_util.hpp"
#include "wav_util.hpp"

using namespace tarnix;
using namespace wav_util;

namespace {

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ALSOFT_DRIVERS", "null", 1);
    test_util::write_file("second.wav", wav_file(1, 22050, 16, silence16(22050 * 2)));
    test_util::write_file("short.wav", wav_file(1, 44100, 16, silence16(441)));
    sound_init();
  }
  void TearDown() override { sound_close(); }
  test_util::TempDir dir_;
  test_util::ChangeDir cwd_{dir_.path()};
};

using SoundDeathTest = SoundTest;

// Encodes a WAV file as Ogg Vorbis with oggenc (vorbis-tools).
void write_ogg(const std::string& path, const std::string& wav) {
  test_util::write_file(path + ".wav", wav);
  std::string command = "oggenc -Q -o '" + path + "' '" + path + ".wav'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

uint32_t tracked_bytes() {
  MemStats stats;
  return mem_stats(&stats)->bytes_allocated;
}

}  // namespace

TEST_F(SoundTest, LengthFromFormatAndSize) {
  struct Case {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    uint32_t bytes;
    float seconds;
  } cases[] = {
      {1, 22050, 16, 44100, 1.0f},   // data size twice the rate: one second
      {2, 44100, 16, 44100, 0.25f},
      {1, 8000, 8, 4000, 0.5f},
      {2, 11025, 8, 22050, 1.0f},
      {2, 44100, 16, 44103, 0.25f},  // a trailing partial frame is dropped
      {1, 44100, 16, 0, 0.0f},
  };
  for (const Case& c : cases) {
    test_util::write_file("a.wav", wav_file(c.channels, c.rate, c.bits, std::string(c.bytes, '\x80')));
    SoundHandle s = sound_load_sample("a.wav");
    EXPECT_FLOAT_EQ(sound_get_length(s), c.seconds) << c.channels << "x" << c.bits << " bits";
    sound_free(s);
  }
}

TEST_F(SoundTest, SlotsAreReusedAfterFree) {
  SoundHandle handles[sound_max_sounds];
  for (SoundHandle& h : handles) h = sound_load_sample("short.wav");
  EXPECT_EQ(handles[0].slot, 0u);
  EXPECT_EQ(handles[63].slot, 63u);
  sound_free(handles[17]);
  EXPECT_FALSE(sound_is_loaded(handles[17]));
  SoundHandle again = sound_load_sample("short.wav");
  EXPECT_EQ(again.slot, 17u) << "the first free slot";
  EXPECT_FALSE(sound_is_loaded(handles[17])) << "the old handle names nothing";
  sound_update();
  EXPECT_EQ(sound_stats()->samples_loaded, 64u);
  handles[17] = again;
  for (SoundHandle h : handles) sound_free(h);
  EXPECT_EQ(sound_play(again), 0u) << "a freed sound does not play";
  EXPECT_EQ(sound_get_volume(again), 0.0f);
}

TEST_F(SoundTest, SourcesComeAndGo) {
  SoundHandle s = sound_load_sample("second.wav");
  SoundHandle blip = sound_load_sample("short.wav");
  // Eight sources at most; the ninth request is skipped with handle 0.
  SourceHandle src[9];
  for (SourceHandle& h : src) h = sound_play_ex(s, true);
  for (int i = 0; i < 8; i++) EXPECT_EQ(src[i], SourceHandle(i + 1)) << "handles count up from 1";
  EXPECT_EQ(src[8], 0u);
  sound_update();
  EXPECT_EQ(sound_stats()->samples_playing, 8u);

  // Stopping frees a source; its handle then names nothing and is never reused.
  sound_stop_ex(src[3]);
  sound_stop_ex(src[3]);
  EXPECT_EQ(sound_get_volume_ex(src[3]), 0.0f);
  SourceHandle next = sound_play_ex(blip, false);
  EXPECT_EQ(next, 9u);
  // The handles that moved within the table still name their sources.
  for (int i : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(sound_get_volume_ex(src[i]), 1.0f) << i;

  // A sample that finished is released by the next update, not before.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sound_get_volume_ex(next), 1.0f);
  sound_update();
  EXPECT_EQ(sound_get_volume_ex(next), 0.0f);
  EXPECT_EQ(sound_stats()->samples_playing, 8u) << "counted before it was released";
  sound_update();
  EXPECT_EQ(sound_stats()->samples_playing, 7u) << "the looping samples keep playing";

  // sound_stop ignores samples; freeing a sound stops all of its sources.
  sound_stop(s);
  sound_update();
  EXPECT_EQ(sound_stats()->samples_playing, 7u);
  sound_free(s);
  sound_update();
  EXPECT_EQ(sound_stats()->samples_playing, 0u);
  EXPECT_EQ(sound_stats()->samples_loaded, 1u);
  for (int i = 0; i < 8; i++) EXPECT_EQ(sound_get_volume_ex(src[i]), 0.0f);
  sound_free(blip);
}

TEST_F(SoundTest, VolumesAndPositions) {
  SoundHandle s = sound_load_sample("second.wav");
  EXPECT_EQ(sound_get_volume(s), 1.0f);
  SourceHandle a = sound_play(s);
  // A sample's volume is for later plays only.
  sound_set_volume(s, 0.25f);
  EXPECT_EQ(sound_get_volume_ex(a), 1.0f);
  SourceHandle b = sound_play(s);
  EXPECT_EQ(sound_get_volume_ex(b), 0.25f);
  sound_set_volume_ex(a, 0.5f);
  EXPECT_EQ(sound_get_volume_ex(a), 0.5f);
  // Gains the library refuses are stored as 0, so what is reported plays.
  sound_set_volume_ex(a, -1.0f);
  EXPECT_EQ(sound_get_volume_ex(a), 0.0f);
  sound_set_volume(s, std::nanf(""));
  EXPECT_EQ(sound_get_volume(s), 0.0f);

  sound_pause_ex(b);
  sound_set_pos_ex(b, 1.5f);
  EXPECT_NEAR(sound_get_pos_ex(b), 1.5f, 0.01f);
  sound_set_pos_ex(b, 7.0f);  // past the end: refused
  EXPECT_NEAR(sound_get_pos_ex(b), 1.5f, 0.01f);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NEAR(sound_get_pos_ex(b), 1.5f, 0.01f) << "paused";
  sound_resume_ex(b);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_GT(sound_get_pos_ex(b), 1.55f);

  // Stale handles do nothing.
  sound_stop_ex(b);
  sound_pause_ex(b);
  sound_resume_ex(b);
  sound_set_pos_ex(b, 1.0f);
  sound_set_volume_ex(b, 1.0f);
  EXPECT_EQ(sound_get_pos_ex(b), 0.0f);
  EXPECT_EQ(sound_get_volume_ex(12345), 0.0f);
  sound_free(s);
  sound_free(s);
}

TEST_F(SoundDeathTest, FatalLoads) {
  test_util::write_file("three.wav", wav_file(3, 44100, 16, silence16(30)));
  test_util::write_file("24bit.wav", wav_file(1, 44100, 24, std::string(30, '\0')));
  test_util::write_file("rate0.wav", wav_file(1, 0, 16, silence16(30)));
  test_util::write_file("not.ogg", wav_file(1, 44100, 16, silence16(30)));
  struct Case {
    const char* name;
    void (*fn)();
    const char* message;
  } cases[] = {
      {"three channels", [] { sound_load_sample("three.wav"); },
       "ERROR: Bad sound format: three.wav has 3 channels of 16 bits at 44100 Hz"},
      {"24 bits", [] { sound_load_sample("24bit.wav"); },
       "ERROR: Bad sound format: 24bit.wav has 1 channels of 24 bits at 44100 Hz"},
      {"rate 0", [] { sound_load_sample("rate0.wav"); },
       "ERROR: Bad sound format: rate0.wav has 1 channels of 16 bits at 0 Hz"},
      {"missing stream", [] { sound_load_stream("missing.ogg"); },
       "ERROR: Unable to open ogg vorbis file missing.ogg\n"},
      {"stream that is not ogg", [] { sound_load_stream("not.ogg"); },
       "ERROR: Unable to open ogg vorbis file not.ogg\n"},
      {"65th sound",
       [] {
         for (uint32_t i = 0; i <= sound_max_sounds; i++) sound_load_sample("short.wav");
       },
       "ERROR: Sound pool overflow\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.fn(), ::testing::ExitedWithCode(1), c.message);
  }
}

// sound_close frees whatever is still loaded and playing (samples, streams
// with their decoders and buffers), so restarts with live sounds leave nothing
// behind and start from empty slots.
TEST_F(SoundTest, RestartReleasesEverything) {
  write_ogg("tune.ogg", wav_file(2, 44100, 16, silence16(44100)));
  sound_close();
  uint32_t before = tracked_bytes();
  SourceHandle last_source = 0;
  for (int cycle = 0; cycle < 3; cycle++) {
    SCOPED_TRACE(cycle);
    sound_init();
    SoundHandle sample = sound_load_sample("second.wav");
    SoundHandle stream = sound_load_stream("tune.ogg");
    SoundHandle idle = sound_load_stream("tune.ogg");
    EXPECT_EQ(sample.slot, 0u) << "a restarted service starts from empty slots";
    SourceHandle source = sound_play(sample);
    EXPECT_GT(source, last_source) << "source handles are never reused in a run";
    last_source = source;
    EXPECT_NE(sound_play_ex(stream, true), 0u);
    EXPECT_NE(sound_play(stream), 0u);
    sound_update();
    EXPECT_EQ(sound_stats()->streams_playing, 2u);
    EXPECT_GT(tracked_bytes(), before);
    sound_close();
    EXPECT_EQ(tracked_bytes(), before);
    for (SoundHandle h : {sample, stream, idle}) EXPECT_FALSE(sound_is_loaded(h));
  }
  // sound_init on a running service restarts it the same way.
  sound_init();
  SoundHandle stream = sound_load_stream("tune.ogg");
  sound_init();
  EXPECT_FALSE(sound_is_loaded(stream));
  EXPECT_EQ(tracked_bytes(), before);
}
