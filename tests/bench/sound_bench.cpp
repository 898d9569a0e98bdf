// sound_update with all eight sources busy: six looping samples and two
// looping stereo streams, on OpenAL Soft's null backend (which mixes in real
// time and writes nothing). The streams are encoded with oggenc.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/sound.hpp"

using namespace tarnix;

namespace {

std::string le16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
std::string le32(uint32_t v) { return le16(uint16_t(v & 0xFFFF)) + le16(uint16_t(v >> 16)); }

// A stereo 16-bit tone as a canonical WAV file.
void write_tone(const std::string& path, double seconds) {
  constexpr uint32_t rate = 44100;
  std::string data;
  for (uint32_t i = 0; i < uint32_t(seconds * rate); i++) {
    auto v = int16_t(8000 * std::sin(2 * M_PI * 440 * i / rate));
    data += le16(uint16_t(v)) + le16(uint16_t(v));
  }
  std::ofstream(path, std::ios::binary)
      << "RIFF" << le32(uint32_t(36 + data.size())) << "WAVE" << "fmt " << le32(16) << le16(1)
      << le16(2) << le32(rate) << le32(rate * 4) << le16(4) << le16(16) << "data"
      << le32(uint32_t(data.size())) << data;
}

double thread_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Eight busy sources for the length of one benchmark.
class Scene {
 public:
  bool ok = false;

  Scene() {
    setenv("ALSOFT_DRIVERS", "null", 1);
    folder_ = std::filesystem::temp_directory_path() / "tarnix-sound-bench";
    std::filesystem::create_directories(folder_);
    std::string wav = (folder_ / "tone.wav").string(), ogg = (folder_ / "tone.ogg").string();
    write_tone(wav, 20.0);
    if (std::system(("oggenc -Q -o '" + ogg + "' '" + wav + "'").c_str()) != 0) return;
    sound_init();
    sample_ = sound_load_sample(wav.c_str());
    stream_a_ = sound_load_stream(ogg.c_str());
    stream_b_ = sound_load_stream(ogg.c_str());
    for (int i = 0; i < 6; i++) sound_play_ex(sample_, true);
    sound_play_ex(stream_a_, true);
    sound_play_ex(stream_b_, true);
    sound_update();
    ok = sound_stats()->samples_playing == 6 && sound_stats()->streams_playing == 2;
  }
  ~Scene() {
    if (sample_ != none) {
      sound_free(sample_);
      sound_free(stream_a_);
      sound_free(stream_b_);
      sound_close();
    }
    std::filesystem::remove_all(folder_);
  }

 private:
  static constexpr SoundHandle none = {};
  std::filesystem::path folder_;
  SoundHandle sample_ = none, stream_a_ = none, stream_b_ = none;
};

}  // namespace

// Back to back: nearly every call finds no stream buffer played, so this is
// the bookkeeping cost (state queries of eight sources, statistics).
static void BM_sound_update(benchmark::State& state) {
  Scene scene;
  if (!scene.ok) return state.SkipWithError("could not set up eight sources (oggenc?)");
  for (auto _ : state) sound_update();
}
BENCHMARK(BM_sound_update);

// One call per 16 ms frame, as a game makes them, timed in this thread's CPU
// time: includes the refills, a decode of 8192 stereo frames whenever a
// stream has played a buffer (about every 186 ms per stream).
static void BM_sound_update_per_frame(benchmark::State& state) {
  Scene scene;
  if (!scene.ok) return state.SkipWithError("could not set up eight sources (oggenc?)");
  auto next = std::chrono::steady_clock::now();
  double worst = 0;
  for (auto _ : state) {
    next += std::chrono::milliseconds(16);
    std::this_thread::sleep_until(next);
    double start = thread_cpu_seconds();
    sound_update();
    double spent = thread_cpu_seconds() - start;
    worst = std::max(worst, spent);
    state.SetIterationTime(spent);
  }
  state.counters["worst_us"] = worst * 1e6;
}
BENCHMARK(BM_sound_update_per_frame)->UseManualTime()->Iterations(250)->Unit(benchmark::kMicrosecond);
