// MT19937: 624 words of state regenerated all at once ("twisted") every 624
// outputs, each output tempered on the way out.
#include "core/rand.hpp"

#include <array>

namespace tarnix {

namespace {

constexpr uint32_t state_words = 624;
constexpr uint32_t middle_word = 397;
constexpr uint32_t matrix = 0x9908B0DF;
constexpr uint32_t upper_mask = 0x80000000;
constexpr uint32_t lower_mask = 0x7FFFFFFF;
constexpr uint32_t default_seed = 5489;
// mt_index beyond a full state: nothing has seeded the generator yet.
constexpr uint32_t unseeded = state_words + 1;

// Shared process-wide state. mt_index counts the words already handed out, so state_words means
// the state is spent.
std::array<uint32_t, state_words> mt_state;
uint32_t mt_index = unseeded;

// Rewrites each word in place from the top bit of word i, the low 31 bits of word i + 1 and word i
// + 397, modulo 624. Later words therefore read ones already rewritten in this pass.
void twist() {
  for (uint32_t i = 0; i < state_words; i++) {
    uint32_t y = (mt_state[i] & upper_mask) | (mt_state[(i + 1) % state_words] & lower_mask);
    uint32_t v = mt_state[(i + middle_word) % state_words] ^ (y >> 1);
    if (y & 1) v ^= matrix;
    mt_state[i] = v;
  }
  mt_index = 0;
}

}  // namespace

void rand_init(uint32_t seed) {
  mt_state[0] = seed;
  for (uint32_t i = 1; i < state_words; i++) {
    uint32_t prev = mt_state[i - 1];
    mt_state[i] = 1812433253u * (prev ^ (prev >> 30)) + i;
  }
  // Left spent rather than twisted here, so the next rand_uint twists before its first output.
  mt_index = state_words;
}

uint32_t rand_uint() {
  if (mt_index == unseeded) rand_init(default_seed);
  if (mt_index >= state_words) twist();
  uint32_t y = mt_state[mt_index++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680;
  y ^= (y << 15) & 0xEFC60000;
  y ^= y >> 18;
  return y;
}

int32_t rand_int(int32_t a, int32_t b) {
  uint32_t u = rand_uint();
  // Example: a = -2, b = 3 gives range 5 and values -2 to 2.
  uint32_t range = static_cast<uint32_t>(b) - static_cast<uint32_t>(a);
  if (range == 0) return a;
  return static_cast<int32_t>(static_cast<uint32_t>(a) + u % range);
}

float rand_float() { return static_cast<float>(rand_uint()) * 0x1p-32f; }

float rand_float_range(float a, float b) { return a + rand_float() * (b - a); }

}  // namespace tarnix
