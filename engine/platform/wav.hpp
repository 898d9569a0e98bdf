// The WAV reader: canonical PCM WAV files (a 16-byte format chunk followed
// directly by the data chunk), read whole into a tracked block.
#pragma once

#include <cstdint>

namespace tarnix {

struct WavData {
  uint32_t sample_rate;
  int32_t bits_per_sample;
  int32_t channels;
  uint32_t size;  // bytes of sample data
  uint8_t* data;
};

// Reads the file; a damaged or unsupported file ends the process with a
// message. Free the result with wav_free.
WavData* wav_load(const char* path);
void wav_free(WavData* wav);

}  // namespace tarnix
