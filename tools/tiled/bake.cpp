// Baking a read map into the BTM's tiles, textures, cells, mask and object
// tiles (see bake.hpp).
#include "tiled/bake.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <set>

#include "content/tilemap.hpp"

namespace tarnix::tiled {

namespace {

// Turns a read Tiled map into baked output: a 16-bit value per cell for each drawn layer, solid
// and one-way masks, packed tile textures and a tile for each object. load_tilesets runs first. It
// checks tile sizes, reads each tileset's sheet or per-tile images and keys out the transparent
// colour, because find_tile and source_pixel rely on what it fills in. bake then sizes the cell
// box and turns each placed gid, with its flip flags and the layer's tint, into a run. A run is
// one tile, or an animation's frames repeated to a common duration. bake lays the runs out into
// textures and places the objects. texture later paints one output texture by fetching source
// pixels and undoing the flips.
constexpr uint32_t flip_h = 0x80000000u, flip_v = 0x40000000u, flip_d = 0x20000000u;
constexpr uint32_t flip_bits = flip_h | flip_v | flip_d;
constexpr uint32_t gid_bits = 0x0FFFFFFFu;  // bit 28 (hexagonal 120° turn) is dropped

// --- checking tilesets and loading their images ---

void load_tileset(const Map& map, Tileset* set) {
  const std::string& where = set->where;
  if (set->offset_x != 0 || set->offset_y != 0)
    fail(where + ": it has a tile offset (" + std::to_string(set->offset_x) + "," +
         std::to_string(set->offset_y) + "), which is not supported");
  if (set->image.empty()) {  // an image collection: every tile its own image
    int w = -1, h = -1;
    for (auto& [id, info] : set->tiles) {
      if (info.image.empty()) continue;
      Image image = tool::read_image(info.image);
      // w starts at -1 so the first image sets the size and every later image must match it.
      if (w >= 0 && (image.width != w || image.height != h))
        fail(where + ": an image collection with tiles of different sizes (" + size_text(w, h) +
             " and " + size_text(image.width, image.height) + " in " + info.image +
             "), which is not supported");
      w = image.width;
      h = image.height;
      set->images[id] = std::move(image);
    }
    // When no tile has an image, w stays -1 and the size check is skipped.
    if (w >= 0 && (w != map.tile_w || h != map.tile_h))
      fail(where + ": its tiles are " + size_text(w, h) + " pixels, the map's are " +
           size_text(map.tile_w, map.tile_h) + " (tilesets must use the map's tile size)");
    return;
  }
  if (set->tile_w != map.tile_w || set->tile_h != map.tile_h)
    fail(where + ": its tiles are " + size_text(set->tile_w, set->tile_h) +
         " pixels, the map's are " + size_text(map.tile_w, map.tile_h) +
         " (tilesets must use the map's tile size)");
  if (set->spacing < 0 || set->margin < 0) fail(where + ": a negative spacing or margin");
  set->sheet = tool::read_image(set->image);
  Image& sheet = set->sheet;
  // In 64 bits: a margin or spacing near 2^31 must not wrap around.
  int64_t step_x = int64_t{set->tile_w} + set->spacing;
  int64_t step_y = int64_t{set->tile_h} + set->spacing;
  // The first tile needs only the margin, and each further tile needs tile size plus spacing,
  // hence the added spacing. Example: a 100-pixel sheet, margin 2, spacing 1 and 16-pixel tiles
  // give (100-2+1)/17 = 5, since 2+5*16+4 = 86 fits and six would need 103.
  int64_t fit_x = (int64_t{sheet.width} - set->margin + set->spacing) / step_x;
  int64_t fit_y = (int64_t{sheet.height} - set->margin + set->spacing) / step_y;
  // A positive column count from the file is kept; otherwise it is what fits across.
  if (set->columns <= 0) set->columns = static_cast<int>(std::clamp<int64_t>(fit_x, 0, INT_MAX));
  if (set->tile_count == 0 && set->columns > 0)
    set->tile_count = static_cast<uint32_t>(std::clamp<int64_t>(set->columns * fit_y, 0, INT_MAX));
  // Rows are rounded up, so a partly filled last row still needs room on the sheet.
  int64_t rows =
      set->columns > 0 ? (int64_t{set->tile_count} + set->columns - 1) / set->columns : 0;
  // Passing this check puts every local id below tile_count at a column below fit_x and a row
  // below fit_y, so source_pixel stays within the sheet.
  if (set->columns <= 0 || set->columns > fit_x || rows > fit_y)
    fail(where + ": its image " + set->image + " (" + size_text(sheet.width, sheet.height) +
         ") does not hold " + std::to_string(set->tile_count) + " tiles of " +
         size_text(set->tile_w, set->tile_h) + " in " + std::to_string(set->columns) +
         " columns with margin " + std::to_string(set->margin) + " and spacing " +
         std::to_string(set->spacing));
  if (!set->trans.empty()) {
    std::string hex = set->trans[0] == '#' ? set->trans.substr(1) : set->trans;
    char* end;
    uint32_t rgb = static_cast<uint32_t>(std::strtoul(hex.c_str(), &end, 16));
    if (hex.size() != 6 || *end)
      fail(where + ": the transparent colour \"" + set->trans + "\" is not rrggbb");
    // The rrggbb value is rearranged with red in the low byte and blue in bits 16-23 to match the
    // pixel layout; "ff00aa" gives the key 0xAA00FF.
    uint32_t key = (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
    // Alpha is ignored in the match, and matching pixels become 0, fully transparent.
    for (uint32_t& p : sheet.pixels)
      if ((p & 0xFFFFFF) == key) p = 0;
  }
}

// The tileset of a gid (flags cleared) and the tile's local id; false for
// gids that no tileset holds.
bool find_tile(const Map& map, uint32_t gid, const Tileset** set, uint32_t* local) {
  // The owner is the tileset with the greatest first_gid not above gid. With tilesets starting at
  // 1 and 65, gid 70 falls in the second with local id 5.
  const Tileset* found = nullptr;
  for (const auto& s : map.tilesets)
    if (s.first_gid <= gid && (!found || s.first_gid > found->first_gid)) found = &s;
  if (!found) return false;
  *local = gid - found->first_gid;
  *set = found;
  // A sheet holds ids below tile_count; a collection holds only ids that load_tileset gave an
  // image.
  if (!found->image.empty()) return *local < found->tile_count;
  return found->images.count(*local) != 0;
}

uint32_t source_pixel(const Tileset& set, uint32_t local, int x, int y) {
  if (set.image.empty()) return set.images.at(local).at(x, y);
  // Local ids fill the sheet row by row: with 5 columns, id 7 is column 2, row 1.
  int col = static_cast<int>(local % set.columns), row = static_cast<int>(local / set.columns);
  return set.sheet.at(set.margin + col * (set.tile_w + set.spacing) + x,
                      set.margin + row * (set.tile_h + set.spacing) + y);
}

// --- runs of output tiles, their layout in textures, the cells ---

// Tiles one output texture holds.
uint32_t per_set(const Map& map) {
  // Both directions are capped by the runtime's tile limit and by how many tiles fit in
  // max_texture pixels.
  uint32_t across = std::min<uint32_t>(tilemap_max_tiles_across, max_texture / map.tile_w);
  uint32_t down = std::min<uint32_t>(tilemap_max_tiles_across, max_texture / map.tile_h);
  return across * down;
}

// The run for a placed gid (with flags) and tint: made on first use.
// layer, col and row (in Tiled's coordinates) name the cell in messages.
uint32_t run_for(const Map& map, uint32_t placed, uint32_t tint, const Layer& layer, int64_t col,
                 int64_t row, Output* out) {
  // Bit 28 is in neither mask, so it is lost here.
  uint32_t flags = placed & flip_bits, gid = placed & gid_bits;
  auto where = [&] {
    return map.path + ": layer " + layer.name + " at (" + std::to_string(col) + "," +
           std::to_string(row) + ")";
  };
  const Tileset* set;
  uint32_t local;
  if (!find_tile(map, gid, &set, &local))
    fail(where() + " holds the tile " + std::to_string(gid) + ", which no tileset has");
  // texture swaps x and y for a diagonal flip, which only maps a tile onto itself when it is
  // square.
  if ((flags & flip_d) && map.tile_w != map.tile_h)
    fail(where() +
         " holds a rotated (diagonally flipped) tile; that needs square tiles, the map's are " +
         size_text(map.tile_w, map.tile_h));
  auto anim = set->tiles.find(local);
  bool animated = anim != set->tiles.end() && !anim->second.animation.empty();
  Look look{gid | flags, tint};
  // Runs are cached in run_of, so the same tile with the same flags and tint reuses one run in
  // every layer.
  auto key = std::make_pair(look, animated);
  auto found = out->run_of.find(key);
  if (found != out->run_of.end()) return found->second;
  Run run;
  run.placed = look;
  if (!animated) {
    run.tiles.push_back(look);
  } else {
    const auto& frames = anim->second.animation;
    uint32_t g = 0;
    for (const auto& f : frames) {
      if (f.duration == 0)
        fail(set->where + ": tile " + std::to_string(local) + "'s animation has a frame of 0 ms");
      // The frame rate of the baked run is the greatest common divisor of all durations.
      g = std::gcd(g, f.duration);
    }
    uint64_t total = 0;
    // Each frame repeats duration/g times: frames of 100 and 300 ms give g = 100 and 1+3 = 4
    // tiles.
    for (const auto& f : frames) total += f.duration / g;
    // lay_out never splits a run, so a whole animation must fit in one texture.
    if (total > per_set(map))
      fail(set->where + ": tile " + std::to_string(local) + "'s animation needs " +
           std::to_string(total) + " frames of " + std::to_string(g) +
           " ms (the greatest common duration), more than the " + std::to_string(per_set(map)) +
           " tiles one texture holds; use durations with a larger common divisor");
    for (const auto& f : frames) {
      const Tileset* fs_set;
      uint32_t frame_local;
      // Frame ids are local to the animated tile's tileset. Requiring the same tileset back
      // rejects ids that would spill into the next tileset's range.
      uint32_t frame_gid = set->first_gid + f.tile;
      if (!find_tile(map, frame_gid, &fs_set, &frame_local) || fs_set != set)
        fail(set->where + ": tile " + std::to_string(local) + "'s animation shows tile " +
             std::to_string(f.tile) + ", which the tileset does not have");
      // Frames take the placed tile's flips and tint.
      for (uint32_t i = 0; i < f.duration / g; i++) run.tiles.push_back({frame_gid | flags, tint});
    }
    run.duration = g;
  }
  out->runs.push_back(std::move(run));
  uint32_t index = static_cast<uint32_t>(out->runs.size() - 1);
  out->run_of[key] = index;
  return index;
}

// Which rule makes cells solid when the map has no collision layer.
enum class SolidRule { property, shapes };

// One tile with a solid property anywhere makes the property rule apply to the whole map;
// otherwise collision shapes decide.
SolidRule solid_rule(const Map& map) {
  for (const auto& set : map.tilesets)
    for (const auto& [id, info] : set.tiles)
      if (info.solid_property) return SolidRule::property;
  return SolidRule::shapes;
}

// A shape that makes the whole tile solid as drawn: an unturned rectangle
// over all of it.
bool covers_tile(const Map& map, const Object& shape) {
  // Covering means starting at or before the tile's corner and reaching past its far edges, with
  // no rotation.
  return shape.shape == "rectangle" && shape.rotation == 0 && shape.x <= 0 && shape.y <= 0 &&
         shape.x + shape.w >= map.tile_w && shape.y + shape.h >= map.tile_h;
}

// Whether a placed tile makes its cell solid; a tile solid by shapes the
// mask cannot follow is named once in a warning.
bool solid_tile(const Map& map, uint32_t gid, SolidRule rule, std::set<uint32_t>* warned) {
  const TileInfo* info = tile_info(map, gid);
  if (!info) return false;
  // Under the property rule, shapes are ignored.
  if (rule == SolidRule::property) return info->solid;
  if (info->shapes.empty()) return false;
  uint32_t plain = gid & gid_bits;
  for (const auto& shape : info->shapes) {
    // Shapes that cover the tile are skipped without touching warned. A gid already warned about,
    // including any flipped variant since flags are masked off, is never named again.
    if (covers_tile(map, shape) || !warned->insert(plain).second) continue;
    const Tileset* set;
    uint32_t local;
    find_tile(map, plain, &set, &local);
    tool::warn(set->where + ": tile " + std::to_string(local) + "'s collision shape (" +
               shape.shape + ") does not cover the whole tile; the whole tile is solid");
    break;
  }
  // Under the shape rule, any shape makes the tile solid, whether or not it covers the tile.
  return true;
}

// Lays the runs out into textures: consecutive tiles, a run never split,
// tile 0 of the first texture left blank.
void lay_out(const Map& map, Output* out) {
  uint32_t capacity = per_set(map);
  out->sets.emplace_back();
  // Starting the first texture's count at 1 keeps its slot 0 blank, so a cell value of 0 draws
  // nothing.
  out->sets.back().count = 1;
  for (auto& run : out->runs) {
    uint32_t n = static_cast<uint32_t>(run.tiles.size());
    // A run that would overflow the current texture starts a new one; the run itself always fits,
    // since single tiles are 1 and run_for caps animations at per_set.
    if (out->sets.back().count + n > capacity) out->sets.emplace_back();
    run.set = static_cast<uint32_t>(out->sets.size() - 1);
    run.first = out->sets.back().count;
    out->sets.back().count += n;
  }
  size_t tiles = 0;
  for (const auto& run : out->runs) tiles += run.tiles.size();
  if (out->sets.size() > tilemap_max_tilesets)
    fail(map.path + ": the map uses " + std::to_string(tiles) +
         " different tiles (counting flips, opacities and animation frames), which need " +
         std::to_string(out->sets.size()) + " textures; the runtime takes at most " +
         std::to_string(tilemap_max_tilesets));
  uint32_t max_across = std::min<uint32_t>(tilemap_max_tiles_across, max_texture / map.tile_w);
  for (auto& set : out->sets) {
    uint32_t across = 1;
    while (across < set.count && across < max_across) across *= 2;
    uint32_t down = 1;
    while (across * down < set.count) down *= 2;
    set.across = across;
    set.down = down;
  }
}

void build(const Map& map, Output* out) {
  // The box of cells: the map, or the chunks' bounding box of an infinite map.
  if (map.infinite) {
    // The extremes start inverted so that the first chunk sets them; with no chunks x0 stays above
    // x1.
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const auto& layer : map.layers)
      for (const auto& c : layer.chunks) {
        x0 = std::min<int64_t>(x0, c.x);
        y0 = std::min<int64_t>(y0, c.y);
        x1 = std::max<int64_t>(x1, int64_t{c.x} + c.w);
        y1 = std::max<int64_t>(y1, int64_t{c.y} + c.h);
      }
    if (x0 > x1) fail(map.path + ": an infinite map without any tiles");
    check_size(map.path, x1 - x0, y1 - y0);
    // origin is the box's top-left in Tiled cells. Grid indexing and object positions subtract it.
    out->origin_x = static_cast<int>(x0);
    out->origin_y = static_cast<int>(y0);
    out->width = static_cast<int>(x1 - x0);
    out->height = static_cast<int>(y1 - y0);
  } else {
    out->width = map.width;
    out->height = map.height;
  }
  size_t cells = static_cast<size_t>(out->width) * out->height;

  // Collision layers are not drawn, so they do not count against the runtime's layer limit.
  uint32_t drawn = 0;
  bool has_collision = false;
  for (const auto& layer : map.layers) {
    if (layer.collision)
      has_collision = true;
    else
      drawn++;
  }
  if (drawn > tilemap_max_layers)
    fail(map.path + ": " + std::to_string(drawn) +
         " drawn tile layers; the runtime draws at most " +
         std::to_string(tilemap_max_layers) + " " +
         "(merge some, or hide the ones the game does not need)");

  out->solid.assign(cells, 0);
  out->oneway.assign(cells, 0);
  SolidRule rule = solid_rule(map);
  std::set<uint32_t> warned;
  auto oneway_tile = [&](uint32_t gid) {
    const TileInfo* info = tile_info(map, gid);
    return info && info->oneway;
  };
  // Run indices are kept per layer because texture positions are known only after lay_out has seen
  // every layer's runs.
  std::vector<std::pair<const Layer*, std::vector<uint32_t>>> runs_of_layers;
  for (const auto& layer : map.layers) {
    std::vector<uint32_t> grid(cells, 0);  // placed gids over the box
    for (const auto& c : layer.chunks)
      for (int y = 0; y < c.h; y++)
        for (int x = 0; x < c.w; x++)
          grid[static_cast<size_t>(c.y - out->origin_y + y) * out->width +
               (c.x - out->origin_x + x)] = c.gids[static_cast<size_t>(y) * c.w + x];
    // A collision layer marks every occupied cell one-way or solid and then produces no output
    // layer.
    if (layer.collision) {
      for (size_t i = 0; i < cells; i++) {
        if ((grid[i] & gid_bits) == 0) continue;
        if (oneway_tile(grid[i]))
          out->oneway[i] = 1;
        else
          out->solid[i] = 1;
      }
      continue;
    }
    // Opacity becomes an alpha byte: 0.5 gives lround(127.5) = 128.
    uint32_t alpha = static_cast<uint32_t>(std::lround(std::clamp(layer.opacity, 0.0, 1.0) * 255));
    // White colour with that alpha, multiplied by the layer's tint, gives one tint for the whole
    // layer.
    uint32_t tint = multiply(layer.tint, alpha << 24 | 0xFFFFFFu);
    // UINT32_MAX marks cells with no tile; they keep the value 0.
    std::vector<uint32_t> run_index(cells, UINT32_MAX);
    for (size_t i = 0; i < cells; i++) {
      uint32_t placed = grid[i] & (gid_bits | flip_bits);
      if ((placed & gid_bits) == 0) continue;
      // The cell is reported in Tiled's coordinates by adding the origin back.
      run_index[i] =
          run_for(map, placed, tint, layer, static_cast<int64_t>(i % out->width) + out->origin_x,
                  static_cast<int64_t>(i / out->width) + out->origin_y, out);
      // One-way tiles count in any drawn layer. Drawn tiles make cells solid only when the map has
      // no collision layer.
      if (oneway_tile(placed))
        out->oneway[i] = 1;
      else if (!has_collision && solid_tile(map, placed, rule, &warned))
        out->solid[i] = 1;
    }
    runs_of_layers.emplace_back(&layer, std::move(run_index));
  }
  lay_out(map, out);
  for (auto& [layer, index] : runs_of_layers) {
    std::vector<uint16_t> values(cells, 0);
    for (size_t i = 0; i < cells; i++) {
      if (index[i] == UINT32_MAX) continue;
      const Run& run = out->runs[index[i]];
      // The value packs the texture index above tilemap_tile_bits and the run's first slot below.
      // For example, texture 1, slot 5 gives (1 << tilemap_tile_bits) | 5.
      values[i] = static_cast<uint16_t>(run.set << tilemap_tile_bits | run.first);
    }
    out->layers.emplace_back(layer->name, std::move(values));
  }
}

// --- objects ---

// Each object's tile: the tile of its top-left corner (a tile object stands
// on its y), clamped into the map. Objects reaching outside the map are real
// (Tiled's own examples have them): kept, with a warning.
void place_objects(const Map& map, Output* out) {
  double map_w = double(out->width) * map.tile_w, map_h = double(out->height) * map.tile_h;
  for (const auto& o : map.objects) {
    double left = shift_x(*out, map, o.x);
    // Tile objects are anchored at their bottom-left, so their top is y minus height.
    double top = shift_y(*out, map, o.tile ? o.y - o.h : o.y);
    // Floor, then clamp: an object 10 pixels left of a 16-pixel-tile map gives floor(-0.625) = -1,
    // clamped to column 0.
    double col = std::clamp(std::floor(left / map.tile_w), 0.0, double(out->width - 1));
    double row = std::clamp(std::floor(top / map.tile_h), 0.0, double(out->height - 1));
    // object_tiles follows map.objects in order, one entry each.
    out->object_tiles.emplace_back(static_cast<uint32_t>(col), static_cast<uint32_t>(row));
    if (left < 0 || top < 0 || left + o.w > map_w || top + o.h > map_h)
      tool::warn(map.path + ": object " + std::to_string(o.id) + " (" + o.name +
                 ") lies outside the map, partly or wholly; the map places it on tile (" +
                 number_text(col) + "," + number_text(row) +
                 "), the objects file keeps its exact position (" +
                 number_text(shift_x(*out, map, o.x)) + "," + number_text(shift_y(*out, map, o.y)) +
                 ")");
  }
}

}  // namespace

const TileInfo* tile_info(const Map& map, uint32_t gid) {
  const Tileset* set;
  uint32_t local;
  // Flags are masked off first. The result is null both for unknown gids and for tiles without
  // their own entry.
  if (!find_tile(map, gid & gid_bits, &set, &local)) return nullptr;
  auto it = set->tiles.find(local);
  return it == set->tiles.end() ? nullptr : &it->second;
}

void load_tilesets(Map* map) {
  // x & (x-1) is non-zero unless x is a power of two: 24 & 23 = 16 fails, 16 & 15 = 0 passes.
  if (map->tile_w <= 0 || map->tile_h <= 0 || map->tile_w > max_texture ||
      map->tile_h > max_texture || (map->tile_w & (map->tile_w - 1)) ||
      (map->tile_h & (map->tile_h - 1)))
    fail(map->path + ": tiles of " + size_text(map->tile_w, map->tile_h) +
         " pixels; the runtime's tileset textures need power-of-two tile sizes up to " +
         std::to_string(max_texture));
  for (auto& set : map->tilesets) load_tileset(*map, &set);
}

void bake(const Map& map, Output* out) {
  // build must come first because place_objects reads the origin and size it sets.
  build(map, out);
  place_objects(map, out);
}

// Object positions in the output's pixels (an infinite map's box moves the origin).
double shift_x(const Output& out, const Map& map, double x) {
  // The origin is in cells, so it is scaled by the tile size: with origin -2 and 16-pixel tiles, x
  // = 0 becomes 32.
  return x - double(out.origin_x) * map.tile_w;
}
double shift_y(const Output& out, const Map& map, double y) {
  return y - double(out.origin_y) * map.tile_h;
}

Image texture(const Map& map, const Output& out, uint32_t index) {
  const OutSet& set = out.sets[index];
  Image image;
  image.width = static_cast<int>(set.across) * map.tile_w;
  image.height = static_cast<int>(set.down) * map.tile_h;
  // Pixels start at 0, so unused slots stay transparent.
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, 0);
  for (const auto& run : out.runs) {
    if (run.set != index) continue;
    for (size_t i = 0; i < run.tiles.size(); i++) {
      const Look& look = run.tiles[i];
      uint32_t t = run.first + static_cast<uint32_t>(i);
      // Slots fill the texture row by row, matching the first and count that lay_out assigned.
      int ox = static_cast<int>(t % set.across) * map.tile_w;
      int oy = static_cast<int>(t / set.across) * map.tile_h;
      const Tileset* src;
      uint32_t local;
      // look.gid still carries flags, which are masked off for the lookup but read below.
      find_tile(map, look.gid & gid_bits, &src, &local);
      for (int y = 0; y < map.tile_h; y++) {
        for (int x = 0; x < map.tile_w; x++) {
          // Tiled flips diagonally (x/y swap) first, then horizontally, then
          // vertically: undo them in the reverse order to find the source.
          int sx = (look.gid & flip_h) ? map.tile_w - 1 - x : x;
          int sy = (look.gid & flip_v) ? map.tile_h - 1 - y : y;
          if (look.gid & flip_d) std::swap(sx, sy);
          uint32_t p = source_pixel(*src, local, sx, sy);
          // A tint of all ones leaves the pixel unchanged and skips the multiply.
          image.at(ox + x, oy + y) = look.tint == 0xFFFFFFFFu ? p : multiply(p, look.tint);
        }
      }
    }
  }
  return image;
}

}  // namespace tarnix::tiled
