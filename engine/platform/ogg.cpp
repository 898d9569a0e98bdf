// Ogg Vorbis decoding over libvorbisfile. Frames come out as floats per
// channel and are mixed here into the 16-bit mono or stereo values the
// sound service uploads; the decoder's own memory comes from the system
// allocator, the stream record from the tracked one.
#include "platform/ogg.hpp"

#include <sys/stat.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "core/mem.hpp"
#include "core/vfs.hpp"

namespace tarnix {

// Bytes in memory read through libvorbisfile's callbacks.
struct MemorySource {
  const uint8_t* data;
  size_t size;
  size_t position;
};

struct OggStream {
  OggVorbis_File file;
  MemorySource memory;  // ogg_open_memory only
  int channels;
  uint32_t sample_rate;
  bool broken;  // the decoder met damage it cannot survive: nothing more is decoded
};

namespace {

// A damaged stretch of a stream is reported as a hole and decoding goes on
// after it; past this many holes in one read the stream counts as ended.
constexpr int max_holes = 64;

// libvorbis divides by sizes read from the setup header, and some damaged
// headers that it accepts make one of them 0 (found by fuzzing 1.3.7): the
// division traps during decoding. Every call into the decoder runs with a
// SIGFPE handler that jumps back out, and the stream is then marked broken.
// Main thread only, like the sound service.
sigjmp_buf fpe_return;

void on_fpe(int) { siglongjmp(fpe_return, 1); }

// Runs call() and gives true, or false when it trapped on a division.
template <typename Call>
bool without_trap(Call call) {
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = on_fpe;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, &previous);
  bool finished = false;
  if (sigsetjmp(fpe_return, 1) == 0) {
    call();
    finished = true;
  }
  sigaction(SIGFPE, &previous, nullptr);
  return finished;
}

size_t memory_read(void* out, size_t size, size_t count, void* source) {
  auto* m = static_cast<MemorySource*>(source);
  if (size == 0) return 0;
  size_t items = std::min(count, (m->size - m->position) / size);
  if (items == 0) return 0;  // also keeps an empty source's null data out of memcpy
  std::memcpy(out, m->data + m->position, items * size);
  m->position += items * size;
  return items;
}

int memory_seek(void* source, ogg_int64_t offset, int whence) {
  auto* m = static_cast<MemorySource*>(source);
  ogg_int64_t base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? static_cast<ogg_int64_t>(m->position)
                     : whence == SEEK_END ? static_cast<ogg_int64_t>(m->size)
                                          : -1;
  if (base < 0 || offset < -base || offset > static_cast<ogg_int64_t>(m->size) - base) return -1;
  m->position = static_cast<size_t>(base + offset);
  return 0;
}

long memory_tell(void* source) { return static_cast<long>(static_cast<MemorySource*>(source)->position); }

// A stdio stream of the game's file layer (a file inside an archive).
size_t stream_read(void* out, size_t size, size_t count, void* source) {
  return std::fread(out, size, count, static_cast<FILE*>(source));
}

int stream_seek(void* source, ogg_int64_t offset, int whence) {
  return fseeko(static_cast<FILE*>(source), static_cast<off_t>(offset), whence);
}

int stream_close(void* source) { return std::fclose(static_cast<FILE*>(source)); }

long stream_tell(void* source) { return std::ftell(static_cast<FILE*>(source)); }

// Fills in the format from the first part, or closes the stream and gives
// nullptr when it has none.
OggStream* opened(OggStream* stream) {
  const vorbis_info* info = ov_info(&stream->file, 0);
  if (!info) {
    ogg_close(stream);
    return nullptr;
  }
  stream->channels = info->channels;
  // Rates outside 1 .. 2^32 - 1 read as 0: the caller refuses them.
  stream->sample_rate =
      info->rate > 0 && info->rate <= std::numeric_limits<uint32_t>::max()
          ? static_cast<uint32_t>(info->rate)
          : 0;
  return stream;
}

// Runs the library's open on a new stream record: the stream, or nullptr
// when the open fails (the library has then released what it took) or traps.
template <typename Open>
OggStream* open_stream(OggStream* stream, Open open) {
  int result = -1;
  if (!without_trap([&] { result = open(&stream->file); })) {
    ogg_close(stream);
    return nullptr;
  }
  if (result != 0) {
    mem_free(stream);
    return nullptr;
  }
  return opened(stream);
}

OggStream* new_stream() { return static_cast<OggStream*>(MEM_CALLOC(1, sizeof(OggStream))); }

// Which side each channel goes to when a file of more than two channels is
// mixed down to stereo, in Vorbis channel order: L left, R right, C both
// (centre, rear centre, low frequencies). Beyond eight channels the order is
// not defined; they alternate.
constexpr const char* side_maps[] = {"", "C", "LR", "LCR", "LRLR", "LCRLR", "LCRLRC", "LCRLRCC",
                                     "LCRLRLRC"};

char side(int channels, int c) {
  if (channels < static_cast<int>(std::size(side_maps))) return side_maps[channels][c];
  return c % 2 == 0 ? 'L' : 'R';
}

int16_t to_value(float v) {
  float x = std::nearbyint(v * 32767.0f);
  if (!(x >= -32768.0f)) return -32768;  // NaN too
  if (x > 32767.0f) return 32767;
  return static_cast<int16_t>(x);
}

// Mixes `frames` frames of `in` channels into `out` as `out_channels`
// interleaved values. Each output channel is the mean of the input channels
// that go to it, so mixing never clips.
void mix(float* const* pcm, int in, int16_t* out, int out_channels, int frames) {
  if (in == out_channels || (in == 1 && out_channels == 2)) {
    for (int i = 0; i < frames; i++)
      for (int c = 0; c < out_channels; c++) out[i * out_channels + c] = to_value(pcm[c % in][i]);
    return;
  }
  for (int o = 0; o < out_channels; o++) {
    // Mono takes every channel; left and right their side's and the centre's.
    char wanted = out_channels == 1 ? 0 : (o == 0 ? 'L' : 'R');
    int n = 0;
    for (int c = 0; c < in; c++) n += wanted == 0 || side(in, c) == wanted || side(in, c) == 'C';
    float scale = n > 0 ? 1.0f / static_cast<float>(n) : 0.0f;
    for (int i = 0; i < frames; i++) {
      float sum = 0.0f;
      for (int c = 0; c < in; c++)
        if (wanted == 0 || side(in, c) == wanted || side(in, c) == 'C') sum += pcm[c][i];
      out[i * out_channels + o] = to_value(sum * scale);
    }
  }
}

}  // namespace

OggStream* ogg_open(const char* path) {
  // A mounted game's file comes from its search path (the archive).
  std::string name;
  if (vfs_path(path, &name)) {
    FILE* source = vfs_open(name);
    if (!source) return nullptr;
    return open_stream(new_stream(), [source](OggVorbis_File* file) {
      ov_callbacks callbacks = {stream_read, stream_seek, stream_close, stream_tell};
      int result = ov_open_callbacks(source, file, nullptr, 0, callbacks);
      // A failed open leaves the source to its caller.
      if (result != 0) std::fclose(source);
      return result;
    });
  }
  // Only regular files: opening a FIFO would wait for a writer, and a
  // device (/dev/zero) reads without end.
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  return open_stream(new_stream(), [path](OggVorbis_File* file) { return ov_fopen(path, file); });
}

OggStream* ogg_open_memory(const uint8_t* data, size_t size) {
  OggStream* stream = new_stream();
  stream->memory = {data, size, 0};
  return open_stream(stream, [stream](OggVorbis_File* file) {
    ov_callbacks callbacks = {memory_read, memory_seek, nullptr, memory_tell};
    return ov_open_callbacks(&stream->memory, file, nullptr, 0, callbacks);
  });
}

void ogg_close(OggStream* stream) {
  if (!stream) return;
  ov_clear(&stream->file);
  mem_free(stream);
}

int ogg_channels(const OggStream* stream) { return stream->channels; }

uint32_t ogg_sample_rate(const OggStream* stream) { return stream->sample_rate; }

int ogg_read(OggStream* stream, int16_t* out, int frames, int channels) {
  int done = 0;
  int holes = 0;
  while (done < frames && !stream->broken) {
    float** pcm = nullptr;
    int link = 0;
    long got = 0;
    if (!without_trap([&] { got = ov_read_float(&stream->file, &pcm, frames - done, &link); })) {
      stream->broken = true;
      break;
    }
    if (got == OV_HOLE && ++holes <= max_holes) continue;
    if (got <= 0) break;  // the end, or damage decoding cannot pass
    const vorbis_info* info = ov_info(&stream->file, link);
    if (!info || info->channels < 1) break;
    mix(pcm, info->channels, out + done * channels, channels, static_cast<int>(got));
    done += static_cast<int>(got);
  }
  return done;
}

bool ogg_rewind(OggStream* stream) {
  int result = -1;
  if (stream->broken || !without_trap([&] { result = ov_raw_seek(&stream->file, 0); }))
    stream->broken = true;
  return !stream->broken && result == 0;
}

}  // namespace tarnix
