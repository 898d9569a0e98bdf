// The WAV reader. The file is untrusted: every chunk size is checked against
// what the file holds before it is used, and nothing is allocated on the
// strength of a size that the file does not back.
#include "platform/wav.hpp"

#include <bit>
#include <cstring>

#include "core/file.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"

namespace tarnix {

namespace {

constexpr uint32_t id_riff = 0x46464952;  // "RIFF"
constexpr uint32_t id_wave = 0x45564157;  // "WAVE"
constexpr uint32_t id_fmt = 0x20746D66;   // "fmt "
constexpr uint32_t id_data = 0x61746164;  // "data"
constexpr size_t chunk_header_size = 8;   // id, size
constexpr size_t pcm_fmt_size = 16;       // the fields every format chunk starts with
constexpr uint16_t format_pcm = 1;
constexpr uint16_t format_extensible = 0xFFFE;
// WAVE_FORMAT_EXTENSIBLE: 22 more bytes after the 2-byte extension size,
// ending with the sub-format GUID; PCM's is 00000001-0000-0010-8000-00AA00389B71.
constexpr size_t extensible_fmt_size = 40;
constexpr size_t subformat_offset = 24;
constexpr uint8_t subformat_pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }

// A chunk id for messages, with bytes that are not printable shown as '?'.
struct ChunkName {
  char text[5];
};
ChunkName chunk_name(const uint8_t* id) {
  ChunkName name{};
  for (int i = 0; i < 4; i++) name.text[i] = id[i] >= 0x20 && id[i] < 0x7F ? char(id[i]) : '?';
  return name;
}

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

WavData* wav_parse(const uint8_t* bytes, size_t size, const char* name) {
  if (size < 12)
    LOG_ERROR("File reading error. Unexpected EOF?: %s is %zu bytes, too short for a WAV file",
              name, size);
  if (get32(bytes) != id_riff) LOG_ERROR("Bad file type: %s is not a RIFF file", name);
  if (get32(bytes + 8) != id_wave) LOG_ERROR("Bad wave id: %s is a RIFF file but not WAVE", name);

  // Walk the chunks until both the format and the data are found, in any
  // order; a chunk of odd size is followed by a pad byte. The RIFF size is
  // not trusted (writers get it wrong); the file's own size bounds the walk.
  const uint8_t* fmt = nullptr;
  const uint8_t* data = nullptr;
  uint32_t fmt_size = 0, data_size = 0;
  size_t pos = 12;
  while ((!fmt || !data) && pos < size) {
    if (size - pos < chunk_header_size)
      LOG_ERROR("File reading error. Unexpected EOF?: %s ends inside a chunk header at byte %zu",
                name, pos);
    const uint8_t* id = bytes + pos;
    uint32_t chunk_size = get32(id + 4);
    pos += chunk_header_size;
    if (chunk_size > size - pos)
      LOG_ERROR("File reading error. Unexpected EOF?: %s: the '%s' chunk at byte %zu holds %u "
                "bytes, but only %zu follow",
                name, chunk_name(id).text, pos - chunk_header_size, chunk_size, size - pos);
    if (get32(id) == id_fmt && !fmt) {
      fmt = bytes + pos;
      fmt_size = chunk_size;
    } else if (get32(id) == id_data && !data) {
      data = bytes + pos;
      data_size = chunk_size;
    }
    pos += chunk_size + (chunk_size & 1);
  }
  if (!fmt) LOG_ERROR("Not format chunk: %s has no format ('fmt ') chunk", name);
  if (!data) LOG_ERROR("Bad data id: %s has no data chunk", name);
  if (fmt_size < pcm_fmt_size)
    LOG_ERROR("Not format chunk: %s has a format chunk of %u bytes, fewer than the %zu of PCM",
              name, fmt_size, pcm_fmt_size);

  uint16_t format = get16(fmt);
  if (format == format_extensible) {
    if (fmt_size < extensible_fmt_size)
      LOG_ERROR("Not format chunk: %s has an extensible format chunk of %u bytes, fewer than %zu",
                name, fmt_size, extensible_fmt_size);
    if (std::memcmp(fmt + subformat_offset, subformat_pcm, sizeof subformat_pcm) != 0)
      LOG_ERROR("Bad sound format: %s holds extensible format 0x%04X samples, not PCM (save it "
                "as 8- or 16-bit PCM)",
                name, get16(fmt + subformat_offset));
  } else if (format != format_pcm) {
    LOG_ERROR("Bad sound format: %s holds format 0x%04X samples, not PCM (save it as 8- or "
              "16-bit PCM)",
              name, format);
  }

  auto* wav = static_cast<WavData*>(MEM_ALLOC(sizeof(WavData)));
  wav->channels = get16(fmt + 2);
  wav->sample_rate = get32(fmt + 4);
  wav->bits_per_sample = get16(fmt + 14);
  wav->size = data_size;
  wav->data = static_cast<uint8_t*>(MEM_ALLOC(data_size));
  std::memcpy(wav->data, data, data_size);
  if (wav->bits_per_sample == 16) to_host_order_16(wav->data, wav->size);
  return wav;
}

WavData* wav_load(const char* path) {
  FILE* f = file_open(path);
  uint32_t size = file_size(f);
  auto* bytes = static_cast<uint8_t*>(MEM_ALLOC(size));
  file_read(f, bytes, size);
  file_close(f);
  WavData* wav = wav_parse(bytes, size, path);
  mem_free(bytes);
  return wav;
}

void wav_free(WavData* wav) {
  mem_free(wav->data);
  mem_free(wav);
}

}  // namespace tarnix
