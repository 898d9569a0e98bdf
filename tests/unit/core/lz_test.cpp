/*
 * Tests the LZ compressor and decompressor against a plain greedy encoder written here. The stream
 * format is a 4-byte little-endian length L, then groups of one flag byte and up to eight items;
 * set bit i marks item i as a two-byte reference (11-bit offset from the window start, 5-bit
 * length minus 3), a clear bit marks a literal byte. Generators build random, text-like, tile-like
 * and periodic inputs. The compress and decompress helpers copy results out of mem blocks and free
 * them, so each test sees plain vectors. The tests cover round trips, exact stream bytes, the
 * worst-case size bound, and damaged, truncated and mislabelled streams.
 */
#include "core/lz.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/mem.hpp"

using namespace tarnix;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the engine's functions and hands back copies, freeing the blocks.
Bytes compress(const Bytes& data) {
  // Pre-filled with a nonzero value, so a size the engine failed to write would not pass as a
  // correct one.
  uint32_t size = 12345;
  uint8_t* block = lz_compress(data.data(), static_cast<uint32_t>(data.size()), &size);
  Bytes out(block, block + size);
  mem_free(block);
  return out;
}

// The stream is copied into a block of exactly its size, so that AddressSanitizer
// reports any read past it. ok is false when the result is null.
struct Decoded {
  bool ok;
  Bytes bytes;
};

Decoded decompress(const Bytes& stream, size_t size) {
  // At least one byte is allocated. For size 0 nothing is copied and the engine is told the length
  // is 0.
  auto* exact = new uint8_t[size ? size : 1];
  if (size) std::memcpy(exact, stream.data(), size);
  // Nonzero before the call, so the check below proves that failure writes 0 rather than leaving
  // the value untouched.
  uint32_t out_size = 12345;
  uint8_t* block = lz_decompress(exact, static_cast<uint32_t>(size), &out_size);
  delete[] exact;
  if (!block) {
    EXPECT_EQ(out_size, 0u) << "a failed decompression reports size 0";
    return {false, {}};
  }
  Decoded d{true, Bytes(block, block + out_size)};
  mem_free(block);
  return d;
}
Decoded decompress(const Bytes& stream) { return decompress(stream, stream.size()); }

// The greedy search exactly as described: every window position in
// increasing order, the longest match kept, the earliest on equal lengths.
Bytes reference_compress(const Bytes& in) {
  const size_t n = in.size();
  // The header is L in little-endian order, written before any group.
  Bytes out = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  // flags_at is the index of the current group's flag byte and item counts that group's items.
  // Starting item at 8 makes the first item open a group.
  size_t p = 0, flags_at = 0, item = 8;
  while (p < n) {
    if (item == 8) {
      flags_at = out.size();
      out.push_back(0);
      item = 0;
    }
    // The window holds the last 2048 positions at most, so offsets fit 0..2047. For example, p =
    // 3000 gives w = 952, and offset 0 names byte 952.
    size_t w = p >= 2049 ? p - 2048 : 0;
    size_t best = 0, best_c = 0;
    for (size_t c = w; c < p; c++) {
      // The compare may run past p into bytes the match itself covers, so a run can copy itself.
      // For 100 equal bytes, position 1 matches 34 bytes starting at position 0.
      size_t len = 0;
      while (len < 34 && p + len < n && in[c + len] == in[p + len]) len++;
      // Strict > keeps the earliest candidate when lengths tie.
      if (len > best) best = len, best_c = c;
    }
    // Lengths are stored minus 3, so matches of 0..2 bytes go out as literals.
    if (best < 3) {
      out.push_back(in[p++]);
    } else {
      size_t off = best_c - w;
      out.push_back(uint8_t(off & 0xFF));
      // off >> 8 is at most 7 and fills the low 3 bits. best - 3 is at most 31 and fills the top 5
      // bits. A 34-byte match at offset 0 gives 0x00, 0xF8.
      out.push_back(uint8_t((off >> 8) | ((best - 3) << 3)));
      out[flags_at] |= uint8_t(1u << item);
      p += best;
    }
    item++;
  }
  return out;
}

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(g());
  return b;
}

// Words drawn at random from a small vocabulary: text with many short matches.
Bytes english_like(size_t n, uint32_t seed) {
  static const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ",
                                "dog, ", "and ", "then ", "runs ", "away. ", "A ", "tile ",
                                "map ", "of ", "stone ", "walls\n"};
  std::mt19937 g(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[g() % std::size(words)];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

// 16-bit tile ids, little-endian: runs of one tile, rows often repeated.
Bytes tile_like(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  // One row is 64 tiles of two bytes each.
  const size_t row_bytes = 2 * 64;
  Bytes b, row(row_bytes);
  while (b.size() < n) {
    // A new row is drawn on the first pass and about one time in three; otherwise the previous row
    // repeats whole, giving long matches.
    if (b.empty() || g() % 3 == 0) {
      for (size_t i = 0; i < row_bytes;) {
        uint16_t tile = uint16_t(g() % 40);
        // Each run covers 1 to 20 tiles and is cut short at the row's end.
        for (size_t run = 1 + g() % 20; run > 0 && i < row_bytes; run--, i += 2) {
          row[i] = uint8_t(tile);
          row[i + 1] = uint8_t(tile >> 8);
        }
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  b.resize(n);
  return b;
}

// A random block of period bytes repeated up to n bytes.
Bytes periodic(size_t n, size_t period, uint32_t seed) {
  Bytes block = random_bytes(period, seed), b(n);
  for (size_t i = 0; i < n; i++) b[i] = block[i % period];
  return b;
}

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A stream of L then the given group bytes.
Bytes stream(uint32_t length, const Bytes& groups) { return concat(le32(length), groups); }

}  // namespace

TEST(Lz, HundredEqualBytesAreOneLiteralAndThreeReferences) {
  Bytes data(100, 'x');
  // Flags 0b1110; references at offset 0 of 34, 34 and 31 bytes.
  Bytes want = {100, 0, 0, 0, 0x0E, 'x', 0x00, 0xF8, 0x00, 0xF8, 0x00, 0xE0};
  EXPECT_EQ(compress(data), want);
  Decoded d = decompress(want);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.bytes, data);
}

// Only the length field is written; with no items there is no flag byte.
TEST(Lz, EmptyInputIsTheLengthAlone) {
  Bytes s = compress({});
  EXPECT_EQ(s, (Bytes{0, 0, 0, 0}));
  Decoded d = decompress(s);
  EXPECT_TRUE(d.ok) << "an empty result is not a failure";
  EXPECT_TRUE(d.bytes.empty());
}

TEST(Lz, OutputMatchesThePlainGreedySearchAndRoundTrips) {
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"one byte", {7}},
      {"two bytes", {7, 7}},
      {"three equal", {7, 7, 7, 7}},
      {"eight literals, one full group", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"nine literals", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"text", english_like(6000, 1)},
      {"tiles", tile_like(6000, 2)},
      {"random", random_bytes(3000, 3)},
      {"period 2047", periodic(5000, 2047, 4)},
      {"period 2048: matches at the window's first byte", periodic(5000, 2048, 5)},
      {"period 2049: just out of the window", periodic(5000, 2049, 6)},
      {"period 3", periodic(4000, 3, 7)},
      {"long run", Bytes(5000, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes s = compress(c.data);
    // The compressor must produce the greedy encoder's bytes exactly, not just any decodable
    // stream.
    EXPECT_EQ(s, reference_compress(c.data));
    size_t n = c.data.size();
    // Worst case is all literals plus one flag byte per eight items. Nine literals give 4 + 9 + 2
    // = 15 bytes.
    EXPECT_LE(s.size(), 4 + n + (n + 7) / 8);
    Decoded d = decompress(s);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, c.data);
  }
}

TEST(Lz, LargeInputsRoundTrip) {
  Bytes mixed = concat(english_like(300000, 8), tile_like(300000, 9));
  // Each input runs well past the 2048-byte window, so references are made from shifted window
  // starts.
  for (const Bytes& data : {mixed, random_bytes(100000, 10), periodic(200000, 2048, 11)}) {
    Bytes s = compress(data);
    EXPECT_LE(s.size(), 4 + data.size() + (data.size() + 7) / 8);
    Decoded d = decompress(s);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, data);
  }
}

TEST(Lz, ReferenceOffsetCountsFromTheWindowStart) {
  // 3000 literals, then a reference with offset 0: past 2048 bytes of output
  // the window starts at position - 2048, so it copies bytes 952..954.
  Bytes data(3000);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 % 251);
  Bytes groups;
  for (size_t i = 0; i < data.size(); i += 8) {
    groups.push_back(0);
    groups.insert(groups.end(), data.begin() + i, data.begin() + i + 8);
  }
  // Flag 0x01 makes the group's first item a reference; bytes 00 00 mean offset 0, length 3.
  groups.insert(groups.end(), {0x01, 0x00, 0x00});
  Decoded d = decompress(stream(3003, groups));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(Bytes(d.bytes.begin() + 3000, d.bytes.end()),
            Bytes(data.begin() + 952, data.begin() + 955));
}

TEST(Lz, ItemsAfterTheLastByteAreIgnored) {
  Bytes data = english_like(500, 12);
  Bytes s = compress(data);
  // 0xFF would flag eight references, but decoding has to stop once L bytes exist, so these bytes
  // are never read.
  Decoded d = decompress(concat(s, {0xFF, 0x12, 0x34, 0x56}));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.bytes, data);
}

TEST(Lz, DamagedStreamsFail) {
  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"shorter than the length", {1, 0, 0}},
      {"no group", stream(1, {})},
      {"flag byte without its literal", stream(1, {0x00})},
      {"reference cut after one byte", stream(4, {0x02, 'a', 0x00})},
      {"reference with no output yet", stream(3, {0x01, 0x00, 0x00})},
      {"reference to the current position", stream(4, {0x02, 'a', 0x01, 0x00})},
      {"reference past the output", stream(5, {0x02, 'a', 0x05, 0x00})},
      {"reference running past L", stream(4, {0x02, 'a', 0x00, 0x08})},
      {"length beyond what the stream can hold", stream(0xFFFFFFFF, {0xFF, 0, 0})},
  };
  // The reference cases all follow one literal 'a'. An offset of 1 is the current position, an
  // offset of 5 is past the output, and 0x08 in the second byte means length 4, giving 5 bytes for
  // L = 4.
  for (const auto& c : cases) EXPECT_FALSE(decompress(c.stream).ok) << c.name;
  // The smallest valid neighbour of the reference cases: "aaaa".
  Decoded d = decompress(stream(4, {0x02, 'a', 0x00, 0x00}));
  // An offset of 0 with length 3 at position 1 copies 'a' three times over bytes it is writing,
  // giving "aaaa".
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.bytes, Bytes(4, 'a'));
}

TEST(Lz, ImpossibleLengthIsRejectedBeforeAllocating) {
  MemStats before, after;
  mem_stats(&before);
  // One 17-byte group yields at most 8 × 34 = 272 bytes, so 100 stream bytes cannot hold
  // 0x7FFFFFFF. The check expects the engine to reject the length from the stream size, without
  // allocating.
  EXPECT_FALSE(decompress(stream(0x7FFFFFFF, Bytes(100, 0xFF))).ok);
  mem_stats(&after);
  EXPECT_EQ(after.n_allocations, before.n_allocations);
}

TEST(Lz, EveryTruncationOfAValidStreamFails) {
  Bytes data = concat(english_like(700, 13), tile_like(700, 14));
  Bytes s = compress(data);
  // k runs from 0 to one byte short of the full stream. Cuts inside the 4-byte header count too.
  for (size_t k = 0; k < s.size(); k++) EXPECT_FALSE(decompress(s, k).ok) << "cut to " << k;
  EXPECT_TRUE(decompress(s).ok);
}

TEST(Lz, WrongLengthGivesFailureOrAPrefix) {
  Bytes data = concat(english_like(600, 15), tile_like(600, 16));
  Bytes s = compress(data);
  for (uint32_t len = 0; len < data.size() + 40; len++) {
    Bytes t = s;
    std::memcpy(t.data(), le32(len).data(), 4);
    Decoded d = decompress(t);
    // A larger L runs out of stream. A smaller one may fail, for instance when a reference crosses
    // the new L, but if it succeeds it must give exactly the prefix.
    if (len > data.size()) {
      EXPECT_FALSE(d.ok) << "length " << len;
    } else if (d.ok) {
      EXPECT_EQ(d.bytes, Bytes(data.begin(), data.begin() + len)) << "length " << len;
    }
  }
}

TEST(Lz, RandomStreamsNeverReachOutsideTheirBuffers) {
  std::mt19937 g(17);
  for (int i = 0; i < 3000; i++) {
    uint32_t len = g() % 600;
    // Random bytes after a random length. Because the helper's buffer is exactly sized, a read
    // past it would be reported under AddressSanitizer. Any success must still match L.
    Bytes s = concat(le32(len), random_bytes(g() % 200, g()));
    Decoded d = decompress(s);
    if (d.ok) {
      EXPECT_EQ(d.bytes.size(), len);
    }
  }
}
