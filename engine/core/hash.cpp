// MurmurHash2 over little-endian 4-byte blocks. The tail differs from the
// published algorithm (second byte shifted by 6, not 8); keep it that way.
#include "core/hash.hpp"

namespace tarnix {

namespace {

constexpr uint32_t murmur_m = 0x5BD1E995u;
constexpr int murmur_r = 24;

uint32_t read_le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

uint32_t hash_murmur(const void* data, size_t length, uint32_t seed) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t h = seed ^ static_cast<uint32_t>(length);
  for (; length >= 4; length -= 4, p += 4) {
    uint32_t k = read_le32(p);
    k *= murmur_m;
    k ^= k >> murmur_r;
    k *= murmur_m;
    h *= murmur_m;
    h ^= k;
  }
  switch (length) {
    case 3:
      h ^= uint32_t{p[2]} << 16;
      [[fallthrough]];
    case 2:
      h ^= uint32_t{p[1]} << 6;
      [[fallthrough]];
    case 1:
      h ^= p[0];
      h *= murmur_m;
      break;
    default:
      break;
  }
  h ^= h >> 13;
  h *= murmur_m;
  h ^= h >> 15;
  return h;
}

}  // namespace tarnix
