// LZ compressor and decompressor. The compressor finds its matches through
// hash chains over the window, walked oldest first, which gives the same
// choices as comparing every window position in turn, only faster.
#include "core/lz.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "core/mem.hpp"

namespace tarnix {

namespace {

constexpr uint32_t hash_bits = 12;
constexpr uint32_t no_pos = 0xFFFFFFFF;
constexpr uint32_t items_per_group = 8;
constexpr uint32_t offset_mask = lz_window - 1;
constexpr uint32_t length_shift = 11;
// A full group is 17 stream bytes for 8 × 34 output bytes: no stream byte
// yields more than 16.
constexpr uint64_t max_expansion = 16;

uint32_t read_u32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void write_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The window starts lz_window bytes back once there are that many.
uint32_t window_start(uint32_t pos) { return pos > lz_window ? pos - lz_window : 0; }

// --- match finding ---

// The window's positions, one list per hash of the three bytes they start,
// kept oldest first so the earliest of equally long matches is met first.
struct Chains {
  std::array<uint32_t, 1u << hash_bits> oldest;
  std::array<uint32_t, 1u << hash_bits> newest;
  std::array<uint32_t, lz_window> next;  // by position mod lz_window
};

uint32_t hash3(const uint8_t* p) {
  uint32_t key = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
  return (key * 2654435761u) >> (32 - hash_bits);
}

void chains_add(Chains* ch, const uint8_t* in, uint32_t pos) {
  uint32_t h = hash3(in + pos);
  ch->next[pos & offset_mask] = no_pos;
  if (ch->newest[h] == no_pos)
    ch->oldest[h] = pos;
  else
    ch->next[ch->newest[h] & offset_mask] = pos;
  ch->newest[h] = pos;
}

// Positions leave the window in increasing order, so each is the oldest of its list.
void chains_drop(Chains* ch, const uint8_t* in, uint32_t pos) {
  uint32_t h = hash3(in + pos);
  ch->oldest[h] = ch->next[pos & offset_mask];
  if (ch->oldest[h] == no_pos) ch->newest[h] = no_pos;
}

// Compares eight bytes at a time while limit allows, then bytewise. On a
// little-endian machine (as everywhere in the engine) the lowest differing
// bit of the two words lies in the first differing byte.
uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<uint32_t>(std::countr_zero(x ^ y)) / 8;
  }
  while (n < limit && a[n] == b[n]) n++;
  return n;
}

struct Match {
  uint32_t pos, length;
};

// The longest match for pos among the listed positions, at most limit bytes
// long; length 0 when none reaches lz_min_match.
Match find_match(const Chains& ch, const uint8_t* in, uint32_t pos, uint32_t limit) {
  Match best = {0, 0};
  for (uint32_t c = ch.oldest[hash3(in + pos)]; c != no_pos; c = ch.next[c & offset_mask]) {
    uint32_t n = match_length(in + c, in + pos, limit);
    if (n >= lz_min_match && n > best.length) {
      best = {c, n};
      if (n == limit) break;
    }
  }
  return best;
}

// Decodes the groups of in[0, size) into exactly length bytes of out; false
// when the groups are damaged.
bool decode_groups(const uint8_t* in, uint32_t size, uint8_t* out, uint32_t length) {
  uint32_t s = 0, pos = 0;
  while (pos < length) {
    if (s == size) return false;
    uint32_t flags = in[s++];
    for (uint32_t k = 0; k < items_per_group && pos < length; k++, flags >>= 1) {
      if (!(flags & 1)) {
        if (s == size) return false;
        out[pos++] = in[s++];
        continue;
      }
      if (size - s < 2) return false;
      uint32_t w = in[s] | static_cast<uint32_t>(in[s + 1]) << 8;
      s += 2;
      uint32_t from = window_start(pos) + (w & offset_mask);
      uint32_t n = (w >> length_shift) + lz_min_match;
      if (from >= pos || n > length - pos) return false;
      if (pos - from >= n) {
        std::memcpy(out + pos, out + from, n);
        pos += n;
      } else {
        // The copy overlaps the bytes it produces: byte by byte, in order.
        for (uint32_t end = pos + n; pos < end;) out[pos++] = out[from++];
      }
    }
  }
  return true;
}

}  // namespace

uint8_t* lz_compress(const void* data, uint32_t length, uint32_t* out_size) {
  const auto* in = static_cast<const uint8_t*>(data);
  size_t bound = 4 + static_cast<size_t>(length) + (static_cast<size_t>(length) + 7) / 8;
  auto* out = static_cast<uint8_t*>(MEM_ALLOC(bound));
  write_u32(out, length);
  size_t o = 4;

  Chains ch;
  ch.oldest.fill(no_pos);
  ch.newest.fill(no_pos);
  // Only positions with three bytes left can start a match.
  uint32_t hashable_end = length >= lz_min_match ? length - lz_min_match + 1 : 0;
  uint32_t added = 0, dropped = 0;

  size_t flags_at = 0;
  uint32_t item = items_per_group;
  uint32_t pos = 0;
  while (pos < length) {
    // The window for pos is [pos - lz_window, pos); positions leave it before
    // new ones reuse their slots.
    uint32_t start = window_start(pos);
    for (; dropped < start; dropped++)
      if (dropped < hashable_end) chains_drop(&ch, in, dropped);
    for (; added < pos; added++)
      if (added < hashable_end) chains_add(&ch, in, added);

    if (item == items_per_group) {
      flags_at = o++;
      out[flags_at] = 0;
      item = 0;
    }
    uint32_t limit = length - pos < lz_max_match ? length - pos : lz_max_match;
    Match m = limit >= lz_min_match ? find_match(ch, in, pos, limit) : Match{0, 0};
    if (m.length >= lz_min_match) {
      uint32_t w = (m.pos - start) | (m.length - lz_min_match) << length_shift;
      out[o++] = static_cast<uint8_t>(w);
      out[o++] = static_cast<uint8_t>(w >> 8);
      out[flags_at] |= static_cast<uint8_t>(1u << item);
      pos += m.length;
    } else {
      out[o++] = in[pos++];
    }
    item++;
  }
  *out_size = static_cast<uint32_t>(o);
  return out;
}

uint8_t* lz_decompress(const void* stream, uint32_t stream_size, uint32_t* out_size) {
  *out_size = 0;
  const auto* in = static_cast<const uint8_t*>(stream);
  if (stream_size < 4) return nullptr;
  uint32_t length = read_u32(in);
  // A length the stream cannot reach marks it as damaged before anything is allocated.
  if (length > (stream_size - 4) * max_expansion) return nullptr;

  auto* out = static_cast<uint8_t*>(MEM_ALLOC(length));
  if (!decode_groups(in + 4, stream_size - 4, out, length)) {
    mem_free(out);
    return nullptr;
  }
  *out_size = length;
  return out;
}

}  // namespace tarnix
