// The effect library: named sounds and effects from one MML description.
// Event sounds play once per call; ambient sounds loop, rising while the
// game keeps playing them and fading away when it stops. An effect is a list
// of sub-effects (a sound or a particle system), each with a delay, a
// position offset and a direction offset; delayed ones wait in a heap keyed
// by whole milliseconds until mfx_update performs them.
#pragma once

#include <cstdint>

#include "core/geometry.hpp"
#include "platform/sound.hpp"

namespace tarnix {

inline constexpr int32_t mfx_ambient = 0;
inline constexpr int32_t mfx_event = 1;
inline constexpr int32_t mfx_sub_sound = 0;
inline constexpr int32_t mfx_sub_particles = 1;
// prefix + sound name, NUL included
inline constexpr uint32_t mfx_path_size = 128;

struct SoundDef {
  int32_t type;  // mfx_ambient or mfx_event
  SoundHandle sample;  // stale once a sound restart freed it
  uint8_t loaded;
  float volume;
  float decay;    // ambient: level lost per second while not refreshed
  float attack;   // ambient: level gained per second while refreshed
  float trigger;  // ambient: seconds a play keeps the sound refreshed
};

struct LiveAmbient {
  SourceHandle source;
  float level;  // 0-1
  float last_played;  // time_s of the last play
  uint32_t def;
};

struct SubEffect {
  int32_t type;  // mfx_sub_sound or mfx_sub_particles
  const char* name;  // into the description document
  float delay;       // seconds
  float dir_offset;  // radians
  Vec2 pos_offset;
};

struct MetaEffect {
  uint32_t first;
  uint32_t count;
};

struct LiveSubEffect {
  uint8_t done;  // performed: the record may be reused
  Vec2 pos;
  float dir;
  uint32_t sub;
};

// Reads the description at path and loads every sound (the sound service
// must be running); the master volume starts at 1. An open library is
// closed first.
void mfx_init(const char* path);
// Stops the ambient sources, frees the samples and every table; pending
// sub-effects are dropped.
void mfx_close();
bool mfx_is_open();
void mfx_trigger(const char* name);
void mfx_trigger_ex(const char* name, Vec2 pos, float dir);
void mfx_snd_play(const char* name);
void mfx_snd_set_ambient(const char* name, float level);
float mfx_snd_volume();
void mfx_snd_set_volume(float volume);
// Performs the due sub-effects and advances the ambient fades; once per frame.
void mfx_update();

// For tests: the live ambient sounds and the pending sub-effects.
uint32_t _mfx_live_ambient_count();
const LiveAmbient* _mfx_live_ambient(uint32_t i);
uint32_t _mfx_pending_count();

}  // namespace tarnix
