// bftbake: rasterises the glyphs of a TrueType font with stb_truetype, packs
// them into a power-of-two atlas with stb_rect_pack and writes the atlas PNG
// (white glyphs, alpha coverage) and the ".bft" file the engine reads
// (version 2: glyphs of any Unicode code point).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <stb/stb_image_write.h>
#include <stb/stb_rect_pack.h>
#include <stb/stb_truetype.h>
}

namespace {

// The largest atlas side that pack tries; main also refuses any single glyph wider or taller than
// this.
constexpr int max_atlas = 4096;
constexpr size_t max_name = 63;  // the longest atlas name a ".bft" file holds
constexpr long max_code = 0x10FFFF;  // the last Unicode code point

// The exit statuses listed here match main: 2 comes from argument errors and 1 from fail.
void usage() {
  std::fprintf(stderr,
               "usage: bftbake FONT.ttf SIZE OUT_BASENAME [--chars RANGE] [--padding N]\n"
               "  Rasterises the font's glyphs at SIZE pixels (ascent to descent) and writes\n"
               "  OUT_BASENAME.png (the atlas) and OUT_BASENAME.bft (metrics).\n"
               "  --chars RANGE  Unicode code points to bake: a comma-separated list of\n"
               "                 codes and ranges, such as 32-255,256-383,8364 (default\n"
               "                 32-255, ASCII and Latin-1)\n"
               "  --padding N    empty pixels around each glyph in the atlas (default 1)\n"
               "Exit status: 0 on success, 1 when baking fails, 2 on bad usage.\n");
}

// A whole decimal number in [low, high], or false.
bool parse_int(const std::string& text, long low, long high, long* out) {
  // An empty string would make strtol return 0 with end at the terminator, so it is refused here.
  if (text.empty()) return false;
  // strtol sets errno but never clears it, so it is reset first; otherwise a leftover value could
  // look like ERANGE.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // end must reach the terminator, so "12px" fails. Leading spaces and a '+' sign are still
  // accepted by strtol.
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// "32-126,169" into a set of code points.
bool parse_chars(const std::string& spec, std::vector<bool>* chosen) {
  // One flag per code point, 1,114,112 in all. All are cleared first, so only the listed codes end
  // up chosen.
  chosen->assign(max_code + 1, false);
  size_t start = 0;
  // Using <= rather than < lets a trailing comma produce a final empty item, which parse_int
  // rejects, so "32," fails just as "" does.
  while (start <= spec.size()) {
    size_t comma = spec.find(',', start);
    // When no comma is left, npos as the length takes the rest of the string.
    std::string item = spec.substr(start, comma == std::string::npos ? comma : comma - start);
    // The search for the dash starts at index 1, so a leading minus stays in the number. The range
    // 0 to max_code then refuses it, so "-5" fails instead of being read as a range.
    size_t dash = item.find('-', 1);
    long first, last;
    if (dash == std::string::npos) {
      if (!parse_int(item, 0, max_code, &first)) return false;
      last = first;
    } else if (!parse_int(item.substr(0, dash), 0, max_code, &first) ||
               !parse_int(item.substr(dash + 1), 0, max_code, &last) || last < first) {
      return false;
    }
    // Overlapping items set the same flags again, so "65-70,68" chooses the same codes as "65-70".
    for (long c = first; c <= last; c++) (*chosen)[c] = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// One glyph's bitmap and pixel metrics. atlas_x and atlas_y stay 0 until pack places the glyph,
// and they stay 0 for an empty glyph.
struct BakedGlyph {
  int code;
  int width, height;
  // x_offset and y_offset place the bitmap's top-left corner relative to a pen whose top is the
  // text's top. advance is rounded from font units.
  int x_offset, y_offset, advance;
  std::vector<unsigned char> coverage;  // width x height
  int atlas_x = 0, atlas_y = 0;
};

// Packs every glyph (with padding around it) into the smallest power-of-two
// atlas, growing width first; false when even the largest does not hold them.
bool pack(std::vector<BakedGlyph>* glyphs, int padding, int* atlas_w, int* atlas_h) {
  // Sizes are tried in the order 16x16, 32x16, 32x32, 64x32, 64x64 and so on. At h = 4096, the
  // width cap leaves only 4096x4096.
  for (int h = 16; h <= max_atlas; h *= 2) {
    for (int w = h; w <= 2 * h && w <= max_atlas; w *= 2) {
      std::vector<stbrp_rect> rects(glyphs->size());
      for (size_t i = 0; i < glyphs->size(); i++) {
        const BakedGlyph& g = (*glyphs)[i];
        bool empty = g.width == 0 || g.height == 0;
        rects[i] = {};
        rects[i].id = static_cast<int>(i);
        // Padding goes on both sides, so a 10x12 glyph with padding 1 takes a 12x14 rect. An empty
        // glyph takes a zero-sized rect.
        rects[i].w = empty ? 0 : g.width + 2 * padding;
        rects[i].h = empty ? 0 : g.height + 2 * padding;
      }
      // One node per column of the atlas width, the count passed to stbrp_init_target.
      std::vector<stbrp_node> nodes(static_cast<size_t>(w));
      stbrp_context context;
      stbrp_init_target(&context, w, h, nodes.data(), w);
      // If the rects do not all fit, the next size is tried with freshly built rects and nodes.
      if (!stbrp_pack_rects(&context, rects.data(), static_cast<int>(rects.size()))) continue;
      // Each result is matched to its glyph by id. The glyph's pixels start inside the padding, at
      // the rect's corner plus padding.
      for (const stbrp_rect& r : rects) {
        BakedGlyph& g = (*glyphs)[static_cast<size_t>(r.id)];
        bool empty = g.width == 0 || g.height == 0;
        g.atlas_x = empty ? 0 : r.x + padding;
        g.atlas_y = empty ? 0 : r.y + padding;
      }
      *atlas_w = w;
      *atlas_h = h;
      return true;
    }
  }
  return false;
}

// Writes little-endian. The value is cut to 16 bits, so an offset of -3 is written as 0xFFFD and
// must be read back as signed.
void put16(std::string* out, int value) {
  auto v = static_cast<uint16_t>(value);
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

// The low half is written first, matching the little-endian order of put16.
void put32(std::string* out, uint32_t value) {
  put16(out, static_cast<int>(value & 0xFFFF));
  put16(out, static_cast<int>(value >> 16));
}

// Returns 1, the exit status for a failed bake, so main can return fail(...) directly.
int fail(const std::string& message) {
  std::fprintf(stderr, "bftbake: %s\n", message.c_str());
  return 1;
}

// --- checking a font before stb_truetype reads it ---
//
// stb_truetype trusts every offset and count in the file. Everything it will
// read for the glyphs baked here is checked first against the file's size,
// so a damaged font is refused with a reason instead of crashing the tool.

struct FontCheck {
  // The font file's bytes. The readers below index it without bounds checks, so every offset is
  // checked against size before it is read.
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  // Absolute file offsets of the tables that the glyph and cmap checks read; cmap_end is one past
  // the cmap table. loca_long is head's offset format: 0 for 16-bit loca entries, 1 for 32-bit
  // ones.
  uint32_t cmap = 0, cmap_end = 0, hmtx = 0, loca = 0, glyf = 0, glyf_length = 0;
  uint32_t num_glyphs = 0, long_metrics = 0, loca_long = 0;
  // Per glyph: 0 not checked yet, -1 being checked, else the depth of its
  // component tree (1 for a simple glyph); and the points stb will allocate.
  std::vector<int> depth;
  std::vector<uint64_t> points;
};

// Past this many levels of components, or this many points in one glyph's tree, check_glyph
// refuses the glyph.
constexpr int max_component_depth = 16;
constexpr uint64_t max_glyph_points = 1u << 20;

// Subtracting instead of adding keeps offset + length from overflowing. With size 100, offset 90
// and length 20: 20 > 10, so the check fails.
bool has(const FontCheck& f, uint64_t offset, uint64_t length) {
  return offset <= f.size && length <= f.size - offset;
}
// Reads big-endian, the byte order of TrueType files; the caller must already have checked that
// both bytes lie inside the file.
uint32_t u16(const FontCheck& f, uint64_t at) { return uint32_t{f.data[at]} << 8 | f.data[at + 1]; }
int32_t s16(const FontCheck& f, uint64_t at) { return static_cast<int16_t>(u16(f, at)); }
uint32_t u32(const FontCheck& f, uint64_t at) { return u16(f, at) << 16 | u16(f, at + 2); }

// The tables stb_truetype uses; false with a reason when one is missing,
// outside the file or too short for what is read from it.
bool check_tables(FontCheck* f, std::string* reason) {
  // 12 bytes is the directory header: version, table count and three search fields.
  if (f->size < 12) {
    *reason = "the file is " + std::to_string(f->size) + " bytes long";
    return false;
  }
  // A collection starts with a list of fonts; the first is baked.
  uint64_t start = 0;
  if (std::memcmp(f->data, "ttcf", 4) == 0) {
    // A collection header has its version at 4, its font count at 8 and the first font's offset at
    // 12; has(*f, 8, 8) covers the last two.
    uint32_t version = u32(*f, 4);
    if ((version != 0x10000 && version != 0x20000) || !has(*f, 8, 8) || u32(*f, 8) == 0) {
      *reason = "its font collection header is damaged";
      return false;
    }
    // start now points at the first font's directory, which is checked below like that of a plain
    // font.
    start = u32(*f, 12);
  }
  if (!has(*f, start, 12)) {
    *reason = "its table directory lies outside the file";
    return false;
  }
  const unsigned char* tag = f->data + start;
  bool known = std::memcmp(tag, "\0\1\0\0", 4) == 0 || std::memcmp(tag, "true", 4) == 0 ||
               std::memcmp(tag, "1\0\0\0", 4) == 0 || std::memcmp(tag, "OTTO", 4) == 0;
  if (!known) {
    *reason = "it does not start with a font signature";
    return false;
  }
  // Each directory record is 16 bytes: tag, checksum, offset and length. This is why offset and
  // length are read at record + 8 and record + 12.
  uint32_t count = u16(*f, start + 4);
  if (!has(*f, start + 12, uint64_t{count} * 16)) {
    *reason = "its table directory is cut short";
    return false;
  }
  struct Wanted {
    const char* tag;
    uint32_t min_length;
    uint32_t offset = 0, length = 0;
    bool found = false;
  } wanted[] = {{"cmap", 4}, {"head", 54}, {"hhea", 36}, {"hmtx", 4},
                {"maxp", 6}, {"loca", 2},  {"glyf", 0}};
  // Each wanted tag is matched against every record in the directory.
  for (uint32_t i = 0; i < count; i++) {
    uint64_t record = start + 12 + uint64_t{i} * 16;
    for (Wanted& w : wanted) {
      // The first record of a tag counts, as stb_truetype looks tables up.
      if (w.found || std::memcmp(f->data + record, w.tag, 4) != 0) continue;
      w.found = true;
      w.offset = u32(*f, record + 8);
      w.length = u32(*f, record + 12);
    }
  }
  for (const Wanted& w : wanted) {
    if (!w.found) {
      *reason = std::strcmp(w.tag, "glyf") == 0 ? "it has no TrueType outlines (glyf table)"
                                                 : std::string("it has no ") + w.tag + " table";
      return false;
    }
    if (!has(*f, w.offset, w.length) || w.length < w.min_length) {
      *reason = std::string("its ") + w.tag + " table lies outside the file or is too short";
      return false;
    }
  }
  // The binding takes the array in declaration order, so adding or moving a tag in wanted must be
  // matched here.
  auto [cmap, head, hhea, hmtx, maxp, loca, glyf] = wanted;
  // The values read next sit at head + 50, hhea + 34, maxp + 4 and hhea + 4 and + 6, all within
  // the min_length each table was just checked against.
  f->loca_long = u16(*f, head.offset + 50);
  f->long_metrics = u16(*f, hhea.offset + 34);
  f->num_glyphs = u16(*f, maxp.offset + 4);
  int32_t ascent = s16(*f, hhea.offset + 4), descent = s16(*f, hhea.offset + 6);
  if (f->loca_long > 1) {
    *reason = "its head table gives an unknown glyph offset format";
    return false;
  }
  // A font with no glyphs or no long metrics is refused, and so is one whose ascent does not lie
  // above its descent.
  if (f->num_glyphs == 0 || f->long_metrics == 0 || ascent <= descent) {
    *reason = "its glyph count, metrics count or ascent and descent are damaged";
    return false;
  }
  // Glyphs past the long metrics have only a 2-byte side bearing. For example, 100 glyphs with 90
  // long metrics need 90 * 4 + 10 * 2 = 380 bytes of hmtx.
  uint64_t short_metrics = f->num_glyphs > f->long_metrics ? f->num_glyphs - f->long_metrics : 0;
  // loca has one entry more than there are glyphs, since each glyph ends where the next one
  // begins.
  if (hmtx.length < uint64_t{f->long_metrics} * 4 + short_metrics * 2 ||
      loca.length < (uint64_t{f->num_glyphs} + 1) * (f->loca_long ? 4 : 2)) {
    *reason = "its hmtx or loca table is too short for its glyphs";
    return false;
  }
  // The cmap header is 4 bytes, followed by one 8-byte encoding record for each subtable counted
  // at offset 2.
  if (cmap.length < 4 + uint64_t{u16(*f, cmap.offset + 2)} * 8) {
    *reason = "its cmap table is cut short";
    return false;
  }
  f->cmap = cmap.offset;
  f->cmap_end = cmap.offset + cmap.length;
  f->hmtx = hmtx.offset;
  f->loca = loca.offset;
  f->glyf = glyf.offset;
  f->glyf_length = glyf.length;
  // The cache is reset for each file, because check_glyph keeps its results here across glyphs.
  f->depth.assign(f->num_glyphs, 0);
  f->points.assign(f->num_glyphs, 0);
  return true;
}

// The character map stb_truetype chose (at the absolute offset map), for the
// codes 0 to highest that are looked up.
bool check_cmap(const FontCheck& f, uint64_t map, uint32_t highest, std::string* reason) {
  // Keeps every read of the chosen subtable inside the cmap table, not merely inside the file.
  auto inside = [&](uint64_t at, uint64_t length) {
    return at >= f.cmap && at <= f.cmap_end && length <= f.cmap_end - at;
  };
  *reason = "its character map is damaged";
  // The reason was set just above, so each plain return false below reports a damaged map.
  if (!inside(map, 4)) return false;
  uint32_t format = u16(f, map);
  switch (format) {
    case 0:
      return inside(map, std::max<uint32_t>(6, std::min<uint32_t>(u16(f, map + 2), 6 + 256)));
    case 6:
      // Format 6 keeps its entry count at 8 and its 2-byte glyph ids from offset 10.
      return inside(map, 10) && inside(map, 10 + uint64_t{u16(f, map + 8)} * 2);
    case 12:
    case 13:
      // Formats 12 and 13 keep a 32-bit group count at 12 and 12-byte groups from offset 16.
      return inside(map, 16) && inside(map, 16 + uint64_t{u32(f, map + 12)} * 12);
    case 4: {
      if (!inside(map, 14)) return false;
      // The field at 6 holds twice the segment count.
      uint32_t segments = u16(f, map + 6) / 2;
      // There are four 2-byte arrays (end codes, start codes, deltas and range offsets) plus a
      // 2-byte pad after the end codes. Together they take 8 * segments + 2 bytes after the
      // 14-byte header.
      if (segments == 0 || !inside(map, 16 + uint64_t{segments} * 8)) return false;
      // The binary search stays inside the arrays only with the usual values.
      uint32_t power = 1, log2 = 0;
      while (power * 2 <= segments) power *= 2, log2++;
      // The search fields must equal what the segment count implies. With 6 segments, power is 4
      // and log2 is 2, so the fields must be 8, 2 and 12 - 8 = 4.
      if (u16(f, map + 8) != 2 * power || u16(f, map + 10) != log2 ||
          u16(f, map + 12) != 2 * segments - 2 * power)
        return false;
      for (uint32_t i = 0; i < segments; i++) {
        uint32_t end = u16(f, map + 14 + 2 * i);
        uint32_t first = u16(f, map + 16 + 2 * segments + 2 * i);
        uint64_t range_offset_at = map + 16 + 6 * uint64_t{segments} + 2 * i;
        uint32_t range_offset = u16(f, range_offset_at);
        // Only codes up to highest are looked up, so each segment is checked up to that code and
        // no further.
        uint32_t last = std::min<uint32_t>(end, highest);
        // A nonzero range offset puts the glyph id of code c at range_offset_at + range_offset + 2
        // * (c - first). Checking it for the largest looked-up code also covers every smaller
        // code, which lies lower in the table.
        if (range_offset != 0 && first <= last &&
            !inside(range_offset_at + range_offset + 2 * uint64_t{last - first}, 2))
          return false;
      }
      return true;
    }
    default:
      *reason = "its character map has format " + std::to_string(format) +
                ", which bftbake does not read";
      return false;
  }
}

// One glyph's outline data and, for a composite glyph, its components.
bool check_glyph(FontCheck* f, uint32_t glyph, std::string* reason) {
  std::string where = "glyph " + std::to_string(glyph);
  if (glyph >= f->num_glyphs) {
    *reason = where + " is past the font's last glyph";
    return false;
  }
  // A glyph already checked is good. A negative depth means the glyph is on the chain of
  // components being checked, so meeting it again is a cycle.
  if (f->depth[glyph] > 0) return true;
  if (f->depth[glyph] < 0) {
    *reason = where + " contains itself";
    return false;
  }
  uint64_t entry = f->loca + uint64_t{glyph} * (f->loca_long ? 4 : 2);
  // Short loca entries store half the byte offset, hence the doubling. Both forms are relative to
  // the glyf table.
  uint64_t from = f->loca_long ? u32(*f, entry) : u16(*f, entry) * 2u;
  uint64_t to = f->loca_long ? u32(*f, entry + 4) : u16(*f, entry + 2) * 2u;
  *reason = where + " is damaged";
  // to may equal glyf_length for the last glyph's end.
  if (from > to || to > f->glyf_length) return false;
  f->depth[glyph] = 1;
  // Equal offsets mean a glyph with no outline: it has depth 1 and no points.
  if (from == to) return true;  // no outline
  uint64_t length = to - from, g = f->glyf + from;
  // The 10-byte header holds the contour count and the four bounding-box values.
  if (length < 10) return false;
  int32_t contours = s16(*f, g);
  if (contours >= 0) {
    // In a simple glyph, contour end indices follow the header, then a 2-byte instruction length,
    // then flags and coordinates.
    uint64_t pos = 10 + uint64_t(contours) * 2;
    if (contours == 0) return true;
    if (pos + 2 > length) return false;
    uint32_t previous = 0;
    for (int32_t i = 0; i < contours; i++) {
      uint32_t last = u16(*f, g + 10 + 2 * uint64_t(i));
      // Contour ends must rise strictly. The last end plus one is the point count, so ends 3 and 7
      // mean 8 points.
      if (i > 0 && last <= previous) return false;
      previous = last;
    }
    uint64_t points = uint64_t{previous} + 1;
    pos += 2 + u16(*f, g + pos);  // the instructions
    uint64_t coordinate_bytes = 0;
    // Walks the flags until every point has one, to learn how many coordinate bytes follow.
    for (uint64_t i = 0; i < points;) {
      if (pos >= length) return false;
      uint32_t flags = f->data[g + pos++];
      uint64_t repeat = 1;
      // Flag 8 repeats the flag for the count given in the next byte. The repeat is cut to the
      // points still left.
      if (flags & 8) {
        if (pos >= length) return false;
        repeat += f->data[g + pos++];
      }
      repeat = std::min(repeat, points - i);
      // On each axis, a short coordinate (bit 2 for x, bit 4 for y) takes 1 byte. A coordinate
      // with the same-value bit (16 or 32) and no short bit takes none, and any other takes 2.
      uint32_t x = flags & 2 ? 1 : (flags & 16 ? 0 : 2), y = flags & 4 ? 1 : (flags & 32 ? 0 : 2);
      coordinate_bytes += repeat * (x + y);
      i += repeat;
    }
    if (pos + coordinate_bytes > length) return false;
    // Stores the points plus two per contour; for example, 8 points in 2 contours are stored as
    // 12.
    f->points[glyph] = points + 2 * uint64_t(contours);
    return true;
  }
  // A composite glyph is marked as in progress before its components are checked, so a chain that
  // leads back here fails.
  f->depth[glyph] = -1;
  uint64_t pos = 10, total = 0;
  int depth = 0;
  for (bool more = true; more;) {
    if (pos + 4 > length) return false;
    // Each component record starts with 2-byte flags and a 2-byte glyph index.
    uint32_t flags = u16(*f, g + pos), component = u16(*f, g + pos + 2);
    if (!(flags & 2)) {
      *reason = where + " places a component by matching points, which bftbake does not read";
      return false;
    }
    // Skips the arguments, 4 bytes when flag 1 marks them as words and 2 otherwise. Then it skips
    // the transform: 2 bytes for one scale (8), 4 for x and y scales (0x40) or 8 for a 2x2 matrix
    // (0x80).
    pos += 4 + (flags & 1 ? 4 : 2) + (flags & 8 ? 2 : flags & 0x40 ? 4 : flags & 0x80 ? 8 : 0);
    if (pos > length) return false;
    if (!check_glyph(f, component, reason)) return false;
    depth = std::max(depth, f->depth[component]);
    // A composite's total adds up its components' totals, so a component used twice counts twice.
    total += f->points[component];
    // Flag 0x20 says that another component record follows.
    more = flags & 0x20;
  }
  *reason = where + " has components nested too deep or too many points";
  // A composite is one level deeper than its deepest component, so a composite made only of simple
  // glyphs has depth 2.
  if (depth + 1 > max_component_depth || total > max_glyph_points) return false;
  f->depth[glyph] = depth + 1;
  f->points[glyph] = total;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string chars_spec = "32-255";
  long padding = 1;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    // An option's value is the next argument. A final --chars or --padding with no value falls
    // through to the "--" case and prints usage.
    if ((arg == "--chars" || arg == "--padding") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--chars") chars_spec = value;
      else if (!parse_int(value, 0, 64, &padding)) {
        std::fprintf(stderr, "bftbake: --padding wants a whole number 0-64, got %s\n", value.c_str());
        return 2;
      }
    } else if (arg.rfind("--", 0) == 0) {
      // Any other argument that starts with -- is an unknown option.
      usage();
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  long size = 0;
  std::vector<bool> chosen;
  // The three positional arguments are the font, the size and the output base, in that order.
  if (positional.size() != 3) {
    usage();
    return 2;
  }
  if (!parse_int(positional[1], 1, 1000, &size)) {
    std::fprintf(stderr, "bftbake: SIZE wants a whole number of pixels 1-1000, got %s\n",
                 positional[1].c_str());
    return 2;
  }
  if (!parse_chars(chars_spec, &chosen)) {
    std::fprintf(stderr,
                 "bftbake: --chars wants code points 0-1114111 such as 32-255,256-383, got %s\n",
                 chars_spec.c_str());
    return 2;
  }
  const std::string& font_path = positional[0];
  const std::string& out_base = positional[2];
  std::string atlas_name = std::filesystem::path(out_base).filename().string() + ".png";
  // The .bft stores only the base's file name plus .png, without its folder; for example,
  // out/fonts/ui gives ui.png.
  if (atlas_name.size() > max_name)
    return fail("the atlas name " + atlas_name + " is longer than 63 bytes");

  std::error_code ec;
  // A directory is refused by name before the stream tries to read it.
  if (std::filesystem::is_directory(font_path, ec))
    return fail("cannot read " + font_path + ": is a directory");
  std::ifstream in(font_path, std::ios::binary);
  if (!in) return fail("cannot read " + font_path);
  std::vector<unsigned char> ttf((std::istreambuf_iterator<char>(in)), {});
  // A failure without end of file means the read broke off partway.
  if (!in.eof() && in.fail()) return fail("cannot read " + font_path);
  auto not_a_font = [&](const std::string& why) {
    return fail(font_path + " is not a TrueType font (" + why + ")");
  };
  FontCheck check;
  check.data = ttf.data();
  check.size = ttf.size();
  std::string reason;
  // Must run before stbtt_InitFont, which reads the table directory that this checks.
  if (!check_tables(&check, &reason)) return not_a_font(reason);
  stbtt_fontinfo font;
  // Index 0 is the first font of a collection, the same one that check_tables checked.
  int offset = stbtt_GetFontOffsetForIndex(ttf.data(), 0);
  if (offset < 0 || !stbtt_InitFont(&font, ttf.data(), offset))
    return not_a_font("it has no Unicode character map");
  uint32_t highest = 0;
  // Scans all 1,114,112 flags for the last chosen code; no code above it is looked up.
  for (long code = 0; code <= max_code; code++)
    if (chosen[static_cast<size_t>(code)]) highest = static_cast<uint32_t>(code);
  // font.index_map is the absolute offset of the subtable that stb_truetype picked, so the map
  // checked here is the one it will read.
  if (!check_cmap(check, static_cast<uint64_t>(font.index_map), highest, &reason))
    return not_a_font(reason);

  // The scale maps the font's ascent minus its descent to size pixels.
  float scale = stbtt_ScaleForPixelHeight(&font, static_cast<float>(size));
  int ascent, descent, line_gap;
  stbtt_GetFontVMetrics(&font, &ascent, &descent, &line_gap);
  // The pen's top is the text's top; the baseline lies the ascent below it.
  int baseline = static_cast<int>(std::lround(ascent * scale));
  // The line height includes the line gap and is rounded once, from the scaled total.
  int line_height = static_cast<int>(std::lround((ascent - descent + line_gap) * scale));

  std::vector<BakedGlyph> glyphs;
  std::vector<int> missing;
  for (int code = 0; code <= static_cast<int>(highest); code++) {
    if (!chosen[static_cast<size_t>(code)]) continue;
    int index = stbtt_FindGlyphIndex(&font, code);
    // Index 0 is the font's missing-glyph glyph. Such codes are listed at the end instead of being
    // baked.
    if (index == 0) {
      missing.push_back(code);
      continue;
    }
    // The check runs before any stb call that reads this glyph's outline.
    if (!check_glyph(&check, static_cast<uint32_t>(index), &reason)) return not_a_font(reason);
    BakedGlyph g;
    g.code = code;
    int advance, left_bearing, x0, y0, x1, y1;
    stbtt_GetGlyphHMetrics(&font, index, &advance, &left_bearing);
    stbtt_GetGlyphBitmapBox(&font, index, scale, scale, &x0, &y0, &x1, &y1);
    g.width = x1 - x0;
    g.height = y1 - y0;
    // A negative or oversized box is refused before any bitmap is allocated for it.
    if (g.width < 0 || g.height < 0 || g.width > max_atlas || g.height > max_atlas)
      return not_a_font("the glyph of code " + std::to_string(code) + " would be " +
                        std::to_string(g.width) + " x " + std::to_string(g.height) + " pixels");
    g.x_offset = x0;
    // The box's y0 is measured from the baseline, negative upward, so adding the baseline measures
    // from the top. For example, baseline 12 and y0 of -10 give 2.
    g.y_offset = baseline + y0;
    g.advance = static_cast<int>(std::lround(advance * scale));
    g.coverage.assign(static_cast<size_t>(g.width) * g.height, 0);
    // A zero-sized glyph such as a space keeps an empty bitmap and is not rasterised.
    if (g.width > 0 && g.height > 0)
      stbtt_MakeGlyphBitmap(&font, g.coverage.data(), g.width, g.height, g.width, scale, scale,
                            index);
    glyphs.push_back(std::move(g));
  }
  if (glyphs.empty()) return fail("the font has none of the chosen characters");

  int atlas_w = 0, atlas_h = 0;
  // Fills in each glyph's atlas_x and atlas_y, which the copy below depends on.
  if (!pack(&glyphs, static_cast<int>(padding), &atlas_w, &atlas_h))
    return fail("the glyphs do not fit in a 4096 x 4096 atlas");

  // White everywhere, so that filtering at glyph edges never darkens a tint.
  std::vector<unsigned char> atlas(static_cast<size_t>(atlas_w) * atlas_h * 4, 255);
  // Alpha starts at 0 everywhere, so padding and unused space stay transparent.
  for (size_t i = 3; i < atlas.size(); i += 4) atlas[i] = 0;
  // Each glyph's coverage becomes the alpha of its pixels at its packed position; the colour
  // channels stay white.
  for (const BakedGlyph& g : glyphs)
    for (int y = 0; y < g.height; y++)
      for (int x = 0; x < g.width; x++)
        atlas[(static_cast<size_t>(g.atlas_y + y) * atlas_w + g.atlas_x + x) * 4 + 3] =
            g.coverage[static_cast<size_t>(y) * g.width + x];

  std::string png_path = out_base + ".png", bft_path = out_base + ".bft";
  // The row stride is four bytes per pixel times the atlas width.
  if (!stbi_write_png(png_path.c_str(), atlas_w, atlas_h, 4, atlas.data(), atlas_w * 4))
    return fail("cannot write " + png_path);

  // Version 2: "FONV", the version, then as version 1 but for a 32-bit
  // glyph count and a 32-bit code in each record.
  std::string bft = "FONV";
  // Then come the line height, the atlas name's length and the name, a 32-bit glyph count, and 18
  // bytes per glyph: the 32-bit code followed by seven 16-bit values in the order of the loop.
  put16(&bft, 2);
  put16(&bft, line_height);
  put16(&bft, static_cast<int>(atlas_name.size()));
  bft += atlas_name;
  put32(&bft, static_cast<uint32_t>(glyphs.size()));
  for (const BakedGlyph& g : glyphs) {
    put32(&bft, static_cast<uint32_t>(g.code));
    for (int value : {g.atlas_x, g.atlas_y, g.width, g.height, g.x_offset, g.y_offset, g.advance})
      put16(&bft, value);
  }
  std::ofstream out(bft_path, std::ios::binary | std::ios::trunc);
  out << bft;
  // Closing flushes the stream, so a failed write shows in its state only after close.
  out.close();
  if (!out) return fail("cannot write " + bft_path);

  std::printf("%s: %zu glyphs, line height %d; %s: %d x %d\n", bft_path.c_str(), glyphs.size(),
              line_height, png_path.c_str(), atlas_w, atlas_h);
  if (!missing.empty()) {
    // A long list (a whole block the font lacks) is cut after 32 codes.
    std::printf("no glyph in the font for code%s", missing.size() > 1 ? "s" : "");
    // Codes are listed in rising order, since the bake loop visits them that way.
    for (size_t i = 0; i < missing.size() && i < 32; i++) std::printf(" %d", missing[i]);
    if (missing.size() > 32) std::printf(" and %zu more", missing.size() - 32);
    std::printf("\n");
  }
  return 0;
}
