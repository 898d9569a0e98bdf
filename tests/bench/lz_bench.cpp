// LZ throughput on 1 MiB shaped like a game's data: half English-like text,
// half tile layers (16-bit tile ids in runs, many repeated rows).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/lz.hpp"
#include "core/mem.hpp"

using namespace tarnix;

namespace {

// 1 MiB is 1048576 bytes: the first half is text, the second half is tile rows.
constexpr size_t data_size = 1 << 20;

std::vector<uint8_t> mixed_data() {
  static const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ",
                                "dog, ", "and ", "then ", "runs ", "away. ", "A ", "tile ",
                                "map ", "of ", "stone ", "walls\n", "player ", "enemy "};
  // The fixed seed gives the same bytes on every run, so timings and the ratio compare across
  // runs.
  std::mt19937 g(1);
  std::vector<uint8_t> b;
  while (b.size() < data_size / 2) {
    const char* w = words[g() % std::size(words)];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  // Words overshoot the half mark by up to one word; the cut makes the text exactly 524288 bytes.
  b.resize(data_size / 2);
  std::vector<uint8_t> row(2 * 128);
  while (b.size() < data_size) {
    // A fresh row is drawn about one time in three, and always for the first tile row; otherwise
    // the previous row is appended again, which gives the repeated rows.
    if (g() % 3 == 0 || b.size() == data_size / 2) {
      for (size_t i = 0; i < row.size();) {
        uint16_t tile = static_cast<uint16_t>(g() % 300);
        // Runs are 1 to 24 tiles long, each id below 300 is stored little-endian in two bytes, and
        // a run is cut short at the row's 256-byte end.
        for (size_t run = 1 + g() % 24; run > 0 && i < row.size(); run--, i += 2) {
          row[i] = static_cast<uint8_t>(tile);
          row[i + 1] = static_cast<uint8_t>(tile >> 8);
        }
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  b.resize(data_size);
  return b;
}

}  // namespace

static void BM_lz_compress(benchmark::State& state) {
  std::vector<uint8_t> data = mixed_data();
  uint32_t size = 0;
  for (auto _ : state) {
    uint8_t* s = lz_compress(data.data(), data_size, &size);
    benchmark::DoNotOptimize(s);
    mem_free(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data_size));
  // size holds the last call's output length; a ratio below 1 means the output is smaller than the
  // 1048576 input bytes.
  state.counters["ratio"] = static_cast<double>(size) / data_size;
}
BENCHMARK(BM_lz_compress)->Unit(benchmark::kMillisecond);

static void BM_lz_decompress(benchmark::State& state) {
  std::vector<uint8_t> data = mixed_data();
  uint32_t stream_size = 0, size = 0;
  // The data is compressed once before timing, so only decompression is measured, while bytes
  // processed count the uncompressed size.
  uint8_t* stream = lz_compress(data.data(), data_size, &stream_size);
  for (auto _ : state) {
    uint8_t* out = lz_decompress(stream, stream_size, &size);
    benchmark::DoNotOptimize(out);
    mem_free(out);
  }
  mem_free(stream);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data_size));
}
BENCHMARK(BM_lz_decompress)->Unit(benchmark::kMillisecond);
