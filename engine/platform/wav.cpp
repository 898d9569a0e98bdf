// The WAV reader. The file is untrusted: ids are checked, and the data size
// is checked against what the file holds before anything is allocated.
#include "platform/wav.hpp"

#include <bit>

#include "core/file.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"

namespace tarnix {

namespace {

constexpr uint32_t id_riff = 0x46464952;  // "RIFF"
constexpr uint32_t id_wave = 0x45564157;  // "WAVE"
constexpr uint32_t id_fmt = 0x20746D66;   // "fmt "
constexpr uint32_t id_data = 0x61746164;  // "data"
constexpr uint32_t header_size = 44;

// 16-bit samples are little-endian in the file.
void to_host_order_16(uint8_t* data, uint32_t size) {
  if constexpr (std::endian::native == std::endian::big) {
    for (uint32_t i = 0; i + 1 < size; i += 2) {
      uint8_t t = data[i];
      data[i] = data[i + 1];
      data[i + 1] = t;
    }
  }
}

}  // namespace

WavData* wav_load(const char* path) {
  FILE* f = file_open(path);
  if (file_read_uint32(f) != id_riff) LOG_ERROR("Bad file type");
  file_read_uint32(f);  // file size
  if (file_read_uint32(f) != id_wave) LOG_ERROR("Bad wave id");
  if (file_read_uint32(f) != id_fmt) LOG_ERROR("Not format chunk");
  file_read_uint32(f);  // format chunk size: 16 is assumed
  file_read_uint16(f);  // audio format
  auto* wav = static_cast<WavData*>(MEM_ALLOC(sizeof(WavData)));
  wav->channels = file_read_uint16(f);
  wav->sample_rate = file_read_uint32(f);
  file_read_uint32(f);  // byte rate
  file_read_uint16(f);  // block align
  wav->bits_per_sample = file_read_uint16(f);
  if (file_read_uint32(f) != id_data) LOG_ERROR("Bad data id");
  wav->size = file_read_uint32(f);
  // A header may promise more than the file holds: fail like a short read,
  // without first allocating what it promised.
  if (wav->size > file_size(f) - header_size) LOG_ERROR("File reading error. Unexpected EOF?");
  wav->data = static_cast<uint8_t*>(MEM_ALLOC(wav->size));
  file_read(f, wav->data, wav->size);
  file_close(f);
  if (wav->bits_per_sample == 16) to_host_order_16(wav->data, wav->size);
  return wav;
}

void wav_free(WavData* wav) {
  mem_free(wav->data);
  mem_free(wav);
}

}  // namespace tarnix
