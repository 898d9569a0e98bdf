// The engine's one random generator: MT19937 as published by its authors,
// process-wide and unlocked (main thread only). Particles and the script rand
// module draw from it.
#pragma once

#include <cstdint>

namespace tarnix {

// Reseeds the generator. Until the first call it behaves as if seeded with
// 5489, the reference generator's default.
void rand_init(uint32_t seed);
// The next 32-bit output.
uint32_t rand_uint();
// a + (output mod (b - a)) in unsigned 32-bit arithmetic: a value in [a, b)
// when a < b. b equal to a leaves no range and gives a; when b < a the range
// wraps around as an unsigned number. One output is drawn in every case.
int32_t rand_int(int32_t a, int32_t b);
// The output converted to float and scaled by 2^-32. The conversion rounds,
// so outputs from 0xFFFFFF80 up give exactly 1: the range is [0, 1].
float rand_float();
// a + rand_float() * (b - a).
float rand_float_range(float a, float b);

}  // namespace tarnix
