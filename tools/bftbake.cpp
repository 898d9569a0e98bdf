// bftbake: rasterises the glyphs of a TrueType font with stb_truetype, packs
// them into a power-of-two atlas with stb_rect_pack and writes the atlas PNG
// (white glyphs, alpha coverage) and the ".bft" file the engine reads.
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

constexpr int max_atlas = 4096;
constexpr size_t max_name = 63;  // the longest atlas name a ".bft" file holds

void usage() {
  std::fprintf(stderr,
               "usage: bftbake FONT.ttf SIZE OUT_BASENAME [--chars RANGE] [--padding N]\n"
               "  Rasterises the font's glyphs at SIZE pixels (ascent to descent) and writes\n"
               "  OUT_BASENAME.png (the atlas) and OUT_BASENAME.bft (metrics).\n"
               "  --chars RANGE  byte values to bake, read as Latin-1 code points: a comma-\n"
               "                 separated list of codes and ranges, such as 32-126,169\n"
               "                 (default 32-126)\n"
               "  --padding N    empty pixels around each glyph in the atlas (default 1)\n"
               "Exit status: 0 on success, 1 when baking fails, 2 on bad usage.\n");
}

// A whole decimal number in [low, high], or false.
bool parse_int(const std::string& text, long low, long high, long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// "32-126,169" into a set of byte values.
bool parse_chars(const std::string& spec, std::vector<bool>* chosen) {
  chosen->assign(256, false);
  size_t start = 0;
  while (start <= spec.size()) {
    size_t comma = spec.find(',', start);
    std::string item = spec.substr(start, comma == std::string::npos ? comma : comma - start);
    size_t dash = item.find('-', 1);
    long first, last;
    if (dash == std::string::npos) {
      if (!parse_int(item, 0, 255, &first)) return false;
      last = first;
    } else if (!parse_int(item.substr(0, dash), 0, 255, &first) ||
               !parse_int(item.substr(dash + 1), 0, 255, &last) || last < first) {
      return false;
    }
    for (long c = first; c <= last; c++) (*chosen)[c] = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

struct BakedGlyph {
  int code;
  int width, height;
  int x_offset, y_offset, advance;
  std::vector<unsigned char> coverage;  // width x height
  int atlas_x = 0, atlas_y = 0;
};

// Packs every glyph (with padding around it) into the smallest power-of-two
// atlas, growing width first; false when even the largest does not hold them.
bool pack(std::vector<BakedGlyph>* glyphs, int padding, int* atlas_w, int* atlas_h) {
  for (int h = 16; h <= max_atlas; h *= 2) {
    for (int w = h; w <= 2 * h && w <= max_atlas; w *= 2) {
      std::vector<stbrp_rect> rects(glyphs->size());
      for (size_t i = 0; i < glyphs->size(); i++) {
        const BakedGlyph& g = (*glyphs)[i];
        bool empty = g.width == 0 || g.height == 0;
        rects[i] = {};
        rects[i].id = static_cast<int>(i);
        rects[i].w = empty ? 0 : g.width + 2 * padding;
        rects[i].h = empty ? 0 : g.height + 2 * padding;
      }
      std::vector<stbrp_node> nodes(static_cast<size_t>(w));
      stbrp_context context;
      stbrp_init_target(&context, w, h, nodes.data(), w);
      if (!stbrp_pack_rects(&context, rects.data(), static_cast<int>(rects.size()))) continue;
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

void put16(std::string* out, int value) {
  auto v = static_cast<uint16_t>(value);
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

int fail(const std::string& message) {
  std::fprintf(stderr, "bftbake: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string chars_spec = "32-126";
  long padding = 1;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if ((arg == "--chars" || arg == "--padding") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--chars") chars_spec = value;
      else if (!parse_int(value, 0, 64, &padding)) {
        std::fprintf(stderr, "bftbake: --padding wants a whole number 0-64, got %s\n", value.c_str());
        return 2;
      }
    } else if (arg.rfind("--", 0) == 0) {
      usage();
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  long size = 0;
  std::vector<bool> chosen;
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
    std::fprintf(stderr, "bftbake: --chars wants codes 0-255 such as 32-126,169, got %s\n",
                 chars_spec.c_str());
    return 2;
  }
  const std::string& font_path = positional[0];
  const std::string& out_base = positional[2];
  std::string atlas_name = std::filesystem::path(out_base).filename().string() + ".png";
  if (atlas_name.size() > max_name)
    return fail("the atlas name " + atlas_name + " is longer than 63 bytes");

  std::ifstream in(font_path, std::ios::binary);
  if (!in) return fail("cannot read " + font_path);
  std::vector<unsigned char> ttf((std::istreambuf_iterator<char>(in)), {});
  stbtt_fontinfo font;
  int offset = stbtt_GetFontOffsetForIndex(ttf.data(), 0);
  if (ttf.size() < 12 || offset < 0 || !stbtt_InitFont(&font, ttf.data(), offset))
    return fail(font_path + " is not a TrueType font");

  float scale = stbtt_ScaleForPixelHeight(&font, static_cast<float>(size));
  int ascent, descent, line_gap;
  stbtt_GetFontVMetrics(&font, &ascent, &descent, &line_gap);
  // The pen's top is the text's top; the baseline lies the ascent below it.
  int baseline = static_cast<int>(std::lround(ascent * scale));
  int line_height = static_cast<int>(std::lround((ascent - descent + line_gap) * scale));

  std::vector<BakedGlyph> glyphs;
  std::vector<int> missing;
  for (int code = 0; code < 256; code++) {
    if (!chosen[code]) continue;
    int index = stbtt_FindGlyphIndex(&font, code);
    if (index == 0) {
      missing.push_back(code);
      continue;
    }
    BakedGlyph g;
    g.code = code;
    int advance, left_bearing, x0, y0, x1, y1;
    stbtt_GetGlyphHMetrics(&font, index, &advance, &left_bearing);
    stbtt_GetGlyphBitmapBox(&font, index, scale, scale, &x0, &y0, &x1, &y1);
    g.width = x1 - x0;
    g.height = y1 - y0;
    g.x_offset = x0;
    g.y_offset = baseline + y0;
    g.advance = static_cast<int>(std::lround(advance * scale));
    g.coverage.assign(static_cast<size_t>(g.width) * g.height, 0);
    if (g.width > 0 && g.height > 0)
      stbtt_MakeGlyphBitmap(&font, g.coverage.data(), g.width, g.height, g.width, scale, scale,
                            index);
    glyphs.push_back(std::move(g));
  }
  if (glyphs.empty()) return fail("the font has none of the chosen characters");

  int atlas_w = 0, atlas_h = 0;
  if (!pack(&glyphs, static_cast<int>(padding), &atlas_w, &atlas_h))
    return fail("the glyphs do not fit in a 4096 x 4096 atlas");

  // White everywhere, so that filtering at glyph edges never darkens a tint.
  std::vector<unsigned char> atlas(static_cast<size_t>(atlas_w) * atlas_h * 4, 255);
  for (size_t i = 3; i < atlas.size(); i += 4) atlas[i] = 0;
  for (const BakedGlyph& g : glyphs)
    for (int y = 0; y < g.height; y++)
      for (int x = 0; x < g.width; x++)
        atlas[(static_cast<size_t>(g.atlas_y + y) * atlas_w + g.atlas_x + x) * 4 + 3] =
            g.coverage[static_cast<size_t>(y) * g.width + x];

  std::string png_path = out_base + ".png", bft_path = out_base + ".bft";
  if (!stbi_write_png(png_path.c_str(), atlas_w, atlas_h, 4, atlas.data(), atlas_w * 4))
    return fail("cannot write " + png_path);

  std::string bft = "FONT";
  put16(&bft, line_height);
  put16(&bft, static_cast<int>(atlas_name.size()));
  bft += atlas_name;
  put16(&bft, static_cast<int>(glyphs.size()));
  for (const BakedGlyph& g : glyphs) {
    for (int value : {g.code, g.atlas_x, g.atlas_y, g.width, g.height, g.x_offset, g.y_offset,
                      g.advance})
      put16(&bft, value);
  }
  std::ofstream out(bft_path, std::ios::binary | std::ios::trunc);
  out << bft;
  out.close();
  if (!out) return fail("cannot write " + bft_path);

  std::printf("%s: %zu glyphs, line height %d; %s: %d x %d\n", bft_path.c_str(), glyphs.size(),
              line_height, png_path.c_str(), atlas_w, atlas_h);
  if (!missing.empty()) {
    std::printf("no glyph in the font for code%s", missing.size() > 1 ? "s" : "");
    for (int code : missing) std::printf(" %d", code);
    std::printf("\n");
  }
  return 0;
}
