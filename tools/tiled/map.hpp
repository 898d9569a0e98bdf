// The model of a Tiled map that both readers (TMX and JSON) fill, and the
// rules of Tiled's format that do not depend on the syntax: what a layer
// passes down to its children, which layers and objects are used, how
// chunks and their cells are checked, how an object's fields apply over its
// template's. The readers only find the values; every rule is here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tool_util.hpp"

namespace tarnix::tiled {

using tool::fail;
using tool::Image;

inline constexpr uint64_t max_cells = uint64_t{1} << 22;  // 2048 x 2048 tiles
inline constexpr int max_chunk = 4096;                    // tiles a side of one chunk
// Groups inside groups and class properties inside class properties: deeper
// nesting is refused (the readers recurse, and the objects file must stay
// within what the MML reader takes).
inline constexpr int max_depth = 32;

struct Property {
  std::string name, value;
  std::vector<Property> members;  // a class property's members
};

struct Frame {
  uint32_t tile, duration;  // local tile id, milliseconds
};

struct Object {
  uint32_t id = 0;
  std::string name, type, layer, shape = "rectangle", points, text;
  double x = 0, y = 0, w = 0, h = 0, rotation = 0;
  bool tile = false;  // a tile object: it stands on its y
  bool visible = true;
  std::vector<Property> properties;
};

struct TileInfo {
  bool solid = false;           // the property solid is true
  bool solid_property = false;  // the property solid is there, true or false
  bool oneway = false;          // the property oneway is true
  std::vector<Property> properties;
  std::vector<Object> shapes;  // drawn in Tiled's collision editor
  std::vector<Frame> animation;
  std::string image;  // image-collection tilesets: the tile's own image
};

struct Tileset {
  std::string where;  // "FILE: tileset NAME", for messages
  uint32_t first_gid = 0;
  int tile_w = 0, tile_h = 0, spacing = 0, margin = 0, columns = 0;
  uint32_t tile_count = 0;
  int offset_x = 0, offset_y = 0;
  std::string image;  // the sheet; empty for an image collection
  std::string trans;  // transparent colour "rrggbb", or empty
  std::map<uint32_t, TileInfo> tiles;
  Image sheet;
  std::map<uint32_t, Image> images;  // an image collection's tiles
};

struct Chunk {
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<uint32_t> gids;
};

struct Layer {
  std::string name;
  double opacity = 1;
  uint32_t tint = 0xFFFFFFFFu;  // RGBA multiplier, as a pixel
  bool collision = false;
  std::vector<Chunk> chunks;
};


// The custom properties of a layer that is used (drawn, the collision mask,
// or an object layer whose objects are kept), by its name.
struct LayerProperties {
  std::string name;
  std::vector<Property> properties;
};

struct Map {
  std::string path, dir;
  int width = 0, height = 0, tile_w = 0, tile_h = 0;
  bool infinite = false;
  std::vector<Tileset> tilesets;
  std::vector<Layer> layers;  // tile layers in drawing order, collision layers among them
  std::vector<Object> objects;
  std::vector<Property> properties;             // the map's own
  std::vector<LayerProperties> layer_properties;  // in file order
};

// --- small shared pieces ---

// Two RGBA words multiplied channel by channel (255 is 1).
uint32_t multiply(uint32_t a, uint32_t b);
// The shortest text that reads back as v.
std::string number_text(double v);
std::string size_text(int w, int h);
// file relative to dir (as Tiled stores paths), or file itself when absolute.
std::string join(const std::string& dir, const std::string& file);
// XML or JSON, told by the first character that is not a space.
bool looks_like_xml(const std::vector<unsigned char>& bytes);

// --- the map ---

// Only orthogonal maps are read (checked before the map's other fields).
void check_orientation(const Map& map, const std::string& orientation);
// The map element's fields: finite maps of at least one and at most
// max_cells tiles.
void start_map(Map* map, int width, int height, int tile_w, int tile_h, bool infinite);
void check_size(const std::string& path, int64_t width, int64_t height);

// A tileset element of a map: an external file (source not empty) is read
// whole here; an embedded one comes back with only where and first_gid set,
// for the reader to fill (returns false then).
bool external_tileset(const Map& map, uint32_t first_gid, const std::string& source,
                      const std::string& name, Tileset* set);
// A tileset's numbers, named alike in both syntaxes: number(name, required)
// reads one (0 when absent), offset(name) one of the tile offset's.
template <class Number, class Offset>
void tileset_numbers(Tileset* set, Number number, Offset offset) {
  set->tile_w = number("tilewidth", true);
  set->tile_h = number("tileheight", true);
  set->spacing = number("spacing", false);
  set->margin = number("margin", false);
  set->columns = number("columns", false);
  set->tile_count = static_cast<uint32_t>(std::max(0, number("tilecount", false)));
  set->offset_x = offset("x");
  set->offset_y = offset("y");
}
// The tile's custom properties, all kept: "solid" = "true" makes it solid,
// "oneway" = "true" one-way.
void set_tile_properties(TileInfo* info, std::vector<Property> props);

// --- layers ---

enum class LayerKind { tile, objects, group, image, unknown };

// One layer element as written, before its group's values apply.
struct LayerNode {
  LayerKind kind = LayerKind::unknown;
  std::string type;  // the kind as the file names it, for messages
  std::string name;
  bool visible = true;
  double opacity = 1, offset_x = 0, offset_y = 0;
  std::string tint;  // "#rrggbb", "#aarrggbb" or empty
};

// What a group passes down to its children.
struct Inherited {
  bool visible = true;
  double opacity = 1, offset_x = 0, offset_y = 0;
  uint32_t tint = 0xFFFFFFFFu;
  int depth = 0;
};

// A layer element's name in messages ("FILE: layer NAME"), from its kind
// and name.
std::string layer_where(const Map& map, const LayerNode& node);
// The values a layer element has with its groups' applied. An image layer
// that is seen, a layer type that is unknown and groups nested deeper than
// max_depth are refused.
Inherited enter_layer(const Inherited& in, const LayerNode& node, const std::string& where);
// Whether the objects of an object layer are kept (visible ones; their
// offset refused).
bool objects_used(const Inherited& here, const std::string& where);
// A tile layer's record; *used says whether its cells are needed (drawn or
// the collision mask), and its offset is refused then.
Layer tile_layer(const Inherited& here, const std::string& name, const std::string& where,
                 bool* used);
void add_layer(Map* map, Layer layer, const Inherited& here);
// A layer's custom properties, kept when the layer is used and has some.
void add_layer_properties(Map* map, const std::string& name, bool used,
                          std::vector<Property> props);

// The one chunk of a finite map's layer: the whole map.
Chunk map_chunk(const Map& map);
// A chunk of an infinite layer at (x, y) of w x h tiles (sizes checked), and
// its name in messages.
Chunk new_chunk(int x, int y, int w, int h, const std::string& where);
std::string chunk_where(const std::string& where, const Chunk& chunk);
// Cells read one number at a time: as many as the chunk holds.
void check_count(size_t got, size_t expected, const std::string& where);

// --- properties and objects ---

// Properties nested depth levels deep (class members): refused past max_depth.
void check_depth(int depth, const std::string& where);

// What one object element gives; what it leaves out keeps the value the
// object has (its template's, or the default).
struct ObjectFields {
  std::optional<std::string> name, type, klass;
  std::optional<double> x, y, w, h, rotation;
  bool tile = false, ellipse = false, point = false;  // tile: a gid other than 0
  std::optional<bool> visible;
  std::optional<std::string> polygon, polyline, text;  // points as "x,y x,y ..."
  std::vector<Property> properties;
};

// An object's numbers, named alike in both syntaxes: number(name) reads one
// (nothing when absent).
template <class Number>
void object_numbers(ObjectFields* f, Number number) {
  f->x = number("x");
  f->y = number("y");
  f->w = number("width");
  f->h = number("height");
  f->rotation = number("rotation");
  f->tile = number("gid").value_or(0) != 0;
}

// "FILE: object layer NAME: object ID", for messages.
std::string object_where(const std::string& where, uint32_t id);
// Applies fields over what the object has: the template's first, then the
// instance's. Properties replace the template's of the same name.
void apply_fields(Object* obj, ObjectFields fields);
// An object of a layer: the template's fields (when template_path is not
// empty), then the element's own.
void add_object(Map* map, uint32_t id, const std::string& layer, const std::string& template_path,
                ObjectFields fields);
// A shape of a tile's collision (an object of its object group).
void add_tile_shape(TileInfo* info, ObjectFields fields);

}  // namespace tarnix::tiled
