// The sound service over OpenAL: WAV samples decoded whole, Ogg Vorbis
// streams decoded piece by piece, 64 sound slots and 8 sources. Streams are
// fed by sound_update, which the game calls once per frame.
#pragma once

#include <cstdint>

#include "core/handle.hpp"

namespace tarnix {

// A loaded sound, in a pool of 64 (core/pool.hpp): every function here
// ignores a stale one (freed, or of a service closed since).
using SoundHandle = Handle;
// A playing source: an id never reused in the run, 0 for none. A source that
// has played out, was stopped or went with its sound or the service names
// nothing, and is ignored.
using SourceHandle = uint32_t;

inline constexpr uint32_t sound_max_sounds = 64;
inline constexpr uint32_t sound_max_sources = 8;
// Bytes in each of the two buffers that a playing stream cycles through.
inline constexpr uint32_t sound_stream_buffer_size = 32768;

struct SoundStats {
  uint32_t samples_loaded;
  uint32_t streams_loaded;
  uint32_t samples_playing;
  uint32_t streams_playing;
};

// Without an audio device the service runs silently (one WARNING) and every
// function behaves as usual. sound_close frees every sound still loaded and
// releases all the service holds; sound_init on a running service restarts it.
void sound_init();
void sound_close();
bool sound_is_open();
// Registers a keeper of sources (the effect library): sound_close calls
// release first, so it forgets the sources the service takes away.
// Registering twice is ignored.
void sound_on_close(void (*release)());

SoundHandle sound_load_sample(const char* path);
SoundHandle sound_load_stream(const char* path);
// Stops the sound's sources and releases it.
void sound_free(SoundHandle sound);
// Whether sound names a loaded sound.
bool sound_is_loaded(SoundHandle sound);

// 0 when every source is busy (a WARNING "Skipping sound") or the sound is
// not loaded.
SourceHandle sound_play_ex(SoundHandle sound, bool loop);
// Streams loop, samples play once.
SourceHandle sound_play(SoundHandle sound);
// Stops every source of a stream; does nothing for a sample.
void sound_stop(SoundHandle sound);
void sound_set_volume(SoundHandle sound, float volume);
float sound_get_volume(SoundHandle sound);
float sound_get_length(SoundHandle sound);  // seconds; 0 for streams

// Operations on a source handle that names no source in use do nothing; the
// queries then return 0.
void sound_pause_ex(SourceHandle source);
void sound_resume_ex(SourceHandle source);
void sound_stop_ex(SourceHandle source);
void sound_set_volume_ex(SourceHandle source, float volume);
float sound_get_volume_ex(SourceHandle source);
// Playback offset in seconds; samples only (streams: ignored, 0).
void sound_set_pos_ex(SourceHandle source, float seconds);
float sound_get_pos_ex(SourceHandle source);

// Feeds the streams, releases finished sources, refreshes the statistics.
void sound_update();
const SoundStats* sound_stats();
// The sources playing now (or paused): at most sound_max_sources.
uint32_t sound_sources_in_use();

}  // namespace tarnix
