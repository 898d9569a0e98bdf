// Base64 with low bits first. The inverse table is built at compile time, so
// there is no first-use initialisation to race on.
#include "core/base64.hpp"

#include <array>

#include "core/mem.hpp"

namespace tarnix {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char pad = '=';
constexpr int8_t not_a_digit = -1;

constexpr std::array<int8_t, 256> make_inverse() {
  std::array<int8_t, 256> inv{};
  inv.fill(not_a_digit);
  // Every byte that is not one of the 64 alphabet characters keeps -1, which the decoder checks
  // for rejection.
  for (int8_t i = 0; i < 64; i++) inv[static_cast<unsigned char>(alphabet[i])] = i;
  return inv;
}

constexpr std::array<int8_t, 256> base64_inv = make_inverse();

}  // namespace

char* base64_encode(const void* data, uint32_t length, uint32_t* out_size) {
  // Each started group of three bytes becomes four characters; for example, 4 bytes give (4+2)/3*4
  // = 8. The buffer holds exactly that many, with no terminating NUL.
  uint64_t text_size = (static_cast<uint64_t>(length) + 2) / 3 * 4;
  if (text_size > UINT32_MAX) {
    *out_size = 0;
    return nullptr;
  }
  const auto* in = static_cast<const uint8_t*>(data);
  auto* out = static_cast<char*>(MEM_ALLOC(text_size));
  char* o = out;
  for (uint32_t i = 0; i < length; i += 3) {
    uint32_t left = length - i;
    // The first byte fills the lowest bits, and digits are taken from bit 0 upward. For example,
    // the single byte 1 encodes as "BA==".
    uint32_t v = in[i];
    if (left > 1) v |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (left > 2) v |= static_cast<uint32_t>(in[i + 2]) << 16;
    o[0] = alphabet[v & 63];
    o[1] = alphabet[(v >> 6) & 63];
    o[2] = left > 1 ? alphabet[(v >> 12) & 63] : pad;
    o[3] = left > 2 ? alphabet[v >> 18] : pad;
    o += 4;
  }
  *out_size = static_cast<uint32_t>(text_size);
  return out;
}

uint8_t* base64_decode(const char* text, uint32_t length, uint32_t* out_size) {
  *out_size = 0;
  if (length % 4 != 0) return nullptr;
  uint32_t pads = 0;
  while (pads < 2 && pads < length && text[length - 1 - pads] == pad) pads++;
  uint32_t digits = length - pads;
  for (uint32_t i = 0; i < digits; i++)
    if (base64_inv[static_cast<unsigned char>(text[i])] == not_a_digit) return nullptr;

  // For example, "BA==" gives 4/4*3-2 = 1 byte.
  uint32_t size = length / 4 * 3 - pads;
  auto* out = static_cast<uint8_t*>(MEM_ALLOC(size));
  for (uint32_t i = 0, o = 0; i < length; i += 4) {
    uint32_t v = 0;
    // Padding positions add nothing, and o < size drops the surplus bytes of the last group.
    for (uint32_t k = 0; k < 4 && i + k < digits; k++)
      v |= static_cast<uint32_t>(base64_inv[static_cast<unsigned char>(text[i + k])]) << (6 * k);
    for (uint32_t k = 0; k < 3 && o < size; k++) out[o++] = static_cast<uint8_t>(v >> (8 * k));
  }
  *out_size = size;
  return out;
}

}  // namespace tarnix
