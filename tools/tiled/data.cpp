// Layer data as Tiled writes it: CSV, or base64 of little-endian 32-bit gids,
// maybe compressed with zlib, gzip or zstd. Decompression is bounded by what
// the layer can hold.
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

#include "tiled/read.hpp"

namespace tarnix::tiled {

// Grows the output as needed, starting at four times the input size or 1024 bytes and doubling,
// but never past limit; total_out counts every byte written so far, so each pass resumes writing
// right after them.
std::vector<unsigned char> inflate_all(const std::vector<unsigned char>& in,
                                       const std::string& where, size_t limit) {
  z_stream z{};
  // Window bits 15 plus 32 let zlib detect a zlib or a gzip header by itself, so one routine
  // serves both compressions.
  if (inflateInit2(&z, 15 + 32) != Z_OK) fail(where + ": zlib cannot start");
  std::vector<unsigned char> out(std::max<size_t>(1024, in.size() * 4));
  z.next_in = const_cast<unsigned char*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int status = Z_OK;
  while (status == Z_OK) {
    if (z.total_out == out.size()) {
      // A full buffer at limit stops the loop with status still Z_OK, so data longer than limit
      // fails below as damaged instead of being cut short.
      if (out.size() >= limit) break;
      out.resize(std::min(limit, out.size() * 2));
    }
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    status = inflate(&z, Z_NO_FLUSH);
  }
  // total_out is read before inflateEnd frees the stream.
  size_t size = z.total_out;
  inflateEnd(&z);
  if (status != Z_STREAM_END) fail(where + ": the compressed data is damaged (zlib/gzip)");
  out.resize(size);
  return out;
}

namespace {

// Tiled writes standard (RFC 4648) base64, with whitespace around it in TMX.
// The engine's core/base64 orders its digits differently, so it can't read it.
std::vector<unsigned char> base64_decode(const std::string& text, const std::string& where) {
  std::vector<unsigned char> out;
  uint32_t acc = 0;
  int bits = 0;
  bool ended = false;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      // Whitespace is still skipped after '=', so trailing newlines pass; only another digit after
      // padding is refused below.
      ended = true;
      continue;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
      continue;
    else
      fail(where + ": the base64 data holds the character '" + std::string(1, c) + "'");
    if (ended) fail(where + ": the base64 data goes on after its end ('=')");
    // Older bits shift off the top of the 32-bit word; only the low bits+8 bits are ever read. For
    // example, "TWE=" gives 19, 22 and 4: after two digits 12 bits emit 0x4D, after the third 10
    // bits emit 0x61, and the 2 bits left over are dropped.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>(acc >> bits));
    }
  }
  return out;
}

}  // namespace

// Tile gids of one layer or chunk from its text (CSV or base64, maybe
// compressed); count is the number of cells it must hold.
std::vector<uint32_t> decode_data(const std::string& text, const std::string& encoding,
                                  const std::string& compression, size_t count,
                                  const std::string& where) {
  std::vector<uint32_t> gids;
  if (encoding == "csv") {
    if (!compression.empty()) fail(where + ": CSV data cannot be compressed");
    const char* p = text.c_str();
    // Commas and whitespace are both skipped as separators, so empty fields and a trailing comma
    // read as nothing rather than as 0.
    while (*p) {
      if (*p == ',' || std::isspace(static_cast<unsigned char>(*p))) {
        p++;
        continue;
      }
      uint32_t v = 0;
      // from_chars into uint32_t refuses a minus sign and values past 4294967295, and the check
      // below refuses a number glued to other text such as "12a".
      auto r = std::from_chars(p, text.c_str() + text.size(), v);
      if (r.ec != std::errc() ||
          (*r.ptr && *r.ptr != ',' && !std::isspace(static_cast<unsigned char>(*r.ptr))))
        fail(where + ": the CSV data holds something other than tile numbers");
      gids.push_back(v);
      p = r.ptr;
    }
  } else if (encoding == "base64") {
    std::vector<unsigned char> bytes = base64_decode(text, where);
    if (compression == "zlib" || compression == "gzip") {
      // One byte beyond count cells is allowed so that too much data shows up as an error instead
      // of being silently truncated.
      bytes = inflate_all(bytes, where, count * 4 + 1);
    } else if (compression == "zstd") {
      // zstd fails with an error when the output does not fit, so the extra byte turns overlong
      // data into a size mismatch caught by the checks below.
      std::vector<unsigned char> out(count * 4 + 1);
      size_t n = ZSTD_decompress(out.data(), out.size(), bytes.data(), bytes.size());
      if (ZSTD_isError(n))
        fail(where + ": the compressed data is damaged (zstd: " + ZSTD_getErrorName(n) + ")");
      out.resize(n);
      bytes = out;
    } else if (!compression.empty()) {
      fail(where + ": the compression \"" + compression + "\" is not supported (zlib, gzip, zstd)");
    }
    if (bytes.size() % 4 != 0) fail(where + ": the data is not a whole number of tiles");
    for (size_t i = 0; i < bytes.size(); i += 4)
      gids.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                     static_cast<uint32_t>(bytes[i + 3]) << 24);
  } else {
    fail(where + ": the encoding \"" + encoding + "\" is not supported (csv, base64)");
  }
  // Applies to every encoding: a layer or chunk must hold exactly count cells, neither fewer nor
  // more.
  check_count(gids.size(), count, where);
  return gids;
}

}  // namespace tarnix::tiled
