// Builds WAV files byte by byte for the platform tests, so damaged variants
// are one edit away from a good file.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace wav_util {

inline std::string le16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
inline std::string le32(uint32_t v) { return le16(uint16_t(v & 0xFFFF)) + le16(uint16_t(v >> 16)); }

// One RIFF chunk: id, size, body and the pad byte after an odd body.
inline std::string chunk(const std::string& id, const std::string& body) {
  return id + le32(uint32_t(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// A RIFF WAVE file made of the given chunks.
inline std::string riff_wave(const std::string& chunks) {
  return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

// The 16-byte body of a format chunk.
inline std::string fmt_body(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
  uint16_t block = uint16_t(channels * bits / 8);
  return le16(format) + le16(channels) + le32(rate) + le32(rate * block) + le16(block) +
         le16(bits);
}

// The 40-byte WAVE_FORMAT_EXTENSIBLE body whose sub-format GUID starts with
// `subformat` (1: PCM, 3: float).
inline std::string extensible_fmt_body(uint16_t channels, uint32_t rate, uint16_t bits,
                                       uint16_t subformat = 1) {
  return fmt_body(0xFFFE, channels, rate, bits) + le16(22) + le16(bits) +
         le32(channels == 2 ? 3 : 4) + le16(subformat) +
         std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
}

// A canonical PCM WAV file: RIFF header, 16-byte format chunk, data chunk.
inline std::string wav_file(uint16_t channels, uint32_t rate, uint16_t bits,
                            const std::string& data) {
  return riff_wave(chunk("fmt ", fmt_body(1, channels, rate, bits)) + chunk("data", data));
}

// `frames` frames of 16-bit mono silence.
inline std::string silence16(uint32_t frames) { return std::string(frames * 2, '\0'); }

}  // namespace wav_util
