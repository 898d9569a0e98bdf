// The WAV reader: RIFF WAVE files of PCM samples (plain or
// WAVE_FORMAT_EXTENSIBLE), read whole into a tracked block. Chunks other than
// the format and data chunks (LIST, fact, cue, ...) are skipped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnix {

struct WavData {
  uint32_t sample_rate;
  int32_t bits_per_sample;
  int32_t channels;
  uint32_t size;  // bytes of sample data
  uint8_t* data;
};

// Reads the file; a damaged file or one that holds no PCM samples ends the
// process with a message naming it. Free the result with wav_free.
WavData* wav_load(const char* path);
// The same from a file held in memory; `name` names it in messages. The bytes
// are untrusted: nothing outside them is read.
WavData* wav_parse(const uint8_t* bytes, size_t size, const char* name);
void wav_free(WavData* wav);

}  // namespace tarnix
