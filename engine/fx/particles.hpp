// Particle systems: kinds described in an MML file ("particles.mml"), live
// systems spawned by name at a position and direction, updated with the
// current time and drawn into one layer. Each particle interpolates its
// direction, speed, size, colour and angle over its life between start and
// end values drawn at random from the description's ranges.
#pragma once

#include <cstdint>

#include "core/geometry.hpp"
#include "platform/texture.hpp"

namespace tarnix {

inline constexpr uint32_t particles_max_descs = 32;
inline constexpr uint32_t particles_max_systems = 48;
inline constexpr uint32_t particles_max_name = 32;

struct PSystemDesc {
  char name[particles_max_name + 1];
  TexHandle texture;
  RectF tex_source;  // texture pixels
  uint32_t max_particles;
  float duration;
  float direction;  // radians, added to every particle direction
  float emission_rate;  // particles per time unit
  float min_lifetime, max_lifetime;
  float min_start_dir, max_start_dir;  // radians
  float min_start_speed, max_start_speed;
  float min_end_dir, max_end_dir;
  float min_end_speed, max_end_speed;
  float min_start_size, max_start_size;  // scale of the texture source's size
  float min_end_size, max_end_size;
  float min_start_angle, max_start_angle;  // radians
  float min_end_angle, max_end_angle;
  Color min_start_color, max_start_color, min_end_color, max_end_color;
};

struct Particle {
  float birth, death;  // in the system's age
  Vec2 pos;
  float start_dir, start_speed, end_dir, end_speed;
  Color start_color, end_color;
  float start_size, end_size, start_angle, end_angle;
};

// A camera that shows particles in world space, as a tilemap's camera shows
// its map: a world point p is drawn at rotate(p - centre, rotation) * zoom +
// origin (origin: where the centre appears, half the viewport's size for a
// tilemap's camera); sizes are multiplied by the zoom and each particle
// turned by the rotation. Off, particles are drawn at their own positions.
struct ParticleCamera {
  bool on;
  Vec2 centre;
  float zoom;
  float rotation;  // radians, clockwise on screen
  Vec2 origin;
};

// Each system is drawn through the camera of whoever spawned it: scripts'
// particles_spawn, or the effect library.
inline constexpr uint32_t particles_camera_script = 0;
inline constexpr uint32_t particles_camera_mfx = 1;
inline constexpr uint32_t particles_camera_count = 2;

struct PSystem {
  const PSystemDesc* desc;
  Vec2 pos;
  float direction;  // the spawn direction plus the description's
  float age;
  float accumulator;  // emission time not yet spent
  uint32_t count;
  Particle* particles;  // max_particles records
  bool active;
  uint32_t camera;  // particles_camera_script or particles_camera_mfx
};

struct ParticleStats {
  uint32_t descs;
  uint32_t systems_updated;  // by the last particles_update
  uint32_t particles_alive;  // in those systems after expiry, before emission
  uint32_t emissions;        // emission steps in the current second
  uint32_t emissions_prev;   // ... in the previous one
  uint32_t expired;          // particles expired in the current second
  uint32_t expired_prev;
};

// Reads prefix + "particles.mml" (prefix may be null); every texture name is
// taken relative to the prefix too. A running module is closed first.
void particles_init(const char* prefix, uint32_t layer);
void particles_init_ex(const char* prefix, const char* file, uint32_t layer);
// Frees every live system and releases the descriptions' textures.
void particles_close();
bool particles_is_open();
// The new system, or nullptr when all 48 slots are busy. An unknown name is
// fatal. The pointer is valid until the system ends by itself.
PSystem* particles_spawn(const char* name, const Vec2* pos, float direction);
// The same, drawn through the given camera (particles_camera_*).
PSystem* particles_spawn_ex(const char* name, const Vec2* pos, float direction, uint32_t camera);
// Sets one of the cameras (nullptr, or one that is not on: screen space, as
// at start). Live systems of that camera are drawn through it from then on.
void particles_set_camera(uint32_t camera, const ParticleCamera* cam);
// Advances every live system to time t (the first call only records t).
void particles_update(float t);
void particles_draw();
const ParticleStats* particle_stats();
// The slot table, for tests and statistics.
const PSystem* _particles_systems();

}  // namespace tarnix
