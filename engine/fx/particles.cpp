#include "fx/particles.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "core/rand.hpp"
#include "mml/mml.hpp"
#include "platform/video.hpp"

namespace tarnix {

namespace {

constexpr uint32_t path_size = 256;      // description file path, NUL included
constexpr uint32_t tex_path_size = 128;  // texture path, NUL included
// Degrees to radians as the description files have always been read.
constexpr float deg_to_rad = 0.017453292516666667f;
// End values below this (both min and max) are "not set": the particle keeps
// its start value. Directions and angles compare in degrees as written.
constexpr float not_set = -100.0f;
constexpr float not_set_rad = not_set * deg_to_rad;
// The most particles one system may hold: its array is one tracked block,
// whose size must stay below 4 GiB.
constexpr uint32_t max_particles_limit = 0xFFFFFFFFu / sizeof(Particle);

PSystemDesc psystem_descs[particles_max_descs];
uint32_t psystem_descs_count = 0;
PSystem psystems[particles_max_systems];
ParticleCamera cameras[particles_camera_count] = {};
uint32_t particles_layer = 0;
char particles_prefix[path_size];
ParticleStats p_stats;
float last_time = 0.0f;
float count_update_t = 0.0f;
bool open = false;

// Fills *out with prefix + name, or false when it does not fit size bytes.
bool join(char* out, uint32_t size, const char* prefix, const char* name) {
  int n = std::snprintf(out, size, "%s%s", prefix, name);
  return n >= 0 && static_cast<uint32_t>(n) < size;
}

// Reading one description: each property after "texture" is searched for
// among the siblings after the previous one, so they come in a fixed order.
struct DescReader {
  const MMLDocument* doc;
  const char* path;
  const char* system;
  NodeIdx at;

  NodeIdx next(const char* name) {
    at = mml_get_sibling(doc, at, name);
    if (at == 0)
      LOG_ERROR("Propierty %sis missing or in wrong place (psystem %s)", name, system);
    return at;
  }
  float number(const char* name) { return mml_getval_float(doc, next(name)); }
  // A count of particles: a whole number from 0 to max_particles_limit.
  uint32_t count(const char* name) {
    const char* text = mml_getval_str(doc, next(name));
    char* end;
    long long n = std::strtoll(text, &end, 10);
    if (end == text || n < 0 || n > max_particles_limit)
      LOG_ERROR("Bad %s %s in psystem %s of %s: a whole number from 0 to %u is expected", name,
                text, system, path, max_particles_limit);
    return static_cast<uint32_t>(n);
  }
  // A rate: finite and above 0, so that emission steps are finite and positive.
  float rate(const char* name) {
    float v = number(name);
    if (!(v > 0.0f) || !std::isfinite(v))
      LOG_ERROR("Bad %s %s in psystem %s of %s: a finite number above 0 is expected", name,
                mml_getval_str(doc, at), system, path);
    return v;
  }
  float degrees(const char* name) { return number(name) * deg_to_rad; }
  Color color(const char* name) {
    uint32_t c[4] = {0, 0, 0, 0};
    std::sscanf(mml_getval_str(doc, next(name)), "%u,%u,%u,%u", &c[0], &c[1], &c[2], &c[3]);
    return (c[0] & 0xFF) | (c[1] & 0xFF) << 8 | (c[2] & 0xFF) << 16 | (c[3] & 0xFF) << 24;
  }
};

void read_desc(const MMLDocument* doc, const char* path, NodeIdx node, PSystemDesc* d) {
  const char* name = mml_getval_str(doc, node);
  if (std::strlen(name) > particles_max_name)
    LOG_ERROR("Particle system name %s is too long", name);
  std::strcpy(d->name, name);

  DescReader r = {doc, path, name, mml_get_child(doc, node, "texture")};
  if (r.at == 0) LOG_ERROR("Property texture is missing or in wrong place (psystem %s)", name);
  const char* texture = mml_getval_str(doc, r.at);
  char tex_path[tex_path_size];
  if (!join(tex_path, tex_path_size, particles_prefix, texture))
    LOG_ERROR("Particle texture path %s%s is too long (at most %u characters)", particles_prefix,
              texture, tex_path_size - 1);

  RectF& s = d->tex_source;
  s = {0.0f, 0.0f, 0.0f, 0.0f};
  std::sscanf(mml_getval_str(doc, r.next("tex_source")), "%f,%f,%f,%f", &s.left, &s.top,
              &s.right, &s.bottom);
  d->max_particles = r.count("max_particles");
  d->duration = r.number("duration");
  d->direction = r.number("direction");
  d->emission_rate = r.rate("emission_rate");
  d->min_lifetime = r.number("min_lifetime");
  d->max_lifetime = r.number("max_lifetime");
  d->min_start_dir = r.degrees("min_start_dir");
  d->max_start_dir = r.degrees("max_start_dir");
  d->min_start_speed = r.number("min_start_speed");
  d->max_start_speed = r.number("max_start_speed");
  d->min_end_dir = r.degrees("min_end_dir");
  d->max_end_dir = r.degrees("max_end_dir");
  d->min_end_speed = r.number("min_end_speed");
  d->max_end_speed = r.number("max_end_speed");
  d->min_start_size = r.number("min_start_size");
  d->max_start_size = r.number("max_start_size");
  d->min_end_size = r.number("min_end_size");
  d->max_end_size = r.number("max_end_size");
  d->min_start_angle = r.degrees("min_start_angle");
  d->max_start_angle = r.degrees("max_start_angle");
  d->min_end_angle = r.degrees("min_end_angle");
  d->max_end_angle = r.degrees("max_end_angle");
  d->min_start_color = r.color("min_start_color");
  d->max_start_color = r.color("max_start_color");
  d->min_end_color = r.color("min_end_color");
  d->max_end_color = r.color("max_end_color");
  // Loaded last: a description that fails above holds no texture.
  d->texture = tex_load(tex_path);
}

bool both_below(float min, float max, float limit) { return min < limit && max < limit; }

void emit(PSystem* ps) {
  const PSystemDesc* d = ps->desc;
  Particle* p = &ps->particles[ps->count++];
  p->birth = ps->age;
  p->pos = ps->pos;
  p->death = p->birth + lerp(d->min_lifetime, d->max_lifetime, rand_float());
  p->start_dir = lerp(d->min_start_dir, d->max_start_dir, rand_float()) + ps->direction;
  p->start_speed = lerp(d->min_start_speed, d->max_start_speed, rand_float());
  p->start_color = color_lerp(d->min_start_color, d->max_start_color, rand_float());
  p->start_size = lerp(d->min_start_size, d->max_start_size, rand_float());
  p->start_angle = lerp(d->min_start_angle, d->max_start_angle, rand_float());
  p->end_dir = both_below(d->min_end_dir, d->max_end_dir, not_set_rad)
                   ? p->start_dir
                   : lerp(d->min_end_dir, d->max_end_dir, rand_float()) + ps->direction;
  p->end_speed = both_below(d->min_end_speed, d->max_end_speed, not_set)
                     ? p->start_speed
                     : lerp(d->min_end_speed, d->max_end_speed, rand_float());
  p->end_color = d->min_end_color == 0 && d->max_end_color == 0
                     ? p->start_color
                     : color_lerp(d->min_end_color, d->max_end_color, rand_float());
  p->end_size = both_below(d->min_end_size, d->max_end_size, not_set)
                    ? p->start_size
                    : lerp(d->min_end_size, d->max_end_size, rand_float());
  p->end_angle = both_below(d->min_end_angle, d->max_end_angle, not_set_rad)
                     ? p->start_angle
                     : lerp(d->min_end_angle, d->max_end_angle, rand_float());
}

void free_system(PSystem* ps) {
  mem_free(ps->particles);
  ps->particles = nullptr;
  ps->active = false;
}

void update_system(PSystem* ps, float dt) {
  ps->age += dt;
  if (ps->age < ps->desc->duration) ps->accumulator += dt;

  const float age = ps->age;
  Particle* particles = ps->particles;
  uint32_t i = 0;
  while (i < ps->count) {
    Particle* p = &particles[i];
    if (p->death <= age) {
      *p = particles[--ps->count];
      p_stats.expired++;
      continue;
    }
    float u = (age - p->birth) / (p->death - p->birth);
    float dir = lerp(p->start_dir, p->end_dir, u);
    float step = lerp(p->start_speed, p->end_speed, u) * dt;
    // (1, 0) turned by dir and scaled by the step, written out: the same
    // numbers as vec2_rotate and vec2_scale, without two calls per particle.
    p->pos.x += std::cos(dir) * step;
    p->pos.y += std::sin(dir) * step;
    i++;
  }
  p_stats.particles_alive += ps->count;

  // Emission: every whole step that leaves some time in the accumulator (a
  // step that would empty it exactly waits for more). The steps are spent at
  // once, however many a long frame or a high rate brings; a full system
  // spends them without particles. The step is rounded to a float as the
  // accumulator is, so an accumulator of exactly one step divides to 1.
  const double step = 1.0f / ps->desc->emission_rate;
  const double steps = static_cast<double>(ps->accumulator) / step;
  double n = std::floor(steps);
  if (n == steps && n > 0.0) n -= 1.0;
  if (n >= 1.0) {
    ps->accumulator = static_cast<float>(std::max(0.0, ps->accumulator - n * step));
    p_stats.emissions += n < 4294967295.0 ? static_cast<uint32_t>(n) : 0xFFFFFFFFu;
    uint32_t room = ps->desc->max_particles - ps->count;
    uint32_t emitted = n < room ? static_cast<uint32_t>(n) : room;
    for (uint32_t k = 0; k < emitted; k++) emit(ps);
  }

  if (ps->age > ps->desc->duration && ps->count == 0) free_system(ps);
}

}  // namespace

void particles_init(const char* prefix, uint32_t layer) {
  particles_init_ex(prefix, "particles.mml", layer);
}

void particles_init_ex(const char* prefix, const char* file, uint32_t layer) {
  if (open) particles_close();
  particles_layer = layer;
  if (!prefix) prefix = "";
  if (std::strlen(prefix) >= path_size)
    LOG_ERROR("Particle prefix %s is too long (at most %u characters)", prefix, path_size - 1);
  std::strcpy(particles_prefix, prefix);
  char path[path_size];
  if (!join(path, path_size, particles_prefix, file))
    LOG_ERROR("Particle description path %s%s is too long (at most %u characters)",
              particles_prefix, file, path_size - 1);

  char* text = txtfile_read(path);
  MMLDocument doc;
  bool parsed = mml_deserialize(&doc, text);
  mem_free(text);
  if (!parsed)
    LOG_ERROR("Failed to deserialize particle description file %s: %s", path,
              mml_last_error(&doc));
  NodeIdx root = mml_root(&doc);
  if (std::strcmp(mml_get_name(&doc, root), "particles") != 0)
    LOG_ERROR("Invalid particle description file %s", path);

  uint32_t count = 0;
  for (NodeIdx c = mml_get_first_child(&doc, root); c != 0; c = mml_get_next(&doc, c)) {
    if (std::strcmp(mml_get_name(&doc, c), "psystem") != 0)
      LOG_ERROR("Bad particle system description %s in %s", mml_get_name(&doc, c), path);
    if (count == particles_max_descs)
      LOG_ERROR("Too many particle system descriptions in %s (at most %u)", path,
                particles_max_descs);
    read_desc(&doc, path, c, &psystem_descs[count++]);
  }
  mml_free(&doc);

  psystem_descs_count = count;
  for (PSystem& ps : psystems) ps = {};
  p_stats = {};
  p_stats.descs = count;
  open = true;
  // Closing the window releases the textures: the descriptions go first.
  video_on_close(particles_close);
}

void particles_close() {
  if (!open) return;
  for (PSystem& ps : psystems)
    if (ps.active) free_system(&ps);
  for (uint32_t i = 0; i < psystem_descs_count; i++) tex_free(psystem_descs[i].texture);
  psystem_descs_count = 0;
  p_stats.descs = 0;
  open = false;
}

bool particles_is_open() { return open; }

PSystem* particles_spawn(const char* name, const Vec2* pos, float direction) {
  return particles_spawn_ex(name, pos, direction, particles_camera_script);
}

void particles_set_camera(uint32_t camera, const ParticleCamera* cam) {
  cameras[camera] = cam && cam->on ? *cam : ParticleCamera{};
}

PSystem* particles_spawn_ex(const char* name, const Vec2* pos, float direction, uint32_t camera) {
  const PSystemDesc* desc = nullptr;
  for (uint32_t i = 0; i < psystem_descs_count && !desc; i++)
    if (std::strcmp(psystem_descs[i].name, name) == 0) desc = &psystem_descs[i];
  if (!desc) LOG_ERROR("Trying to spawn psystem with non-existing description %s", name);

  for (PSystem& ps : psystems) {
    if (ps.active) continue;
    ps.desc = desc;
    ps.pos = *pos;
    ps.direction = direction + desc->direction;
    ps.age = 0.0f;
    ps.accumulator = 0.0f;
    ps.count = 0;
    ps.particles = static_cast<Particle*>(MEM_ALLOC(sizeof(Particle) * desc->max_particles));
    ps.active = true;
    ps.camera = camera;
    return &ps;
  }
  return nullptr;
}

void particles_update(float t) {
  if (last_time == 0.0f) {
    last_time = t;
    return;
  }
  p_stats.systems_updated = 0;
  p_stats.particles_alive = 0;
  if (t - count_update_t > 1.0f) {
    p_stats.emissions_prev = p_stats.emissions;
    p_stats.expired_prev = p_stats.expired;
    p_stats.emissions = 0;
    p_stats.expired = 0;
    count_update_t = t;
  }
  if (!(t > last_time)) return;
  float dt = t - last_time;
  last_time = t;
  for (PSystem& ps : psystems) {
    if (!ps.active) continue;
    update_system(&ps, dt);
    p_stats.systems_updated++;
  }
}

void particles_draw() {
  for (const PSystem& ps : psystems) {
    if (!ps.active) continue;
    const PSystemDesc* d = ps.desc;
    const float w = d->tex_source.right - d->tex_source.left;
    const float h = d->tex_source.bottom - d->tex_source.top;
    // The source goes to the queue in texture fractions, converted once per
    // system rather than once per particle.
    uint32_t tw, th;
    tex_size(d->texture, &tw, &th);
    if (tw == 0 || th == 0) continue;  // the texture went with the window
    auto fw = static_cast<float>(tw), fh = static_cast<float>(th);
    QueuedRect quad = {d->texture,
                       {d->tex_source.left / fw, d->tex_source.top / fh,
                        d->tex_source.right / fw, d->tex_source.bottom / fh},
                       {}, 0, 0.0f};
    // Through the camera: positions turned, scaled and moved, sizes scaled
    // (the identity when it is off).
    const ParticleCamera& cam = cameras[ps.camera];
    const float zoom = cam.on ? cam.zoom : 1.0f, turn = cam.on ? cam.rotation : 0.0f;
    const float cos_a = std::cos(turn), sin_a = std::sin(turn);
    for (uint32_t i = 0; i < ps.count; i++) {
      const Particle& p = ps.particles[i];
      // A particle emitted with no lifetime is drawn at its start.
      float u = p.death > p.birth ? (ps.age - p.birth) / (p.death - p.birth) : 0.0f;
      float size = lerp(p.start_size, p.end_size, u) * zoom;
      float hw = w * size * 0.5f, hh = h * size * 0.5f;
      Vec2 at = p.pos;
      if (cam.on) {
        float dx = p.pos.x - cam.centre.x, dy = p.pos.y - cam.centre.y;
        at = {(dx * cos_a - dy * sin_a) * zoom + cam.origin.x,
              (dx * sin_a + dy * cos_a) * zoom + cam.origin.y};
      }
      quad.dest = {at.x - hw, at.y - hh, at.x + hw, at.y + hh};
      quad.tint = color_lerp(p.start_color, p.end_color, u);
      quad.rotation = lerp(p.start_angle, p.end_angle, u) + turn;
      video_queue_rect(particles_layer, &quad);
    }
  }
}

const ParticleStats* particle_stats() { return &p_stats; }

const PSystem* _particles_systems() { return psystems; }

}  // namespace tarnix
