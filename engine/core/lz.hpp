// LZ compression of the engine's data blocks (tilemap layers and collision
// masks). Stream: the uncompressed length L (4 bytes, little-endian), then
// groups of one flag byte and up to eight items, literals or back-references.
#pragma once

#include <cstdint>

namespace tarnix {

// A reference item is two bytes w = b0 | b1 << 8: it copies (w >> 11) + 3
// bytes from offset w & 0x7FF of the window, the lz_window bytes that end at
// the current output position (the output's start while that is shorter).
inline constexpr uint32_t lz_window = 2048;
inline constexpr uint32_t lz_min_match = 3;
inline constexpr uint32_t lz_max_match = 34;

// Greedy compression: at each position the longest match in the window,
// the earliest one on equal lengths. Returns a new tracked block of at least
// 4 + length + ceil(length / 8) bytes; the stream's size goes to out_size.
uint8_t* lz_compress(const void* data, uint32_t length, uint32_t* out_size);

// Returns the L decompressed bytes as a new tracked block (empty streams
// give an empty, non-null block) and stores L through out_size. A damaged
// stream (one that ends early, or a reference to bytes not produced yet, or
// one that runs past L) gives nullptr with out_size 0; it is never read past
// stream_size nor written past L.
uint8_t* lz_decompress(const void* stream, uint32_t stream_size, uint32_t* out_size);

}  // namespace tarnix
