// Builds WAV files byte by byte for the platform tests, so damaged variants
// are one edit away from a good file.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace wav_util {

inline std::string le16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
inline std::string le32(uint32_t v) { return le16(uint16_t(v & 0xFFFF)) + le16(uint16_t(v >> 16)); }

// A canonical PCM WAV file: RIFF header, 16-byte format chunk, data chunk.
inline std::string wav_file(uint16_t channels, uint32_t rate, uint16_t bits,
                            const std::string& data) {
  uint16_t block = uint16_t(channels * bits / 8);
  return "RIFF" + le32(uint32_t(36 + data.size())) + "WAVE" + "fmt " + le32(16) + le16(1) +
         le16(channels) + le32(rate) + le32(rate * block) + le16(block) + le16(bits) + "data" +
         le32(uint32_t(data.size())) + data;
}

// `frames` frames of 16-bit mono silence.
inline std::string silence16(uint32_t frames) { return std::string(frames * 2, '\0'); }

}  // namespace wav_util
