// Reading and writing a generated 10 MiB MML document: sprite-sheet-like
// nodes with numeric, quoted and escaped values, a few levels deep.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/mem.hpp"
#include "mml/mml.hpp"

using namespace tarnix;

namespace {

// 10 MiB is 10485760 bytes; generation stops after the first sheet that reaches it, so the text
// ends slightly longer.
constexpr size_t target_size = 10u << 20;

// The document in the indented layout the writers produce, with a comment
// now and then as hand-edited files have.
const std::string& document() {
  // Built by the static initializer on the first call and shared by every benchmark here; each
  // benchmark calls document() before its timed loop, so generation is never timed.
  static const std::string text = [] {
    std::string s = "( sheets _\n";
    char line[160];
    for (unsigned i = 0; s.size() < target_size; i++) {
      // Each sheet line carries a trailing # comment, and each sheet holds eight spr nodes.
      std::snprintf(line, sizeof line, "    ( sheet \"sheet %u.png\"  # atlas %u\n", i, i % 7);
      s += line;
      for (unsigned j = 0; j < 8; j++) {
        // The note value holds escaped quotes and an escaped newline in the MML text, so the
        // reader and writers handle escapes.
        std::snprintf(line, sizeof line,
                      "        ( spr walk_%u_%u\n"
                      "            ( src %u,%u,%u,%u )\n"
                      "            ( offset %f,%f )\n"
                      "            ( note \"say \\\"hi\\\"\\n\" )\n"
                      "        )\n",
                      i, j, j * 32, i % 64, j * 32 + 32, i % 64 + 32, 0.5, 0.25 * j);
        s += line;
      }
      s += "    )\n";
    }
    s += ")\n";
    return s;
  }();
  return text;
}

void BM_mml_read(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    MMLDocument doc;
    // On a parse failure the benchmark is skipped with the document's own error text.
    if (!mml_deserialize(&doc, text.c_str())) state.SkipWithError(doc.last_error);
    benchmark::DoNotOptimize(doc.nodes.data);
    mml_free(&doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_mml_read)->Unit(benchmark::kMillisecond);

void BM_mml_tokenize(benchmark::State& state) {
  const std::string& text = document();
  // One document serves every tokenize call, while each iteration gets a fresh token array that is
  // freed afterwards.
  MMLDocument doc;
  for (auto _ : state) {
    DArray tokens = DARRAY_CREATE(sizeof(MMLToken), 0);
    mml_tokenize(&doc, text.c_str(), &tokens);
    benchmark::DoNotOptimize(tokens.data);
    darray_free(&tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_mml_tokenize)->Unit(benchmark::kMillisecond);

void write_bench(benchmark::State& state, bool indented) {
  MMLDocument doc;
  // The document is parsed once before the loop, so only serialization is timed.
  mml_deserialize(&doc, document().c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    char* text = indented ? mml_serialize(&doc) : mml_serialize_compact(&doc);
    // The bytes counted are the output text, so the compact and indented runs report throughput on
    // different totals.
    bytes += std::strlen(text);
    mem_free(text);
  }
  mml_free(&doc);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_mml_write_indented(benchmark::State& state) { write_bench(state, true); }
BENCHMARK(BM_mml_write_indented)->Unit(benchmark::kMillisecond);

void BM_mml_write_compact(benchmark::State& state) { write_bench(state, false); }
BENCHMARK(BM_mml_write_compact)->Unit(benchmark::kMillisecond);

}  // namespace
