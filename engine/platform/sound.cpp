// The sound service. Sources in use are always slots 0 .. source_count - 1;
// releasing one moves the last one into its place. A stream source cycles
// two buffers: sound_update decodes into each buffer the library has played.
#include "platform/sound.hpp"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <limits>
#include <utility>

#include "core/hooks.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "core/path.hpp"
#include "core/pool.hpp"
#include "platform/ogg.hpp"
#include "platform/wav.hpp"

namespace tarnix {

namespace {

constexpr int stream_buffer_values = sound_stream_buffer_size / sizeof(int16_t);

struct Sound {
  bool is_stream;
  int16_t* decode_buffer;  // stream: sound_stream_buffer_size bytes
  OggStream* decoder;
  int32_t channels;
  uint32_t sample_rate;
  ALuint buffer;  // sample: the whole sound
  float volume;   // given to new sources
};

struct Source {
  SourceHandle handle;
  SoundHandle sound;
  std::array<ALuint, 2> stream_buffers;
  ALuint source;  // created once per slot by sound_init
  bool loop;
  float volume;
  // Stream only: the decoder reached the end and the source does not loop.
  // Nothing more is decoded; the source is released once it has played out.
  bool ending;
};

Pool<Sound> sounds = {{}, sound_max_sounds, 0};
std::array<Source, sound_max_sources> sources;
uint32_t source_count = 0;
// Source handles are never reused in a run, not even across a restart of the
// service: a handle kept from before names no source of the new one.
SourceHandle source_handle_counter = 1;
CloseHooks close_hooks = {};
SoundStats s_stats;
ALCdevice* device = nullptr;
ALCcontext* context = nullptr;

// Without a working audio output the service runs on OpenAL Soft's loopback
// device (ALC_SOFT_loopback), mixing into a scratch buffer nobody hears, as
// its null output would: sources, buffers and streams behave as usual. The
// mixer runs when the game looks at the sources (sound_update, positions),
// and catches up with the time passed since the device opened.
constexpr ALCint loopback_rate = 44100;
constexpr ALCint loopback_attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_MONO_SOFT,
                                          ALC_FORMAT_TYPE_SOFT,     ALC_SHORT_SOFT,
                                          ALC_FREQUENCY,            loopback_rate,
                                          0};
// A stall longer than this is not mixed whole: a device would have played it
// through, but the catch-up must stay cheap.
constexpr uint64_t loopback_max_catch_up = loopback_rate;

struct Loopback {
  LPALCRENDERSAMPLESSOFT render;  // null while a real device plays
  std::chrono::steady_clock::time_point start;
  uint64_t frames;  // mixed since start
};

Loopback loopback{};
bool warned_no_device = false;  // the missing device is reported once per run

ALCdevice* loopback_open() {
  auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
      alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto supported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
      alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
  auto render =
      reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (!open || !supported || !render) return nullptr;
  ALCdevice* loopback_device = open(nullptr);
  if (!loopback_device) return nullptr;
  if (!supported(loopback_device, loopback_rate, ALC_MONO_SOFT, ALC_SHORT_SOFT)) {
    alcCloseDevice(loopback_device);
    return nullptr;
  }
  loopback = Loopback{render, std::chrono::steady_clock::now(), 0};
  return loopback_device;
}

void loopback_mix() {
  if (!loopback.render) return;
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - loopback.start);
  uint64_t due = static_cast<uint64_t>(elapsed.count()) * loopback_rate / 1000000;
  if (due - loopback.frames > loopback_max_catch_up) loopback.frames = due - loopback_max_catch_up;
  static int16_t scratch[1024];
  while (loopback.frames < due) {
    uint64_t n = std::min<uint64_t>(due - loopback.frames, std::size(scratch));
    loopback.render(device, scratch, static_cast<ALCsizei>(n));
    loopback.frames += n;
  }
}

// The library's error flag is sticky, so it is cleared before each checked
// step: an earlier unchecked call (an offset out of range) must not fail it.
void al_clear_error() { alGetError(); }
bool al_failed() { return alGetError() != AL_NO_ERROR; }

// The loaded sound of a handle, or null: every use goes through here.
Sound* sound_at(SoundHandle sound) { return pool_get(&sounds, sound); }
bool is_loaded(SoundHandle sound) { return sound_at(sound) != nullptr; }

int find_source(SourceHandle handle) {
  for (uint32_t i = 0; i < source_count; i++)
    if (sources[i].handle == handle) return static_cast<int>(i);
  return -1;
}

ALint source_state(const Source& s) {
  ALint state = AL_STOPPED;  // what a source without a device amounts to
  alGetSourcei(s.source, AL_SOURCE_STATE, &state);
  return state;
}

// Gains below 0 (and NaN) are refused by the library: keep what is stored
// and what plays the same.
float valid_volume(float volume) {
  if (!(volume > 0.0f)) return 0.0f;
  return volume < std::numeric_limits<float>::max() ? volume : std::numeric_limits<float>::max();
}

void check_room() {
  if (pool_is_full(&sounds)) LOG_ERROR("Sound pool overflow");
}

// Streams are decoded as mono or stereo: files of more channels are mixed
// down to two.
int stream_channels(const Sound& sound) { return sound.channels == 1 ? 1 : 2; }

// Decodes the next piece of the stream into `buffer` and queues it on the
// source. At the end of the stream a looping source rewinds and the rest of
// the buffer is filled from the start, so the loop has no gap; a rewind that
// yields nothing means the stream is empty, and it ends like a stream that
// does not loop: that source gets the decoded tail only and is marked ending.
// False when nothing was queued.
bool stream_fill(Source& s, Sound& sound, ALuint buffer) {
  int channels = stream_channels(sound);
  int capacity = stream_buffer_values / channels;  // frames
  int frames = 0;
  bool at_end = false;
  while (frames < capacity) {
    int got = ogg_read(sound.decoder, sound.decode_buffer + frames * channels, capacity - frames,
                       channels);
    frames += got;
    if (frames == capacity) break;
    // Short of a full buffer: the decoder is at the end of the stream.
    if (at_end && got == 0) break;  // nothing since the rewind: an empty stream
    at_end = true;
    if (!s.loop || !ogg_rewind(sound.decoder)) break;
  }
  // Logged once per buffer, however short a looping stream is.
  if (at_end) LOG_INFO("End of stream");
  ALsizei bytes = sound_stream_buffer_size;
  if (frames < capacity) {
    s.ending = true;
    if (frames == 0) return false;
    bytes = static_cast<ALsizei>(frames * channels * sizeof(int16_t));
  }
  ALenum format = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  al_clear_error();
  alBufferData(buffer, format, sound.decode_buffer, bytes, static_cast<ALsizei>(sound.sample_rate));
  if (al_failed()) LOG_ERROR("Streaming error: alBufferData");
  alSourceQueueBuffers(s.source, 1, &buffer);
  if (al_failed()) LOG_ERROR("Streaming error: alSourceQueueBuffers");
  return true;
}

// Stops source slot i, frees what it holds and moves the last source in use
// into the slot.
void release_source(uint32_t i) {
  Source& s = sources[i];
  alSourceStop(s.source);
  if (sound_at(s.sound)->is_stream) {
    ALint processed = 0;
    alGetSourcei(s.source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint k = 0; k < processed; k++) {
      ALuint done;
      alSourceUnqueueBuffers(s.source, 1, &done);
    }
    alSourcei(s.source, AL_BUFFER, 0);
    al_clear_error();
    alDeleteBuffers(2, s.stream_buffers.data());
    if (al_failed()) LOG_ERROR("Unable to delete sound stream buffers");
  } else {
    alSourcei(s.source, AL_BUFFER, 0);
  }
  source_count--;
  std::swap(sources[i], sources[source_count]);
}

// Refills stream source i with as many buffers as it has played. True when
// the source was released.
bool stream_refill(uint32_t i) {
  Source& s = sources[i];
  Sound& sound = *sound_at(s.sound);
  ALint state = source_state(s);
  if (state == AL_PAUSED) return false;
  if (s.ending) {
    if (state != AL_STOPPED) return false;
    release_source(i);
    return true;
  }
  ALint processed = 0;
  alGetSourcei(s.source, AL_BUFFERS_PROCESSED, &processed);
  // Take every played buffer off the queue first: a source that ran dry is
  // restarted below, and it must not replay a buffer that was not refilled.
  std::array<ALuint, 2> done{};
  int n = 0;
  for (; n < processed && n < 2; n++) alSourceUnqueueBuffers(s.source, 1, &done[n]);
  for (int k = 0; k < n; k++)
    if (!stream_fill(s, sound, done[k]) || s.ending) break;
  if (state == AL_STOPPED) alSourcePlay(s.source);
  return false;
}

}  // namespace

// --- service ---

void sound_init() {
  if (device) sound_close();  // a restart starts from nothing
  device = alcOpenDevice(nullptr);
  const ALCint* attributes = nullptr;
  if (!device) {
    device = loopback_open();
    if (!device)
      LOG_ERROR("Unable to open audio device: no audio output could be opened, and OpenAL "
                "Soft offers no loopback device to run without one");
    attributes = loopback_attributes;
    if (!warned_no_device)
      LOG_WARNING("Unable to open audio device: no audio output could be opened; the game runs "
                  "without sound (ALSOFT_DRIVERS selects OpenAL Soft's audio backend)");
    warned_no_device = true;
  }
  context = alcCreateContext(device, attributes);
  if (!context) LOG_ERROR("Unable to create audio context");
  alcMakeContextCurrent(context);

  source_count = 0;
  sources.fill(Source{});

  al_clear_error();
  for (Source& s : sources) alGenSources(1, &s.source);
  if (al_failed()) LOG_ERROR("Unable to create sources");
  for (Source& s : sources) {
    alSourcef(s.source, AL_PITCH, 1.0f);
    alSourcef(s.source, AL_GAIN, 1.0f);
    alSource3f(s.source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSource3f(s.source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alSourcei(s.source, AL_LOOPING, AL_FALSE);
  }
  alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
  alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f);
  const ALfloat orientation[] = {0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f};
  alListenerfv(AL_ORIENTATION, orientation);
  if (al_failed()) LOG_ERROR("Unable to set sources params");

  s_stats = SoundStats{};
  LOG_INFO("Sound initialized");
}

// The one shutdown path: the keepers of sources forget them, every loaded
// sound is freed (which releases its sources and their stream buffers, its
// sample buffer or its decoder and decode buffer), then the sources, the
// context and the device go. Nothing of the service is left, so a later
// sound_init starts clean.
void sound_close() {
  hooks_run(&close_hooks);
  // The last free releases the pool's storage, which ends the walk.
  for (uint32_t i = 0; i < pool_slot_count(&sounds); i++) sound_free(pool_handle_at(&sounds, i));
  for (Source& s : sources) {
    if (s.source) alDeleteSources(1, &s.source);
    s.source = 0;
  }
  alcMakeContextCurrent(nullptr);
  if (context) alcDestroyContext(context);
  if (device) alcCloseDevice(device);
  context = nullptr;
  device = nullptr;
  loopback = Loopback{};
  LOG_INFO("Sound closed");
}

// --- sounds ---

bool sound_is_open() { return device != nullptr; }

void sound_on_close(void (*release)()) { hooks_add(&close_hooks, release, "sound_close"); }

SoundHandle sound_load_sample(const char* path) {
  check_room();
  LOG_INFO("Loading sound from file %s", path);
  WavData* wav = wav_load(path);

  ALuint buffer = 0;
  al_clear_error();
  alGenBuffers(1, &buffer);
  if (al_failed()) LOG_ERROR("Unable to create sound buffer");

  ALenum format = 0;
  if (wav->channels == 1 && wav->bits_per_sample == 8) format = AL_FORMAT_MONO8;
  if (wav->channels == 1 && wav->bits_per_sample == 16) format = AL_FORMAT_MONO16;
  if (wav->channels == 2 && wav->bits_per_sample == 8) format = AL_FORMAT_STEREO8;
  if (wav->channels == 2 && wav->bits_per_sample == 16) format = AL_FORMAT_STEREO16;
  if (format == 0 || wav->sample_rate == 0 ||
      wav->sample_rate > static_cast<uint32_t>(std::numeric_limits<ALsizei>::max()))
    LOG_ERROR("Bad sound format: %s has %d channels of %d bits at %u Hz (samples must be mono or "
              "stereo, 8 or 16 bits)",
              path, wav->channels, wav->bits_per_sample, wav->sample_rate);

  // The library takes whole frames only; a trailing partial frame is dropped.
  uint32_t frame_size = static_cast<uint32_t>(wav->channels * wav->bits_per_sample / 8);
  uint32_t size = wav->size - wav->size % frame_size;
  if (size > static_cast<uint32_t>(std::numeric_limits<ALsizei>::max()))
    LOG_ERROR("Bad sound format: %s holds %u bytes of samples, too many for one buffer", path,
              size);
  al_clear_error();
  alBufferData(buffer, format, wav->data, static_cast<ALsizei>(size),
               static_cast<ALsizei>(wav->sample_rate));
  if (al_failed()) LOG_ERROR("Unable to fill sound buffer");
  wav_free(wav);

  Sound sound = {};
  sound.buffer = buffer;
  sound.volume = 1.0f;
  return pool_add(&sounds, sound);
}

SoundHandle sound_load_stream(const char* path) {
  check_room();
  LOG_INFO("Loading sound stream %s", path);
  char* resource = path_to_resource(path);
  OggStream* decoder = ogg_open(resource);
  mem_free(resource);
  if (!decoder) LOG_ERROR("Unable to open ogg vorbis file %s", path);
  int channels = ogg_channels(decoder);
  uint32_t sample_rate = ogg_sample_rate(decoder);
  if (channels < 1 || sample_rate == 0 ||
      sample_rate > static_cast<uint32_t>(std::numeric_limits<ALsizei>::max())) {
    ogg_close(decoder);
    LOG_ERROR("Bad sound format: %s has %d channels at %u Hz", path, channels, sample_rate);
  }

  Sound sound = {};
  sound.is_stream = true;
  sound.decode_buffer = static_cast<int16_t*>(MEM_ALLOC(sound_stream_buffer_size));
  sound.decoder = decoder;
  sound.channels = channels;
  sound.sample_rate = sample_rate;
  sound.volume = 1.0f;
  return pool_add(&sounds, sound);
}

void sound_free(SoundHandle sound) {
  if (!is_loaded(sound)) return;
  for (uint32_t i = 0; i < source_count;) {
    if (sources[i].sound == sound)
      release_source(i);  // slot i now holds the former last source: look at it too
    else
      i++;
  }
  Sound& s = *sound_at(sound);
  if (s.is_stream) {
    mem_free(s.decode_buffer);
    ogg_close(s.decoder);
  } else {
    al_clear_error();
    alDeleteBuffers(1, &s.buffer);
    if (al_failed()) LOG_ERROR("Unable to delete sound buffer");
  }
  pool_remove(&sounds, sound);
}

bool sound_is_loaded(SoundHandle sound) { return is_loaded(sound); }

SourceHandle sound_play_ex(SoundHandle sound, bool loop) {
  if (!is_loaded(sound)) return 0;
  if (source_count == sound_max_sources) {
    LOG_WARNING("Skipping sound");
    return 0;
  }
  Sound& snd = *sound_at(sound);
  Source& s = sources[source_count++];
  s.handle = source_handle_counter;
  if (++source_handle_counter == 0) source_handle_counter = 1;  // 0 names no source
  s.sound = sound;
  s.loop = loop;
  s.volume = snd.volume;
  s.ending = false;

  if (snd.is_stream) {
    al_clear_error();
    alGenBuffers(2, s.stream_buffers.data());
    if (al_failed()) LOG_ERROR("Unable to create sound buffers for stream");
    for (ALuint buffer : s.stream_buffers)
      if (!stream_fill(s, snd, buffer) || s.ending) break;
    alSourcei(s.source, AL_LOOPING, AL_FALSE);  // sound_update loops streams
  } else {
    alSourcei(s.source, AL_BUFFER, static_cast<ALint>(snd.buffer));
    alSourcei(s.source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
  }
  alSourcef(s.source, AL_GAIN, s.volume);
  alSourcePlay(s.source);
  return s.handle;
}

SourceHandle sound_play(SoundHandle sound) {
  return sound_play_ex(sound, is_loaded(sound) && sound_at(sound)->is_stream);
}

void sound_stop(SoundHandle sound) {
  if (!is_loaded(sound) || !sound_at(sound)->is_stream) return;
  for (uint32_t i = 0; i < source_count;) {
    if (sources[i].sound == sound)
      release_source(i);
    else
      i++;
  }
}

void sound_set_volume(SoundHandle sound, float volume) {
  Sound* s = sound_at(sound);
  if (!s) return;
  s->volume = valid_volume(volume);
  if (!s->is_stream) return;
  for (uint32_t i = 0; i < source_count; i++)
    if (sources[i].sound == sound) sound_set_volume_ex(sources[i].handle, volume);
}

float sound_get_volume(SoundHandle sound) {
  const Sound* s = sound_at(sound);
  return s ? s->volume : 0.0f;
}

float sound_get_length(SoundHandle sound) {
  const Sound* s = sound_at(sound);
  if (!s || s->is_stream) return 0.0f;
  ALint size = 0, frequency = 0, channels = 0, bits = 0;
  ALuint buffer = s->buffer;
  alGetBufferi(buffer, AL_SIZE, &size);
  alGetBufferi(buffer, AL_FREQUENCY, &frequency);
  alGetBufferi(buffer, AL_CHANNELS, &channels);
  alGetBufferi(buffer, AL_BITS, &bits);
  int64_t bytes_per_second = int64_t{frequency} * channels * bits / 8;
  if (bytes_per_second <= 0) return 0.0f;
  return static_cast<float>(size) / static_cast<float>(bytes_per_second);
}

// --- sources ---

void sound_pause_ex(SourceHandle handle) {
  int i = find_source(handle);
  if (i >= 0) alSourcePause(sources[i].source);
}

void sound_resume_ex(SourceHandle handle) {
  int i = find_source(handle);
  if (i >= 0 && source_state(sources[i]) == AL_PAUSED) alSourcePlay(sources[i].source);
}

void sound_stop_ex(SourceHandle handle) {
  int i = find_source(handle);
  if (i >= 0) release_source(static_cast<uint32_t>(i));
}

void sound_set_volume_ex(SourceHandle handle, float volume) {
  int i = find_source(handle);
  if (i < 0) return;
  sources[i].volume = valid_volume(volume);
  alSourcef(sources[i].source, AL_GAIN, sources[i].volume);
}

float sound_get_volume_ex(SourceHandle handle) {
  int i = find_source(handle);
  return i >= 0 ? sources[i].volume : 0.0f;
}

void sound_set_pos_ex(SourceHandle handle, float seconds) {
  int i = find_source(handle);
  if (i < 0 || sound_at(sources[i].sound)->is_stream) return;
  // An offset outside the sound is refused by the library and changes nothing.
  alSourcef(sources[i].source, AL_SEC_OFFSET, seconds);
}

float sound_get_pos_ex(SourceHandle handle) {
  int i = find_source(handle);
  if (i < 0 || sound_at(sources[i].sound)->is_stream) return 0.0f;
  loopback_mix();
  ALfloat seconds = 0.0f;
  alGetSourcef(sources[i].source, AL_SEC_OFFSET, &seconds);
  return seconds;
}

void sound_update() {
  loopback_mix();
  s_stats.samples_loaded = 0;
  s_stats.streams_loaded = 0;
  for (uint32_t i = 0; i < pool_slot_count(&sounds); i++) {
    const Sound* s = pool_at(&sounds, i);
    if (!s) continue;
    if (s->is_stream)
      s_stats.streams_loaded++;
    else
      s_stats.samples_loaded++;
  }
  s_stats.samples_playing = 0;
  s_stats.streams_playing = 0;

  // A released source is replaced by the last one, not yet examined: stay on
  // the same slot then.
  for (uint32_t i = 0; i < source_count;) {
    bool released;
    if (sound_at(sources[i].sound)->is_stream) {
      s_stats.streams_playing++;
      released = stream_refill(i);
    } else {
      s_stats.samples_playing++;
      released = source_state(sources[i]) == AL_STOPPED;
      if (released) release_source(i);
    }
    if (!released) i++;
  }
}

const SoundStats* sound_stats() { return &s_stats; }
uint32_t sound_sources_in_use() { return source_count; }

}  // namespace tarnix
