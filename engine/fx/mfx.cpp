/*
 * Loads a sound-and-effect description from an MML file and plays it. mfx_init parses the
 * description into sound definitions and effects. Each effect is a run of consecutive sub effects,
 * and both sounds and effects are found by name through dictionaries. mfx_trigger_ex performs
 * undelayed sub effects at once and queues delayed ones in live_sub_effects, keyed by due time in
 * a heap that mfx_update drains. Ambient sounds live in snd_live: a level rises while they are
 * played within their trigger window and decays otherwise, until the source is stopped and
 * dropped. All state is file-scope and lives between mfx_init and mfx_close.
 */
#include "fx/mfx.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/darray.hpp"
#include "core/dict.hpp"
#include "core/file.hpp"
#include "core/heap.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "fx/particles.hpp"
#include "mml/mml.hpp"
#include "platform/input.hpp"

namespace tarnix {

namespace {

constexpr float pi = 3.141592653f;
// Ambient sounds are not started at or below this loudness.
constexpr float audible = 0.01f;
// Delays are kept within [0, max_delay] seconds: due times are whole
// milliseconds in 32 bits, and a negative one would sort first for ever.
constexpr float max_delay = 1e6f;

MMLDocument mfx_mml;
DArray snd_defs;  // SoundDef
Dict snd_dict;    // name -> index + 1 (0 is the dictionary's "absent")
DArray snd_live;  // LiveAmbient
DArray sub_effects;  // SubEffect
DArray meta_effects;  // MetaEffect
Dict meta_effect_dict;  // name -> index + 1
DArray live_sub_effects;  // LiveSubEffect
// Keys come from to_ms of time_s. The value is a slot of live_sub_effects, which stays in use
// until mfx_update performs it and marks it done.
Heap live_sub_effects_pq;  // (due time in ms, index into live_sub_effects)
float mfx_volume = 1.0f;
// Put in front of every sample name by snd_load. Sections are read in document order, so a prefix
// only reaches sounds listed after it.
const char* mfx_prefix = "";
// Set only once mfx_init has read everything. It gates mfx_close and forget_sources.
bool open = false;

SoundDef* def_at(uint32_t i) { return darray_get<SoundDef>(&snd_defs, i); }
LiveAmbient* live_at(uint32_t i) { return darray_get<LiveAmbient>(&snd_live, i); }

// The sample still belongs to this library (not freed by a sound restart).
bool sample_ok(const SoundDef* d) {
  return d->loaded && sound_is_loaded(d->sample);
}

void snd_load(SoundDef* d, const char* name) {
  char path[mfx_path_size];
  // n is the length snprintf wanted to write, so n at or above mfx_path_size means the path did
  // not fit.
  int n = std::snprintf(path, sizeof path, "%s%s", mfx_prefix, name);
  if (n < 0 || static_cast<uint32_t>(n) >= mfx_path_size)
    LOG_ERROR("Sound path of %s is too long: %s%s (at most %u characters)", name, mfx_prefix,
              name, mfx_path_size - 1);
  d->sample = sound_load_sample(path);
  // Marked loaded whatever sound_load_sample gave back; sample_ok still checks the sample itself
  // before each use.
  d->loaded = 1;
  // Only event sounds get a sample volume; ambient ones are scaled per source instead.
  if (d->type == mfx_event) sound_set_volume(d->sample, mfx_volume * d->volume);
}

void read_sounds(NodeIdx sounds) {
  const MMLDocument* doc = &mfx_mml;
  for (NodeIdx s = mml_get_first_child(doc, sounds); s != 0; s = mml_get_next(doc, s)) {
    const char* name = mml_getval_str(doc, s);
    // Unless the node says otherwise, a sound is an event at volume 1 with the other three rates
    // zero.
    SoundDef d = {mfx_event, {}, 0, 1.0f, 0.0f, 0.0f, 0.0f};
    for (NodeIdx c = mml_get_first_child(doc, s); c != 0; c = mml_get_next(doc, c)) {
      const char* key = mml_get_name(doc, c);
      if (std::strcmp(key, "type") == 0) {
        const char* type = mml_getval_str(doc, c);
        if (std::strcmp(type, "ambient") == 0) d.type = mfx_ambient;
        else if (std::strcmp(type, "event") == 0) d.type = mfx_event;
        else LOG_ERROR("Unknow sound type %s of sound %s", type, name);
      } else if (std::strcmp(key, "volume") == 0) {
        d.volume = mml_getval_float(doc, c);
      } else if (std::strcmp(key, "decay") == 0) {
        d.decay = mml_getval_float(doc, c);
      } else if (std::strcmp(key, "attack") == 0) {
        d.attack = mml_getval_float(doc, c);
      } else if (std::strcmp(key, "trigger") == 0) {
        d.trigger = mml_getval_float(doc, c);
      }
    }
    snd_load(&d, name);
    darray_append(&snd_defs, &d);
    // A name given twice keeps its first definition; both are loaded.
    dict_insert(&snd_dict, name, snd_defs.size);
  }
}

// Below 0 (and NaN) is no delay at all.
float valid_delay(float seconds) {
  if (!(seconds > 0.0f)) return 0.0f;
  return seconds < max_delay ? seconds : max_delay;
}

void read_effects(NodeIdx effects) {
  const MMLDocument* doc = &mfx_mml;
  for (NodeIdx e = mml_get_first_child(doc, effects); e != 0; e = mml_get_next(doc, e)) {
    // Sub effects are appended contiguously right after this, so the effect owns indices first to
    // first + count - 1.
    MetaEffect m = {sub_effects.size, 0};
    for (NodeIdx x = mml_get_first_child(doc, e); x != 0; x = mml_get_next(doc, x)) {
      const char* kind = mml_get_name(doc, x);
      // Each child becomes one sub effect named by its value, with no delay and no offsets unless
      // given.
      SubEffect s = {mfx_sub_sound, mml_getval_str(doc, x), 0.0f, 0.0f, {0.0f, 0.0f}};
      if (std::strcmp(kind, "sound") == 0) s.type = mfx_sub_sound;
      else if (std::strcmp(kind, "particles") == 0) s.type = mfx_sub_particles;
      else LOG_ERROR("Uknown sub effect type %s in effect %s", kind, mml_getval_str(doc, e));
      for (NodeIdx c = mml_get_first_child(doc, x); c != 0; c = mml_get_next(doc, c)) {
        const char* key = mml_get_name(doc, c);
        if (std::strcmp(key, "delay") == 0) s.delay = valid_delay(mml_getval_float(doc, c));
        else if (std::strcmp(key, "dir_offset") == 0)
          s.dir_offset = mml_getval_float(doc, c) * pi / 180.0f;
        else if (std::strcmp(key, "pos_offset") == 0) s.pos_offset = mml_getval_vec2(doc, c);
      }
      darray_append(&sub_effects, &s);
      m.count++;
    }
    darray_append(&meta_effects, &m);
    dict_insert(&meta_effect_dict, mml_getval_str(doc, e), meta_effects.size);
  }
}

// The definition of a sound name, or nullptr (with a WARNING) when the
// description defines no such sound.
SoundDef* find_sound(const char* name, uint32_t* index) {
  uintptr_t i = dict_get(&snd_dict, name);
  if (i == 0) {
    LOG_WARNING("Unknown mfx sound %s", name);
    return nullptr;
  }
  *index = static_cast<uint32_t>(i - 1);
  return def_at(*index);
}

// The live entry of a definition, or nullptr.
LiveAmbient* find_live(uint32_t def) {
  // Linear search. A definition has at most one live entry, since entries are only started when
  // this finds none.
  for (uint32_t i = 0; i < snd_live.size; i++)
    if (live_at(i)->def == def) return live_at(i);
  return nullptr;
}

void start_ambient(const SoundDef* d, uint32_t def, float level, float last_played) {
  SourceHandle source = sound_play_ex(d->sample, true);
  if (source == 0) return;
  sound_set_volume_ex(source, level * mfx_volume);
  LiveAmbient live = {source, level, last_played, def};
  darray_append(&snd_live, &live);
}

void perform(const LiveSubEffect& r) {
  const SubEffect* s = darray_get<SubEffect>(&sub_effects, r.sub);
  if (s->type == mfx_sub_sound) {
    mfx_snd_play(s->name);
  } else {
    // The position offset is added unrotated, and the direction offset is added to the trigger's
    // direction.
    Vec2 pos = {r.pos.x + s->pos_offset.x, r.pos.y + s->pos_offset.y};
    particles_spawn_ex(s->name, &pos, s->dir_offset + r.dir, particles_camera_mfx);
  }
}

// The sound service closes: the ambient sources go with it, and their
// handles name nothing of a service started again.
void forget_sources() {
  if (open) snd_live.size = 0;
}

// Rounds to the nearest millisecond; for example, 0.0126 s gives 13.
int32_t to_ms(float seconds) { return static_cast<int32_t>(std::lround(seconds * 1000.0f)); }

}  // namespace

void mfx_init(const char* path) {
  if (open) mfx_close();
  dict_init(&snd_dict);
  dict_init(&meta_effect_dict);
  heap_init(&live_sub_effects_pq);
  snd_defs = DARRAY_CREATE(sizeof(SoundDef), 0);
  snd_live = DARRAY_CREATE(sizeof(LiveAmbient), 0);
  sub_effects = DARRAY_CREATE(sizeof(SubEffect), 0);
  meta_effects = DARRAY_CREATE(sizeof(MetaEffect), 0);
  live_sub_effects = DARRAY_CREATE(sizeof(LiveSubEffect), 0);
  mfx_volume = 1.0f;
  mfx_prefix = "";
  // Lets the sound service empty snd_live through forget_sources when it closes.
  sound_on_close(forget_sources);

  char* text = txtfile_read(path);
  bool parsed = mml_deserialize(&mfx_mml, text);
  mem_free(text);
  if (!parsed) LOG_ERROR("Unable to parse mfx desc %s: %s", path, mml_last_error(&mfx_mml));
  NodeIdx root = mml_root(&mfx_mml);
  if (std::strcmp(mml_get_name(&mfx_mml, root), "mfx") != 0) LOG_ERROR("Invalid mfx desc %s", path);

  for (NodeIdx c = mml_get_first_child(&mfx_mml, root); c != 0; c = mml_get_next(&mfx_mml, c)) {
    const char* name = mml_get_name(&mfx_mml, c);
    if (std::strcmp(name, "sounds") == 0) read_sounds(c);
    else if (std::strcmp(name, "effects") == 0) read_effects(c);
    else if (std::strcmp(name, "prefix") == 0) mfx_prefix = mml_getval_str(&mfx_mml, c);
  }
  // Set last, so forget_sources does nothing while loading is still under way.
  open = true;
}

void mfx_close() {
  if (!open) return;
  for (uint32_t i = 0; i < snd_live.size; i++) sound_stop_ex(live_at(i)->source);
  for (uint32_t i = 0; i < snd_defs.size; i++)
    if (sample_ok(def_at(i))) sound_free(def_at(i)->sample);
  mml_free(&mfx_mml);
  darray_free(&snd_defs);
  darray_free(&snd_live);
  darray_free(&sub_effects);
  darray_free(&meta_effects);
  darray_free(&live_sub_effects);
  heap_free(&live_sub_effects_pq);
  dict_free(&snd_dict);
  dict_free(&meta_effect_dict);
  open = false;
}

bool mfx_is_open() { return open; }

void mfx_trigger(const char* name) { mfx_trigger_ex(name, {0.0f, 0.0f}, 0.0f); }

void mfx_trigger_ex(const char* name, Vec2 pos, float dir) {
  uintptr_t found = dict_get(&meta_effect_dict, name);
  if (found == 0) {
    LOG_WARNING("Unknown mfx effect %s", name);
    return;
  }
  // Example: first 4 and count 3 run sub effects 4, 5 and 6, in that order.
  const MetaEffect m = *darray_get<MetaEffect>(&meta_effects, static_cast<uint32_t>(found - 1));
  for (uint32_t k = 0; k < m.count; k++) {
    LiveSubEffect r = {0, pos, dir, m.first + k};
    float delay = darray_get<SubEffect>(&sub_effects, r.sub)->delay;
    // Delays that valid_delay turned to 0 (negative or NaN) run here, inside this call.
    if (delay == 0.0f) {
      perform(r);
      continue;
    }
    // Reuses the first entry marked done, else appends. Entries are never removed, so the slots
    // held by the heap stay valid while queued.
    uint32_t slot = 0;
    while (slot < live_sub_effects.size && !darray_get<LiveSubEffect>(&live_sub_effects, slot)->done)
      slot++;
    if (slot == live_sub_effects.size) darray_append(&live_sub_effects, &r);
    else *darray_get<LiveSubEffect>(&live_sub_effects, slot) = r;
    // Example: time_s 10.0 and delay 0.25 queue the entry at 10250 ms.
    heap_push(&live_sub_effects_pq, to_ms(time_s() + delay), slot);
  }
}

void mfx_snd_play(const char* name) {
  uint32_t index;
  const SoundDef* d = find_sound(name, &index);
  if (!d || !sample_ok(d)) return;
  if (d->type == mfx_event) {
    sound_play(d->sample);
    return;
  }
  // A live ambient is only refreshed. Its new last_played reopens the trigger window, so
  // mfx_update raises its level.
  if (LiveAmbient* live = find_live(index)) {
    live->last_played = time_s();
    return;
  }
  // A new ambient starts at level 0 with last_played now, so it fades in at its attack rate.
  // Nothing starts while the library volume is at or below audible.
  if (mfx_volume > audible) start_ambient(d, index, 0.0f, time_s());
}

void mfx_snd_set_ambient(const char* name, float level) {
  uint32_t index;
  const SoundDef* d = find_sound(name, &index);
  if (!d || !sample_ok(d)) return;
  if (LiveAmbient* live = find_live(index)) {
    // The level is replaced, not refreshed; mfx_update moves it by attack or decay from this
    // value.
    live->level = level;
    return;
  }
  // Not refreshed: the level falls away at the decay rate unless played.
  if (mfx_volume > audible && level * mfx_volume > audible) start_ambient(d, index, level, -100.0f);
}

float mfx_snd_volume() { return mfx_volume; }

void mfx_snd_set_volume(float volume) {
  // Event samples change now, while live ambient sources take the new volume at the next
  // mfx_update.
  mfx_volume = volume;
  for (uint32_t i = 0; i < snd_defs.size; i++) {
    const SoundDef* d = def_at(i);
    if (d->type == mfx_event && sample_ok(d)) sound_set_volume(d->sample, volume * d->volume);
  }
}

void mfx_update() {
  const uint32_t now_ms = static_cast<uint32_t>(to_ms(time_s()));
  while (heap_size(&live_sub_effects_pq) > 0) {
    uint32_t slot;
    // heap_peek gives the earliest key and its slot. The loop stops at the first entry still in
    // the future; for example, at now 10249 an entry due at 10250 stays queued.
    if (now_ms < static_cast<uint32_t>(heap_peek(&live_sub_effects_pq, &slot))) break;
    heap_pop(&live_sub_effects_pq, &slot);
    // Copied, and the entry fetched again after perform, so no pointer into live_sub_effects is
    // held across the call.
    LiveSubEffect r = *darray_get<LiveSubEffect>(&live_sub_effects, slot);
    perform(r);
    darray_get<LiveSubEffect>(&live_sub_effects, slot)->done = 1;
  }

  const float dt = time_delta() / 1000.0f;
  const float now = time_s();
  uint32_t i = 0;
  while (i < snd_live.size) {
    LiveAmbient* live = live_at(i);
    const SoundDef* d = def_at(live->def);
    // Within trigger seconds of the last play, the level rises by attack per second. Example:
    // attack 0.5 and dt 0.1 add 0.05. Otherwise it falls by decay per second.
    if (d->trigger > now - live->last_played) live->level += dt * d->attack;
    else live->level -= dt * d->decay;
    live->level = clamp(0.0f, 1.0f, live->level);
    // A level of 0 stops and drops the source. i is not advanced, so whatever darray_remove_fast
    // leaves at i is visited next.
    if (live->level != 0.0f) {
      sound_set_volume_ex(live->source, live->level * d->volume * mfx_volume);
      i++;
      continue;
    }
    sound_stop_ex(live->source);
    darray_remove_fast(&snd_live, i);
  }
}

uint32_t _mfx_live_ambient_count() { return open ? snd_live.size : 0; }
// No range or open check: callers stay below _mfx_live_ambient_count.
const LiveAmbient* _mfx_live_ambient(uint32_t i) { return live_at(i); }
uint32_t _mfx_pending_count() { return open ? heap_size(&live_sub_effects_pq) : 0; }

}  // namespace tarnix
