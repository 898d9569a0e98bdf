// The rules of Tiled's format shared by both readers (see map.hpp).
#include "tiled/map.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "tiled/read.hpp"

namespace fs = std::filesystem;

namespace tarnix::tiled {

namespace {

// A layer's tint colour, "#rrggbb" or "#aarrggbb", as an RGBA word.
uint32_t parse_tint(const std::string& text, const std::string& where) {
  // An empty tint is opaque white, which leaves any colour unchanged under multiply.
  if (text.empty()) return 0xFFFFFFFFu;
  std::string hex = text[0] == '#' ? text.substr(1) : text;
  char* end;
  uint32_t v = static_cast<uint32_t>(std::strtoul(hex.c_str(), &end, 16));
  // Only 6 or 8 hex digits with nothing after them pass; the leading '#' is optional.
  if ((hex.size() != 6 && hex.size() != 8) || *end)
    fail(where + ": the tint colour \"" + text + "\" is not #rrggbb or #aarrggbb");
  if (hex.size() == 6) v |= 0xFF000000u;
  // Reorders 0xAARRGGBB so red sits in the low byte and alpha in the high byte: "#80ff0000" gives
  // 0x800000FF.
  return (v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16 | (v & 0xFF000000u);
}

bool is_collision_name(std::string name) {
  // Case is ignored, so "Collision" also matches, but no spaces are trimmed.
  std::transform(name.begin(), name.end(), name.begin(), ::tolower);
  return name == "collision";
}

void check_offset(const Inherited& in, const std::string& where) {
  // The offsets checked are sums over the enclosing groups, so a group offset cancelled by a
  // child's opposite offset passes.
  if (in.offset_x != 0 || in.offset_y != 0)
    fail(where + " is drawn with an offset (" + number_text(in.offset_x) + "," +
         number_text(in.offset_y) + " pixels): layer offsets are not supported");
}

const char* kind_text(LayerKind kind) {
  switch (kind) {
    case LayerKind::objects: return "object layer ";
    case LayerKind::group: return "group ";
    case LayerKind::image: return "image layer ";
    default: return "layer ";
  }
}

}  // namespace

// --- small shared pieces ---

uint32_t multiply(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= (((a >> shift & 0xFF) * (b >> shift & 0xFF) + 127) / 255) << shift;
  return out;
}

std::string number_text(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string join(const std::string& dir, const std::string& file) {
  // lexically_normal collapses "dir/../x" into "x" without touching the disk.
  if (file.empty() || fs::path(file).is_absolute() || dir.empty()) return file;
  return (fs::path(dir) / file).lexically_normal().string();
}

bool looks_like_xml(const std::vector<unsigned char>& bytes) {
  for (unsigned char c : bytes)
    if (!std::isspace(c)) return c == '<';
  // Empty or all-whitespace input counts as not XML, so it goes to the JSON reader.
  return false;
}

// --- the map ---

void check_size(const std::string& path, int64_t width, int64_t height) {
  // The product is taken in 64 bits so huge sides cannot wrap; 2048 x 2048 is exactly max_cells
  // and passes, 2049 x 2048 fails.
  if (width <= 0 || height <= 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > max_cells)
    fail(path + ": a map of " + std::to_string(width) + "x" + std::to_string(height) +
         " tiles (at least 1x1 and at most " + std::to_string(max_cells) + " tiles)");
}

void check_orientation(const Map& map, const std::string& orientation) {
  if (orientation != "orthogonal")
    fail(map.path + ": " + (orientation.empty() ? std::string("an unknown") : orientation) +
         " orientation is not supported (only orthogonal maps)");
}

void start_map(Map* map, int width, int height, int tile_w, int tile_h, bool infinite) {
  map->width = width;
  map->height = height;
  map->tile_w = tile_w;
  map->tile_h = tile_h;
  map->infinite = infinite;
  // The width and height of an infinite map are not checked here.
  if (!infinite) check_size(map->path, width, height);
}

bool external_tileset(const Map& map, uint32_t first_gid, const std::string& source,
                      const std::string& name, Tileset* set) {
  // first_gid is set for both kinds; where is set here only for an embedded tileset.
  set->first_gid = first_gid;
  if (source.empty()) {
    set->where = map.path + ": tileset " + name;
    return false;
  }
  read_tileset_file(join(map.dir, source), set);
  return true;
}

void set_tile_properties(TileInfo* info, std::vector<Property> props) {
  // The flags are cleared first, so the properties given decide them alone. solid_property records
  // that solid is present even as "false"; with two solid entries the last one decides, while any
  // true oneway keeps it one-way.
  info->solid = info->solid_property = info->oneway = false;
  for (const auto& p : props) {
    if (p.name == "solid") {
      info->solid_property = true;
      info->solid = p.value == "true";
    }
    if (p.name == "oneway" && p.value == "true") info->oneway = true;
  }
  info->properties = std::move(props);
}

// --- layers ---

std::string layer_where(const Map& map, const LayerNode& node) {
  return map.path + ": " + kind_text(node.kind) + node.name;
}

Inherited enter_layer(const Inherited& in, const LayerNode& node, const std::string& where) {
  Inherited here = in;
  // Visibility is ANDed, opacity and tint multiplied and offsets summed down the group chain.
  here.visible = in.visible && node.visible;
  here.opacity = in.opacity * node.opacity;
  here.tint = multiply(in.tint, parse_tint(node.tint, where));
  here.offset_x += node.offset_x;
  here.offset_y += node.offset_y;
  // Only groups count toward depth: a top-level group is depth 1, and a 33rd nested group fails.
  if (node.kind == LayerKind::group && ++here.depth > max_depth)
    fail(where + ": groups nested deeper than " + std::to_string(max_depth) + " levels");
  // A hidden image layer, or one inside a hidden group, is let through.
  if (node.kind == LayerKind::image && here.visible)
    fail(where + ": image layers are not supported (hide or remove it)");
  if (node.kind == LayerKind::unknown)
    fail(where + ": the layer type \"" + node.type + "\" is unknown");
  return here;
}

bool objects_used(const Inherited& here, const std::string& where) {
  // A hidden object layer is dropped without its offset being checked.
  if (!here.visible) return false;
  check_offset(here, where);
  return true;
}

Layer tile_layer(const Inherited& here, const std::string& name, const std::string& where,
                 bool* used) {
  Layer layer;
  layer.name = name;
  layer.opacity = here.opacity;
  layer.tint = here.tint;
  // A collision layer is used even when hidden, so its cells still feed the mask and its offset is
  // still refused.
  layer.collision = is_collision_name(name);
  *used = here.visible || layer.collision;
  if (*used) check_offset(here, where);
  return layer;
}

void add_layer(Map* map, Layer layer, const Inherited& here) {
  // Same test as tile_layer's used flag, so exactly the layers whose offset was checked are kept.
  if (here.visible || layer.collision) map->layers.push_back(std::move(layer));
}

void add_layer_properties(Map* map, const std::string& name, bool used,
                          std::vector<Property> props) {
  if (used && !props.empty()) map->layer_properties.push_back({name, std::move(props)});
}

Chunk map_chunk(const Map& map) {
  Chunk chunk;
  chunk.w = map.width;
  chunk.h = map.height;
  return chunk;
}

Chunk new_chunk(int x, int y, int w, int h, const std::string& where) {
  // Each side must be 1 to max_chunk tiles; the chunk's position is not limited.
  if (w <= 0 || h <= 0 || w > max_chunk || h > max_chunk)
    fail(where + ": a chunk of " + size_text(w, h) + " tiles");
  Chunk chunk;
  chunk.x = x;
  chunk.y = y;
  chunk.w = w;
  chunk.h = h;
  return chunk;
}

std::string chunk_where(const std::string& where, const Chunk& chunk) {
  return where + ": chunk " + std::to_string(chunk.x) + "," + std::to_string(chunk.y);
}

void check_count(size_t got, size_t expected, const std::string& where) {
  if (got != expected)
    fail(where + ": the data holds " + std::to_string(got) + " tiles, " +
         std::to_string(expected) + " expected");
}

// --- properties and objects ---

void check_depth(int depth, const std::string& where) {
  if (depth > max_depth)
    fail(where + ": properties nested deeper than " + std::to_string(max_depth) + " levels");
}

std::string object_where(const std::string& where, uint32_t id) {
  return where + ": object " + std::to_string(id);
}

void apply_fields(Object* obj, ObjectFields f) {
  if (f.name) obj->name = *f.name;
  // A non-empty type wins, then class; an empty type with no class clears the template's type.
  if (f.type && !f.type->empty())
    obj->type = *f.type;
  else if (f.klass)
    obj->type = *f.klass;
  else if (f.type)
    obj->type.clear();
  if (f.x) obj->x = *f.x;
  if (f.y) obj->y = *f.y;
  if (f.w) obj->w = *f.w;
  if (f.h) obj->h = *f.h;
  if (f.rotation) obj->rotation = *f.rotation;
  if (f.visible) obj->visible = *f.visible;
  // A later kind wins, as Tiled writes one of them.
  if (f.tile) obj->tile = true, obj->shape = "tile";
  if (f.ellipse) obj->shape = "ellipse";
  if (f.point) obj->shape = "point";
  if (f.polygon) obj->shape = "polygon", obj->points = *f.polygon;
  if (f.polyline) obj->shape = "polyline", obj->points = *f.polyline;
  if (f.text) obj->shape = "text", obj->text = *f.text;
  // A property of the same name is replaced in place, keeping the template's order; new names are
  // appended.
  for (auto& p : f.properties) {
    auto same = std::find_if(obj->properties.begin(), obj->properties.end(),
                             [&](const Property& q) { return q.name == p.name; });
    if (same != obj->properties.end())
      *same = std::move(p);
    else
      obj->properties.push_back(std::move(p));
  }
}

void add_object(Map* map, uint32_t id, const std::string& layer, const std::string& template_path,
                ObjectFields fields) {
  Object obj;
  obj.id = id;
  obj.layer = layer;
  // The template is read before the element's fields, so any field the element gives overrides it.
  if (!template_path.empty()) read_template_file(join(map->dir, template_path), &obj);
  apply_fields(&obj, std::move(fields));
  map->objects.push_back(std::move(obj));
}

void add_tile_shape(TileInfo* info, ObjectFields fields) {
  Object shape;
  // A collision shape uses no template, and its id and layer stay at their defaults.
  apply_fields(&shape, std::move(fields));
  info->shapes.push_back(std::move(shape));
}

}  // namespace tarnix::tiled
