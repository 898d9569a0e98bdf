// The engine's 32-bit string hash: MurmurHash2 with the tail's second byte
// shifted by 6. Scripts see these values, so they must never change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnix {

// Hash of length bytes at data (read as unsigned bytes).
uint32_t hash_murmur(const void* data, size_t length, uint32_t seed);

}  // namespace tarnix
