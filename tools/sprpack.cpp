// sprpack: packs PNG files (and sheets exported by Aseprite) into
// power-of-two atlas pages with stb_rect_pack and writes the sprite-sheet
// description the runtime reads. Every input is read and checked, and the
// whole layout made, before anything is written; the outputs go to temporary
// files renamed into place at the end, so a failure leaves no half output.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <stb/stb_rect_pack.h>
}

#include "content/sprsheet.hpp"
#include "core/mem.hpp"
#include "mml/mml.hpp"
#include "tool_util.hpp"

namespace fs = std::filesystem;

namespace {

// Bounds every atlas page edge: pack refuses any padded block wider or taller than this,
// block_size caps an animation's columns so its grid fits, and pack gives stb_rect_pack one node
// per pixel of this width.
constexpr int page_size = 2048;

// Takes the stream so that parse_options can print the help to stdout for -h or --help and then
// exit with status 0.
void usage(FILE* out) {
  std::fprintf(out,
      "usage: sprpack -o OUT [options] INPUT...\n"
      "  Packs images into one power-of-two atlas and writes OUT.mml, the sprite-sheet\n"
      "  description that sprsheet.init reads, and OUT.png, the atlas. When one\n"
      "  2048x2048 page is not enough the pages are OUT_1.png, OUT_2.png, ...\n"
      "\n"
      "  INPUT is a PNG file or a folder; a folder's PNG files are taken (other files\n"
      "  in it are skipped, sub-folders are not entered).\n"
      "  Names: player.png becomes the sprite \"player\". walk_0.png, walk_1.png, ...\n"
      "  (numbered from 0 without gaps, all of one size) become the animation \"walk\",\n"
      "  its frames in a grid, frame 0 first. A single numbered file stays a sprite\n"
      "  (\"jump_0\").\n"
      "\n"
      "options:\n"
      "  -o OUT             the output's path without extension (required)\n"
      "  --padding N        pixels around each sprite and animation, filled by\n"
      "                     repeating its border pixels so that linear filtering never\n"
      "                     blends a neighbour in (default 1; 0 packs them edge to edge).\n"
      "                     The frames of one animation always touch each other.\n"
      "  --scale S          writes ( scale S ): what is drawn by handle is S times larger\n"
      "  --preload a,b      writes ( preload a,b ): these load at sprsheet.init\n"
      "  --prefix P         the folder the game finds the atlas in, relative to the game\n"
      "                     folder (default: OUT's folder as given, e.g. \"gfx/\" for\n"
      "                     -o gfx/sprites; run sprpack from the game folder)\n"
      "  --aseprite F.json  also imports a sheet exported by Aseprite (File > Export\n"
      "                     Sprite Sheet, JSON data as Hash or Array; repeatable). Its\n"
      "                     frame tags become animations named by the tag, the other\n"
      "                     frames sprites named by their file name without extension.\n"
      "                     Trimmed frames are put back to their full size.\n"
      "  -h, --help         this text\n"
      "\n"
      "example:\n"
      "  sprpack -o gfx/sprites --scale 2 --preload player art/ art/walk_0.png ...\n"
      "  then in the game: sprsheet.init(\"gfx/sprites.mml\")\n"
      "                    sprsheet.draw_anim(\"walk\", frame, 0, vec2(10, 10))\n"
      "\n"
      "Exit status: 0 on success, 1 when an input is bad or packing fails (nothing is\n"
      "written then), 2 on bad usage.\n");
}

using tarnix::tool::Image;
using tarnix::tool::bad_usage;
using tarnix::tool::fail;
using tarnix::tool::read_png;

// One sprite (one frame) or animation (two or more frames of one size).
struct Item {
  // Becomes the value of the img or anim node in the description; pack_main refuses an empty name,
  // one holding a comma, and a name used twice.
  std::string name;
  std::string origin;  // where it came from, for messages
  // One image for a sprite, two or more for an animation. Both importers check that every frame
  // has frame 0's size, because block_size, blit and describe measure the grid by the first frame
  // alone.
  std::vector<Image> frames;
  // Stays 1 by 1 until block_size sets it during pack; blit and describe read it afterwards.
  int cols = 1, rows = 1;  // the frames' grid
  // The top-left corner of the padded block as placed by stb_rect_pack, and the index into pack's
  // page list; the first frame starts padding pixels further right and down.
  int x = 0, y = 0, page = 0;  // where its padded block lies
};

// Returns an item with no frames; each caller pushes its frames and then moves the item into the
// list.
Item new_item(const std::string& name, const std::string& origin) {
  Item item;
  item.name = name;
  item.origin = origin;
  return item;
}

// Filled by parse_options. scale, preload and prefix are copied into the description as text;
// has_prefix tells an explicit --prefix, even an empty one, apart from the default that pack_main
// derives from OUT's folder.
struct Options {
  std::string out;
  int padding = 1;
  std::string scale, preload, prefix;
  bool has_prefix = false;
  std::vector<std::string> aseprite, inputs;
};

// "walk_12" -> ("walk", 12); false for names without a "_N" ending.
bool split_number(const std::string& stem, std::string* base, long* number) {
  // Only the last underscore counts, so "big_walk_3" splits into "big_walk" and 3.
  size_t underscore = stem.rfind('_');
  // Refuses a stem that starts with the underscore ("_3") or ends with it ("walk_").
  if (underscore == std::string::npos || underscore == 0 || underscore + 1 == stem.size())
    return false;
  std::string digits = stem.substr(underscore + 1);
  // At most six decimal digits, so strtol cannot overflow, and signs are refused ("walk_-1").
  // Leading zeros are allowed, so walk_01 and walk_1 both become frame 1 and collide as a frame
  // given twice.
  if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *base = stem.substr(0, underscore);
  *number = std::strtol(digits.c_str(), nullptr, 10);
  return true;
}

// The "WxH" text used in size messages.
std::string size_text(const Image& image) {
  return std::to_string(image.width) + "x" + std::to_string(image.height);
}

// The items of the PNG inputs: files named on the command line and the PNG
// files of the folders named there.
void add_png_items(const std::vector<std::string>& inputs, std::vector<Item>* items) {
  std::vector<fs::path> files;
  for (const auto& input : inputs) {
    std::error_code ec;
    // A failed check reports false through ec, so the input then falls through to the exists test.
    if (fs::is_directory(input, ec)) {
      std::vector<fs::path> found;
      for (const auto& entry : fs::directory_iterator(input, ec)) {
        std::string ext = entry.path().extension().string();
        // Lowercased so that ".PNG" and ".Png" count as PNG files too.
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (entry.is_regular_file() && ext == ".png") found.push_back(entry.path());
      }
      // A folder that cannot be listed ends the run before any file is read.
      if (ec) fail(input + ": cannot be read (" + ec.message() + ")");
      // Sorted so that the order of a folder's files does not depend on how the file system lists
      // them.
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (fs::exists(input, ec)) {
      files.emplace_back(input);
    } else {
      fail(input + ": no such file or folder");
    }
  }
  // Numbered files group by base name; the rest are sprites.
  std::map<std::string, std::map<long, fs::path>> numbered;
  std::map<std::string, fs::path> stills;
  for (const auto& file : files) {
    std::string stem = file.stem().string(), base;
    long number;
    if (split_number(stem, &base, &number)) {
      auto& frames = numbered[base];
      // The same number twice, for example a/walk_1.png and b/walk_1.png, is refused rather than
      // one silently replacing the other.
      if (frames.count(number))
        fail("animation " + base + ": frame " + std::to_string(number) + " given twice (" +
             frames[number].string() + ", " + file.string() + ")");
      frames[number] = file;
    } else {
      if (stills.count(stem))
        fail("sprite " + stem + " given twice (" + stills[stem].string() + ", " + file.string() +
             ")");
      stills[stem] = file;
    }
  }
  // Both maps are ordered, so animations come in base-name order, followed by sprites in stem
  // order.
  for (auto& [base, frames] : numbered) {
    // A lone numbered file moves to the sprites under its full stem, so walk_0.png alone becomes
    // "walk_0"; it must not clash with an existing sprite of that name.
    if (frames.size() == 1) {  // one numbered file is a plain sprite
      std::string stem = frames.begin()->second.stem().string();
      if (stills.count(stem)) fail("sprite " + stem + " given twice");
      stills[stem] = frames.begin()->second;
      continue;
    }
    // The origin is a pattern for messages, such as "art/walk_N.png", built from the folder of
    // frame 0.
    Item item = new_item(base, frames.begin()->second.parent_path().string() + "/" + base + "_N.png");
    long expected = 0;
    for (auto& [number, file] : frames) {
      // Since the numbers arrive in order starting from 0, the first gap shows up here: frames {0,
      // 1, 3} fail at 3, naming walk_2.png as the missing frame.
      if (number != expected)
        fail("animation " + base + ": frames must be numbered 0 to " +
             std::to_string(frames.size() - 1) + ", " + base + "_" + std::to_string(expected) +
             ".png is missing");
      item.frames.push_back(read_png(file));
      // Taken after the push_back because that call may move the vector's storage; each new frame
      // is compared with frame 0.
      const Image& first = item.frames.front();
      const Image& last = item.frames.back();
      if (last.width != first.width || last.height != first.height)
        fail("animation " + base + ": " + file.string() + " is " + size_text(last) + ", frame 0 is " +
             size_text(first) + " (all frames of an animation must have one size)");
      expected++;
    }
    items->push_back(std::move(item));
  }
  for (auto& [stem, file] : stills) {
    Item item = new_item(stem, file.string());
    item.frames.push_back(read_png(file));
    items->push_back(std::move(item));
  }
}

// An integer field; values beyond int are refused, so the rectangle sums
// below cannot overflow once done in 64 bits.
int json_int(const nlohmann::ordered_json& value, const char* key, const std::string& where) {
  // Also guards the const lookup below, which needs the key to be present.
  if (!value.is_object() || !value.contains(key) || !value[key].is_number_integer())
    fail(where + ": \"" + key + "\" missing or not an integer");
  const auto& v = value[key];
  // Unsigned JSON numbers need only the upper bound, while signed ones need both bounds;
  // 3000000000 is refused as out of range.
  if (v.is_number_unsigned() ? v.get<uint64_t>() > uint64_t{std::numeric_limits<int>::max()}
                             : (v.get<int64_t>() < std::numeric_limits<int>::min() ||
                                v.get<int64_t>() > std::numeric_limits<int>::max()))
    fail(where + ": \"" + key + "\" is out of range");
  return v.get<int>();
}

// The full-size image of one exported frame: its (maybe trimmed) rectangle
// of the sheet put back at its place in the source size.
Image aseprite_frame(const Image& sheet, const nlohmann::ordered_json& f, const std::string& where) {
  // Only a boolean true is refused; a "rotated" field of any other type is ignored.
  if (f.contains("rotated") && f["rotated"].is_boolean() && f["rotated"].get<bool>())
    fail(where + ": rotated frames are not supported; export without rotation");
  // The caller has already checked that f holds "frame".
  const auto& rect = f["frame"];
  int x = json_int(rect, "x", where), y = json_int(rect, "y", where);
  int w = json_int(rect, "w", where), h = json_int(rect, "h", where);
  // The sums are done in 64 bits, so a huge x plus w cannot wrap around and pass the check.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || int64_t{x} + w > sheet.width ||
      int64_t{y} + h > sheet.height)
    fail(where + ": frame rectangle outside the sheet image");
  // Without sourceSize or spriteSourceSize the frame counts as untrimmed: its full size is its
  // rectangle, at offset 0,0.
  int full_w = w, full_h = h, dx = 0, dy = 0;
  if (f.contains("sourceSize")) {
    full_w = json_int(f["sourceSize"], "w", where);
    full_h = json_int(f["sourceSize"], "h", where);
  }
  if (f.contains("spriteSourceSize")) {
    dx = json_int(f["spriteSourceSize"], "x", where);
    dy = json_int(f["spriteSourceSize"], "y", where);
  }
  // The trimmed rectangle must fit inside the full size. For example, sourceSize 32x32,
  // spriteSourceSize at 4,2 and a 24x28 frame give 4+24=28 and 2+28=30, both within 32.
  if (full_w <= 0 || full_h <= 0 || full_w > 16384 || full_h > 16384 || dx < 0 || dy < 0 ||
      int64_t{dx} + w > full_w || int64_t{dy} + h > full_h)
    fail(where + ": sourceSize and spriteSourceSize do not hold the frame");
  Image image;
  image.width = full_w;
  image.height = full_h;
  // Every pixel outside the trimmed rectangle stays 0.
  image.pixels.assign(static_cast<size_t>(full_w) * full_h, 0);
  for (int row = 0; row < h; row++)
    for (int col = 0; col < w; col++)
      image.pixels[static_cast<size_t>(dy + row) * full_w + dx + col] = sheet.at(x + col, y + row);
  return image;
}

// Adds the items of one exported sheet: tagged frame ranges become animations, and the frames no
// tag covers become sprites.
void add_aseprite_items(const std::string& json_path, std::vector<Item>* items) {
  std::vector<unsigned char> bytes = tarnix::tool::read_bytes(json_path);
  // With exceptions turned off, malformed JSON yields a discarded value, which the next line turns
  // into a failure.
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr,
                                                             false);
  if (doc.is_discarded() || !doc.is_object()) fail(json_path + ": not a JSON object");
  if (!doc.contains("frames") || !doc.contains("meta") || !doc["meta"].is_object() ||
      !doc["meta"].contains("image") || !doc["meta"]["image"].is_string())
    fail(json_path + ": not an Aseprite sheet (needs \"frames\" and \"meta\".\"image\")");
  // The sheet image is looked up relative to the folder of the JSON file, not the current folder.
  fs::path image_path = fs::path(json_path).parent_path() / doc["meta"]["image"].get<std::string>();
  Image sheet = read_png(image_path);

  // Frames in order, with the names the hash form keys them by (the array
  // form has a "filename" field).
  struct Frame {
    std::string name;
    Image image;
  };
  std::vector<Frame> frames;
  const auto& list = doc["frames"];
  if (!list.is_object() && !list.is_array()) fail(json_path + ": \"frames\" is neither a hash nor an array");
  // ordered_json keeps the file's key order for the hash form, which matters because frame tags
  // address frames by position.
  for (auto it = list.begin(); it != list.end(); ++it) {
    // A hash entry is named by its key; an array entry by "filename", or "frame" plus its position
    // when that field is absent.
    std::string name = list.is_object() ? it.key()
                       : it->contains("filename") && (*it)["filename"].is_string()
                           ? (*it)["filename"].get<std::string>()
                           : "frame" + std::to_string(frames.size());
    std::string where = json_path + ": frame " + name;
    if (!it->is_object() || !it->contains("frame")) fail(where + ": no \"frame\" rectangle");
    // Only the extension is removed, so "hero 3.aseprite" becomes the sprite name "hero 3".
    frames.push_back({fs::path(name).replace_extension().string(), aseprite_frame(sheet, *it, where)});
  }
  // Marks the frames that tags use, so that they are not added a second time as sprites.
  std::vector<bool> tagged(frames.size(), false);
  if (doc["meta"].contains("frameTags") && doc["meta"]["frameTags"].is_array()) {
    for (const auto& tag : doc["meta"]["frameTags"]) {
      std::string where = json_path + ": frame tag";
      if (!tag.contains("name") || !tag["name"].is_string()) fail(where + " without a name");
      std::string name = tag["name"].get<std::string>();
      where += " " + name;
      int from = json_int(tag, "from", where), to = json_int(tag, "to", where);
      // Tags are inclusive ranges: from 2 to 5 on a four-frame sheet fails, because index 5 does
      // not exist.
      if (from < 0 || to < from || to >= static_cast<int>(frames.size()))
        fail(where + ": frames " + std::to_string(from) + " to " + std::to_string(to) +
             " are not in the sheet");
      Item item = new_item(name, where);
      for (int i = from; i <= to; i++) {
        tagged[i] = true;
        // Copied rather than moved because overlapping tags may use the same frame. A tag with
        // from equal to to gives a one-frame item, which describe writes as an img.
        item.frames.push_back(frames[i].image);
        const Image& first = item.frames.front();
        if (frames[i].image.width != first.width || frames[i].image.height != first.height)
          fail(where + ": frame " + std::to_string(i) + " is " + size_text(frames[i].image) +
               ", the first is " + size_text(first) + " (all frames of an animation must have one size)");
      }
      items->push_back(std::move(item));
    }
  }
  // The untagged frames become sprites in sheet order; moving them is possible because nothing
  // reads them after this point.
  for (size_t i = 0; i < frames.size(); i++) {
    if (tagged[i]) continue;
    Item item = new_item(frames[i].name, json_path + ": frame " + frames[i].name);
    item.frames.push_back(std::move(frames[i].image));
    items->push_back(std::move(item));
  }
}

// The grid of an animation (as square as fits a page) and the padded block size.
void block_size(Item* item, int padding, int* w, int* h) {
  const Image& f = item->frames.front();
  int n = static_cast<int>(item->frames.size());
  // Aims for a square grid: 5 frames give ceil(sqrt 5) = 3 columns and 2 rows.
  int cols = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n)))));
  // Caps the columns so that they fit a page with padding. For 10 frames 300 pixels wide and
  // padding 1, sqrt gives 4 and the cap (2048-2)/300 gives 6, so there are 4 columns, 3 rows and a
  // block 1202 pixels wide.
  cols = std::min(cols, std::max(1, (page_size - 2 * padding) / std::max(1, f.width)));
  item->cols = cols;
  item->rows = (n + cols - 1) / cols;
  *w = cols * f.width + 2 * padding;
  *h = item->rows * f.height + 2 * padding;
}

struct Page {
  int width = 0, height = 0;
};

// Packs the blocks into pages: each page the smallest power-of-two size
// (square, or twice as wide as high) that holds every block left, or a full
// page holding what fits.
std::vector<Page> pack(std::vector<Item>* items, int padding) {
  // One rectangle per item; its id is the item's index, which is how the placed positions find
  // their items again.
  std::vector<stbrp_rect> rects(items->size());
  for (size_t i = 0; i < items->size(); i++) {
    int w, h;
    block_size(&(*items)[i], padding, &w, &h);
    if (w > page_size || h > page_size)
      fail((*items)[i].origin + ": " + (*items)[i].name + " needs " + std::to_string(w) + "x" +
           std::to_string(h) + " pixels with its padding, more than the " +
           std::to_string(page_size) + "x" + std::to_string(page_size) + " page");
    // Sets the fields in stb_rect_pack order: id, w, h, x, y and was_packed.
    rects[i] = {static_cast<int>(i), w, h, 0, 0, 0};
  }
  std::vector<Page> pages;
  std::vector<stbrp_rect> left = rects;
  std::vector<stbrp_node> nodes(page_size);
  // Re-initialises the shared nodes on every try and reports true only when every rectangle in r
  // was placed; the placements are written back into r.
  auto try_pack = [&](int w, int h, std::vector<stbrp_rect>* r) {
    stbrp_context context;
    stbrp_init_target(&context, w, h, nodes.data(), static_cast<int>(nodes.size()));
    return stbrp_pack_rects(&context, r->data(), static_cast<int>(r->size())) == 1;
  };
  while (!left.empty()) {
    Page page{page_size, page_size};
    std::vector<stbrp_rect> attempt;
    bool all = false;
    // Tries sizes upward from 16, each first at half height and then square, so blocks that fit in
    // 64x32 get a 64x32 page instead of 64x64.
    for (int s = 16; s <= page_size && !all; s *= 2) {
      for (auto [w, h] : {std::pair{s, s / 2}, std::pair{s, s}}) {
        if (h < 16) continue;
        // A fresh copy for every try, because a failed try leaves partial positions and was_packed
        // flags behind.
        attempt = left;
        if (try_pack(w, h, &attempt)) {
          page = {w, h};
          all = true;
          break;
        }
      }
    }
    // No single size holds everything left, so a full page takes what fits and the rest goes on to
    // the next page.
    if (!all) {
      attempt = left;
      try_pack(page_size, page_size, &attempt);
    }
    std::vector<stbrp_rect> rest;
    for (const auto& r : attempt) {
      if (!r.was_packed) {
        rest.push_back(r);
        continue;
      }
      Item& item = (*items)[r.id];
      item.x = r.x;
      item.y = r.y;
      // The index the page is about to take, since it is pushed just below.
      item.page = static_cast<int>(pages.size());
    }
    pages.push_back(page);
    left = rest;
  }
  return pages;
}

// Draws the item's frames into its block, the border pixels repeated over the
// padding.
void blit(const Item& item, int padding, int page_width, std::vector<uint32_t>* atlas) {
  const Image& f0 = item.frames.front();
  int inner_w = item.cols * f0.width, inner_h = item.rows * f0.height;
  auto pixel = [&](int x, int y) -> uint32_t {  // x, y inside the frame grid
    int col = x / f0.width, row = y / f0.height;
    size_t index = static_cast<size_t>(row) * item.cols + col;
    // Grid cells beyond the last frame come out as 0: with 5 frames in a 3x2 grid, cell 5 is
    // empty.
    if (index >= item.frames.size()) return 0;
    return item.frames[index].at(x % f0.width, y % f0.height);
  };
  for (int y = 0; y < inner_h + 2 * padding; y++) {
    // Clamps over the whole grid, not each frame, so padding repeats the grid's outer border while
    // the frames inside touch each other. With padding 1, rows 0 and 1 of the block both copy grid
    // row 0.
    int sy = std::clamp(y - padding, 0, inner_h - 1);
    for (int x = 0; x < inner_w + 2 * padding; x++) {
      int sx = std::clamp(x - padding, 0, inner_w - 1);
      (*atlas)[static_cast<size_t>(item.y + y) * page_width + item.x + x] = pixel(sx, sy);
    }
  }
}

// A single page is "sprites.png"; several pages are "sprites_1.png", "sprites_2.png" and so on,
// counted from 1.
std::string page_name(const std::string& base, size_t page, size_t count) {
  return count == 1 ? base + ".png" : base + "_" + std::to_string(page + 1) + ".png";
}

void add_child(tarnix::MMLDocument* doc, tarnix::NodeIdx parent, const char* name,
               const std::string& value) {
  tarnix::mml_append(doc, parent, tarnix::mml_node(doc, name, value.c_str()));
}

// Left, top, right and bottom, where right and bottom are left plus width and top plus height.
std::string rect_text(int l, int t, int r, int b) {
  return std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
         std::to_string(b);
}

// Builds the sheet description: a sprsheet root with scale and prefix first, then one img or anim
// node per item, then preload, serialised as text.
std::string describe(const std::vector<Item>& items, const std::vector<Page>& pages,
                     const Options& o, const std::string& base_name) {
  tarnix::MMLDocument doc;
  tarnix::mml_empty(&doc);
  tarnix::NodeIdx root = tarnix::mml_root(&doc);
  tarnix::mml_set_name(&doc, root, "sprsheet");
  if (!o.scale.empty()) add_child(&doc, root, "scale", o.scale);
  if (!o.prefix.empty()) add_child(&doc, root, "prefix", o.prefix);
  for (const auto& item : items) {
    const Image& f = item.frames.front();
    bool anim = item.frames.size() >= 2;
    tarnix::NodeIdx node = tarnix::mml_node(&doc, anim ? "anim" : "img", item.name.c_str());
    tarnix::mml_append(&doc, root, node);
    add_child(&doc, node, "tex", page_name(base_name, item.page, pages.size()));
    // Steps past the padding to the first frame: a block at x 10 with padding 1 and frames 16 wide
    // gives src 11 to 27.
    int l = item.x + o.padding, t = item.y + o.padding;
    add_child(&doc, node, "src", rect_text(l, t, l + f.width, t + f.height));
    if (anim) {
      add_child(&doc, node, "frames", std::to_string(item.frames.size()));
      // offset is the step from one frame to the next and grid is columns by rows, both taken from
      // block_size's layout.
      add_child(&doc, node, "offset", std::to_string(f.width) + "," + std::to_string(f.height));
      add_child(&doc, node, "grid", std::to_string(item.cols) + "," + std::to_string(item.rows));
    }
  }
  if (!o.preload.empty()) add_child(&doc, root, "preload", o.preload);
  // The serialised text is copied into a std::string before the buffer and the document are freed.
  char* text = tarnix::mml_serialize(&doc);
  std::string out = text;
  tarnix::mem_free(text);
  tarnix::mml_free(&doc);
  return out;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    // Consumes the next argument as this option's value, advancing i so that the main loop skips
    // it.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) bad_usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      std::exit(0);
    } else if (arg == "-o") {
      o.out = value();
    } else if (arg == "--padding") {
      std::string v = value();
      char* end;
      errno = 0;
      long n = std::strtol(v.c_str(), &end, 10);
      // end and errno refuse "3x" and overflowing numbers; the range 0 to 64 is enforced after
      // that.
      if (v.empty() || *end || errno || n < 0 || n > 64) bad_usage("--padding wants 0 to 64");
      o.padding = static_cast<int>(n);
    } else if (arg == "--scale") {
      o.scale = value();
      char* end;
      double s = std::strtod(o.scale.c_str(), &end);
      // !(s > 0) also catches "nan", and isfinite catches "inf", neither of which the sign test
      // alone refuses.
      if (o.scale.empty() || *end || !(s > 0) || !std::isfinite(s))
        bad_usage("--scale wants a number above 0");
    } else if (arg == "--preload") {
      o.preload = value();
    } else if (arg == "--prefix") {
      o.prefix = value();
      o.has_prefix = true;
    } else if (arg == "--aseprite") {
      o.aseprite.push_back(value());
    } else if (arg.size() > 1 && arg[0] == '-') {
      bad_usage("unknown option " + arg);
    } else {
      o.inputs.push_back(arg);
    }
  }
  if (o.out.empty()) bad_usage("no output given (-o OUT)");
  if (o.inputs.empty() && o.aseprite.empty()) bad_usage("no input given");
  return o;
}

int pack_main(int argc, char** argv) {
  Options o = parse_options(argc, argv);
  fs::path out(o.out);
  std::string folder = out.parent_path().string();
  std::string base_name = out.filename().string();
  // "-o gfx/" leaves no file name to put in front of .mml and .png, so it is refused.
  if (base_name.empty() || base_name == "." || base_name == "..") bad_usage("-o wants a file name");
  // By default the prefix is OUT's folder exactly as given, so "-o gfx/sprites" gives "gfx/".
  if (!o.has_prefix && !folder.empty()) o.prefix = folder + "/";
  if (!folder.empty() && !fs::is_directory(folder)) fail(folder + ": no such folder");

  std::vector<Item> items;
  add_png_items(o.inputs, &items);
  for (const auto& json : o.aseprite) add_aseprite_items(json, &items);
  if (items.empty()) fail("no PNG files found in the inputs");
  std::set<std::string> names;
  for (const auto& item : items) {
    if (item.name.empty()) fail(item.origin + ": an empty name");
    // A comma is refused because --preload separates names with commas, so such a name could never
    // be preloaded.
    if (item.name.find(',') != std::string::npos)
      fail(item.origin + ": the name " + item.name + " holds a comma");
    if (!names.insert(item.name).second) fail("two sprites or animations are named " + item.name);
  }
  if (!o.preload.empty()) {
    size_t start = 0;
    // Splits the list at commas; empty parts such as the one in "a,,b" or after a trailing comma
    // are skipped, and every other part must name an item.
    while (start <= o.preload.size()) {
      size_t comma = o.preload.find(',', start);
      std::string name = o.preload.substr(start, comma == std::string::npos ? comma : comma - start);
      if (!name.empty() && !names.count(name))
        fail("--preload names " + name + ", which is not among the sprites and animations");
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  // 16 leaves room for the page suffix (_NN.png) after the base name.
  if (o.prefix.size() > tarnix::sprsheet_max_prefix)
    fail("the prefix " + o.prefix + " is longer than " +
         std::to_string(tarnix::sprsheet_max_prefix) + " characters");
  if (o.prefix.size() + base_name.size() + 16 > tarnix::sprsheet_max_path)
    fail("the atlas path " + o.prefix + base_name + ".png is too long for the runtime (" +
         std::to_string(tarnix::sprsheet_max_path) + ")");

  // Packing happens after every input is checked, so a page overflow or an oversized block also
  // fails before any output is written.
  std::vector<Page> pages = pack(&items, o.padding);

  // Everything goes to temporary files first.
  for (size_t p = 0; p < pages.size(); p++) {
    Image atlas;
    atlas.width = pages[p].width;
    atlas.height = pages[p].height;
    atlas.pixels.assign(static_cast<size_t>(atlas.width) * atlas.height, 0);
    for (const auto& item : items)
      if (item.page == static_cast<int>(p)) blit(item, o.padding, atlas.width, &atlas.pixels);
    tarnix::tool::write_output_png((out.parent_path() / page_name(base_name, p, pages.size())).string(),
                                   atlas);
  }
  std::string desc_path = o.out + ".mml";
  std::string text = "# Written by sprpack: run it again rather than editing this file.\n" +
                     describe(items, pages, o, base_name);
  tarnix::tool::write_output(desc_path, text.data(), text.size());
  tarnix::tool::commit_outputs();
  // Counts every image, one per sprite and one per animation frame, for the summary line, for
  // example "gfx/sprites.mml: 3 sprites and animations (12 images) on 1 page 256x128".
  size_t frames = 0;
  for (const auto& item : items) frames += item.frames.size();
  std::printf("%s: %zu sprites and animations (%zu images) on %zu page%s", desc_path.c_str(),
              items.size(), frames, pages.size(), pages.size() == 1 ? "" : "s");
  for (const auto& page : pages) std::printf(" %dx%d", page.width, page.height);
  std::printf("\n");
  return 0;
}

}  // namespace

// The program name is set first, so it is in place before any fail or bad_usage call can happen
// inside pack_main.
int main(int argc, char** argv) {
  tarnix::tool::set_program("sprpack");
  return tarnix::tool::run(argc, argv, pack_main);
}
