// libFuzzer target for the WAV reader: any file is read or refused with a
// fatal error, never a crash; a read file's samples lie within the file and
// every byte of them can be read. The parser is given the bytes directly, as
// wav_load gives it a file's contents.
#include "fuzz_util.hpp"
#include "platform/wav.hpp"

using namespace tarnix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t live = fuzz::live_blocks();
  WavData* wav = nullptr;
  if (!fuzz::guarded([&] { wav = wav_parse(data, size, "input"); })) return 0;
  if (wav->size > size) fuzz::fail("wav_fuzz", "more samples than the file holds");
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < wav->size; i++) sum = sum + wav->data[i];
  wav_free(wav);
  if (fuzz::live_blocks() != live) fuzz::fail("wav_fuzz", "tracked blocks left alive");
  return 0;
}
