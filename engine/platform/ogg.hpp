// Ogg Vorbis streams decoded with libvorbisfile into 16-bit mono or stereo
// values, piece by piece, for the sound service's streams. Damaged input
// never ends the process: a stream that cannot be opened gives nullptr, and
// one damaged further on ends where its damage begins.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnix {

struct OggStream;

// Opens the file at path (taken as it is). nullptr when it is not a regular
// file, cannot be read or is not an Ogg Vorbis stream.
OggStream* ogg_open(const char* path);
// The same over bytes in memory, which must outlive the stream.
OggStream* ogg_open_memory(const uint8_t* data, size_t size);
void ogg_close(OggStream* stream);

// Channel count (at least 1) and sample rate (above 0) of the stream's first
// part. A chained file whose later parts differ is played in these.
int ogg_channels(const OggStream* stream);
uint32_t ogg_sample_rate(const OggStream* stream);

// Decodes up to `frames` frames into `out` as `channels` (1 or 2)
// interleaved values; a stream of more channels is mixed down, a mono one
// copied to both sides. Fewer frames than asked for means the end of the
// stream (or of its readable part).
int ogg_read(OggStream* stream, int16_t* out, int frames, int channels);
// Back to the first frame; false when the stream cannot seek.
bool ogg_rewind(OggStream* stream);

}  // namespace tarnix
