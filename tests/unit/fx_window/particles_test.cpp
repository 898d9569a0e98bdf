// Particle systems with a real window (the descriptions load textures): the
// emission accumulator, full systems, constant speed, the direction turn,
// systems ending and freeing their slots, and the fatal paths.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/rand.hpp"
#include "fx/particles.hpp"
#include "platform/video.hpp"
#include "test_util.hpp"

extern "C" {
#include <stb/stb_image_write.h>
}

using namespace tarnix;

namespace {

struct Desc {
  std::string name = "p";
  float duration = 100.0f;
  float direction = 0.0f;
  float rate = 10.0f;
  uint32_t max = 100;
  float life = 10.0f;
  float start_dir = 0.0f;  // degrees, min = max
  float speed = 100.0f;
  float end_speed = -1000.0f;
};

std::string psystem(const Desc& d) {
  char text[2048];
  std::snprintf(text, sizeof text,
                "(psystem %s (texture white.png) (tex_source \"0,0,8,8\") (max_particles %u)"
                " (duration %g) (direction %g) (emission_rate %g)"
                " (min_lifetime %g) (max_lifetime %g) (min_start_dir %g) (max_start_dir %g)"
                " (min_start_speed %g) (max_start_speed %g) (min_end_dir -1000)"
                " (max_end_dir -1000) (min_end_speed %g) (max_end_speed %g)"
                " (min_start_size 1) (max_start_size 1) (min_end_size -1000)"
                " (max_end_size -1000) (min_start_angle 0) (max_start_angle 0)"
                " (min_end_angle -1000) (max_end_angle -1000)"
                " (min_start_color \"255,255,255,255\") (max_start_color \"255,255,255,255\")"
                " (min_end_color \"0,0,0,0\") (max_end_color \"0,0,0,0\"))",
                d.name.c_str(), d.max, d.duration, d.direction, d.rate, d.life, d.life,
                d.start_dir, d.start_dir, d.speed, d.speed, d.end_speed, d.end_speed);
  return text;
}

// Times keep growing across the tests of one process: the module remembers
// the last time it was given.
float clock_now = 1.0f;

class ParticlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    video_init_exr(64, 64, 64, 64, "particles test", false);
    std::vector<Color> pixels(8 * 8, 0xFFFFFFFFu);
    stbi_write_png(dir_.file("white.png").c_str(), 8, 8, 4, pixels.data(), 8 * 4);
    rand_init(1);
  }
  void TearDown() override {
    particles_close();
    video_close();
  }
  void load(const std::vector<Desc>& descs) {
    std::string text = "(particles _";
    for (const Desc& d : descs) text += " " + psystem(d);
    text += ")";
    test_util::write_file(dir_.file("particles.mml"), text);
    particles_init((dir_.path().string() + "/").c_str(), 3);
  }
  // Starts a fresh time step sequence: one update that moves nothing alive.
  void start_clock() { particles_update(clock_now += 10.0f); }
  void advance(float dt) { particles_update(clock_now += dt); }

  test_util::TempDir dir_;
};

TEST_F(ParticlesTest, AccumulatorEmitsWholeStepsAndKeepsTheRest) {
  load({Desc{}});
  start_clock();
  Vec2 pos = {10.0f, 20.0f};
  PSystem* ps = particles_spawn("p", &pos, 0.0f);
  ASSERT_NE(ps, nullptr);
  advance(0.25f);
  EXPECT_EQ(ps->count, 2u);
  EXPECT_NEAR(ps->accumulator, 0.05f, 1e-3f);
  EXPECT_EQ(particle_stats()->systems_updated, 1u);
  EXPECT_EQ(particle_stats()->particles_alive, 0u);  // counted before emission

  // Exactly one step left is not emitted: a - step is 0. (An age past the
  // duration adds no emission time and ends the empty system afterwards.)
  PSystem* other = particles_spawn("p", &pos, 0.0f);
  other->accumulator = 0.1f;
  other->age = 1000.0f;
  particles_update(clock_now);  // an equal time does nothing
  EXPECT_TRUE(other->active);
  advance(0.05f);
  EXPECT_EQ(other->count, 0u);
  EXPECT_FALSE(other->active);
  // Emitted particles share the spawn position and first move on the next update.
  EXPECT_NEAR(ps->particles[0].pos.x, 15.0f, 1e-3f);  // moved in the update above
}

// However many steps one update brings (a long frame; steps far below the
// accumulator's precision), all are spent at once, as many particles as
// there is room for.
TEST_F(ParticlesTest, OneUpdateSpendsAllItsStepsAtOnce) {
  struct Case {
    float rate;
    uint32_t max;
    float dt;
    uint32_t count;
    float rest;
  };
  for (const Case& c : {Case{10.0f, 100, 5.25f, 52, 0.05f}, Case{1e10f, 50, 0.25f, 50, 0.0f}}) {
    Desc d;
    d.rate = c.rate;
    d.max = c.max;
    load({d});
    start_clock();
    Vec2 pos = {0.0f, 0.0f};
    PSystem* ps = particles_spawn("p", &pos, 0.0f);
    advance(c.dt);
    EXPECT_EQ(ps->count, c.count) << "rate " << c.rate;
    EXPECT_NEAR(ps->accumulator, c.rest, 1e-3f) << "rate " << c.rate;
  }
}

TEST_F(ParticlesTest, EarlierTimesChangeNothing) {
  load({Desc{}});
  start_clock();
  Vec2 pos = {0.0f, 0.0f};
  PSystem* ps = particles_spawn("p", &pos, 0.0f);
  advance(0.25f);
  Particle before = ps->particles[0];
  float age = ps->age, acc = ps->accumulator;
  particles_update(clock_now - 1.0f);
  EXPECT_EQ(ps->age, age);
  EXPECT_EQ(ps->accumulator, acc);
  EXPECT_EQ(ps->count, 2u);
  EXPECT_EQ(ps->particles[0].pos.x, before.pos.x);
  advance(0.0f);
  EXPECT_EQ(ps->age, age);
}

TEST_F(ParticlesTest, FullSystemKeepsSpendingEmissionTime) {
  Desc d;
  d.max = 5;
  d.life = 0.55f;
  load({d});
  start_clock();
  Vec2 pos = {0.0f, 0.0f};
  PSystem* ps = particles_spawn("p", &pos, 0.0f);
  advance(0.55f);  // five steps: five particles born at age 0.55
  EXPECT_EQ(ps->count, 5u);
  advance(0.5f);  // five more steps, all spent on a full system
  EXPECT_EQ(ps->count, 5u);
  EXPECT_NEAR(ps->accumulator, 0.05f, 1e-3f);
  advance(0.1f);  // the first five die (age 1.15 >= 1.1); one new step
  EXPECT_EQ(ps->count, 1u);
  EXPECT_NEAR(ps->particles[0].birth, 1.15f, 1e-4f);
}

TEST_F(ParticlesTest, NotSetEndSpeedKeepsTheSpeedConstant) {
  Desc constant, slowing;
  constant.name = "constant";
  slowing.name = "slowing";
  slowing.end_speed = 0.0f;
  load({constant, slowing});
  start_clock();
  Vec2 pos = {0.0f, 0.0f};
  PSystem* a = particles_spawn("constant", &pos, 0.0f);
  PSystem* b = particles_spawn("slowing", &pos, 0.0f);
  advance(0.15f);
  EXPECT_EQ(a->particles[0].end_speed, 100.0f);
  EXPECT_EQ(b->particles[0].end_speed, 0.0f);
  for (int i = 0; i < 10; i++) advance(0.5f);
  EXPECT_NEAR(a->particles[0].pos.x, 500.0f, 0.05f);
  EXPECT_LT(b->particles[0].pos.x, 400.0f);
}

TEST_F(ParticlesTest, SpawnDirectionTurnsEveryParticle) {
  Desc d;
  d.start_dir = 30.0f;
  d.direction = 0.0f;
  load({d});
  start_clock();
  Vec2 pos = {0.0f, 0.0f};
  PSystem* ps = particles_spawn("p", &pos, 1.5707963f);
  advance(0.15f);
  EXPECT_NEAR(ps->particles[0].start_dir, 1.5707963f + 30.0f * 0.017453292f, 1e-5f);
  EXPECT_EQ(ps->particles[0].end_dir, ps->particles[0].start_dir);
  advance(0.1f);
  // Speed 100 for 0.1 at 120 degrees, y downwards.
  EXPECT_NEAR(ps->particles[0].pos.x, 10.0f * std::cos(2.0943951f), 1e-3f);
  EXPECT_NEAR(ps->particles[0].pos.y, 10.0f * std::sin(2.0943951f), 1e-3f);
}

TEST_F(ParticlesTest, SystemEndsWhenOldAndEmptyAndFreesItsSlot) {
  // Binary fractions only, so every sum is exact.
  Desc d;
  d.rate = 8.0f;
  d.duration = 0.25f;
  d.life = 0.5f;
  load({d});
  start_clock();
  Vec2 pos = {0.0f, 0.0f};
  PSystem* ps = particles_spawn("p", &pos, 0.0f);
  advance(0.25f);  // age 0.25, not below the duration: no emission time
  EXPECT_EQ(ps->count, 0u);
  EXPECT_TRUE(ps->active);  // age does not exceed the duration yet
  advance(0.125f);
  EXPECT_FALSE(ps->active);

  d.duration = 0.375f;
  load({d});
  start_clock();
  ps = particles_spawn("p", &pos, 0.0f);
  advance(0.25f);  // one particle (0.125 stays), dies at age 0.75
  EXPECT_EQ(ps->count, 1u);
  advance(0.25f);  // age 0.5 > duration, one particle left
  EXPECT_TRUE(ps->active);
  advance(0.25f);  // age 0.75: the particle dies, the system ends
  EXPECT_FALSE(ps->active);
  EXPECT_EQ(particles_spawn("p", &pos, 0.0f), ps);  // the lowest free slot again
}

TEST_F(ParticlesTest, FortyNinthSpawnReturnsNull) {
  load({Desc{}});
  Vec2 pos = {0.0f, 0.0f};
  for (uint32_t i = 0; i < particles_max_systems; i++)
    ASSERT_NE(particles_spawn("p", &pos, 0.0f), nullptr);
  EXPECT_EQ(particles_spawn("p", &pos, 0.0f), nullptr);
  start_clock();
  advance(0.25f);
  EXPECT_EQ(particle_stats()->systems_updated, particles_max_systems);
}

TEST_F(ParticlesTest, StatisticsCountDescriptionsAndSteps) {
  Desc a, b;
  b.name = "q";
  load({a, b});
  EXPECT_EQ(particle_stats()->descs, 2u);
  start_clock();
  start_clock();  // rolls the second over
  Vec2 pos = {0.0f, 0.0f};
  particles_spawn("p", &pos, 0.0f);
  advance(0.25f);
  EXPECT_EQ(particle_stats()->emissions, 2u);
}

using ParticlesDeathTest = ParticlesTest;

TEST_F(ParticlesDeathTest, UnknownNameIsFatal) {
  load({Desc{}});
  Vec2 pos = {0.0f, 0.0f};
  EXPECT_EXIT(particles_spawn("nope", &pos, 0.0f), ::testing::ExitedWithCode(1),
              "Trying to spawn psystem with non-existing description nope");
}

TEST_F(ParticlesDeathTest, SpawnBeforeAnyDescriptionIsFatal) {
  Vec2 pos = {0.0f, 0.0f};
  EXPECT_EXIT(particles_spawn("p", &pos, 0.0f), ::testing::ExitedWithCode(1),
              "Trying to spawn psystem with non-existing description p");
}

TEST_F(ParticlesDeathTest, MoreThan32DescriptionsAreFatal) {
  std::vector<Desc> descs(33);
  EXPECT_EXIT(load(descs), ::testing::ExitedWithCode(1),
              "Too many particle system descriptions in .*particles.mml");
}

}  // namespace
