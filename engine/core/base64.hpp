// The engine's base64: the usual alphabet and '=' padding, but every 3-byte
// group is read as a little-endian 24-bit number and cut into 6-bit digits
// lowest first, so its texts do not decode as RFC 4648 base64.
#pragma once

#include <cstdint>

namespace tarnix {

// The text of 4 * ceil(length / 3) characters as a new tracked block, not
// NUL-terminated; its length goes to out_size. nullptr (out_size 0) only when
// that length would not fit in 32 bits.
char* base64_encode(const void* data, uint32_t length, uint32_t* out_size);

// The bytes of a text made by base64_encode as a new tracked block (an empty
// text gives an empty block); their count goes to out_size. A text whose
// length is not a multiple of 4, or with a character outside the alphabet
// (padding included, other than one or two '=' at the end) gives nullptr and
// out_size 0.
uint8_t* base64_decode(const char* text, uint32_t length, uint32_t* out_size);

}  // namespace tarnix
