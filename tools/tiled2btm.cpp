// tiled2btm: converts an orthogonal map saved by the Tiled editor (TMX, also
// gzip-compressed, or Tiled's JSON) into a BTM file, the tileset textures it
// names and "<map>.objects.mml" with the map's objects.
//
// Both input formats are read into one model (Map). Every placed tile look
// (Tiled tile, flip flags, layer opacity and tint) becomes its own output tile, baked
// into the image; an animated Tiled tile becomes a run of consecutive output
// tiles played by one BTM animation range, its frames repeated so that all
// last the greatest common duration. The runs are laid out into power-of-two
// textures of at most 32 x 32 tiles, as many as needed. Everything is read,
// checked and laid out before anything is written; the outputs go to
// temporary files renamed into place at the end.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <zlib.h>
#include <zstd.h>

#include "core/lz.hpp"
#include "core/mem.hpp"
#include "mml/mml.hpp"
#include "tool_util.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using tarnix::tool::bad_usage;
using tarnix::tool::fail;
using tarnix::tool::Image;

namespace {

constexpr uint32_t flip_h = 0x80000000u, flip_v = 0x40000000u, flip_d = 0x20000000u;
constexpr uint32_t flip_bits = flip_h | flip_v | flip_d;
constexpr uint32_t gid_bits = 0x0FFFFFFFu;         // bit 28 (hexagonal 120° turn) is dropped
constexpr int max_texture = 2048;                  // largest texture side written
constexpr uint32_t max_tiles_across = 32;          // the runtime's limit per tileset side
constexpr uint32_t max_tilesets = 64;              // tile values name 6 bits of tileset
constexpr uint32_t max_layers = 16;                // one per draw layer
constexpr uint32_t max_name = 63;                  // a tileset texture name in the BTM
constexpr uint64_t max_cells = uint64_t{1} << 22;  // 2048 x 2048 tiles

void usage(FILE* out) {
  std::fprintf(out,
               "usage: tiled2btm MAP [-o OUT.btm] [--prefix P]\n"
               "  Converts an orthogonal map saved by Tiled 1.8 or later into a BTM tilemap\n"
               "  for tilemap.load, the tileset textures it names and OUT.objects.mml.\n"
               "\n"
               "  MAP is a .tmx file (also gzip-compressed, .tmx.gz) or Tiled's JSON export\n"
               "  (.tmj or .json). Layer data may be CSV, base64, or base64 compressed with\n"
               "  zlib, gzip or zstd; tilesets may be embedded or external (.tsx, .tsj).\n"
               "\n"
               "  What is written:\n"
               "  OUT.btm             the map (default: MAP with the extension .btm)\n"
               "  OUT.png             the tiles as used by the map (flips, rotations, layer\n"
               "                      opacity and tint baked in); OUT_1.png, OUT_2.png, ...\n"
               "                      when they need more than one texture of 32x32 tiles\n"
               "  OUT.objects.mml     every object: id, name, type, position, size, properties\n"
               "  The BTM names its textures by OUT's folder as given plus the file name, so\n"
               "  run tiled2btm from the game folder with a relative OUT (or give --prefix).\n"
               "\n"
               "  A tile layer named \"collision\" (any case) becomes the collision mask and\n"
               "  is not drawn; without one, tiles whose bool property \"solid\" is true are\n"
               "  solid wherever they are placed. Hidden layers are left out; group layers\n"
               "  are flattened in order. Tile animations play in milliseconds: render with\n"
               "  tilemap.render(map, viewport, time.ms()).\n"
               "\n"
               "options:\n"
               "  -o OUT.btm      the output map\n"
               "  --prefix P      the folder the game finds the textures in, relative to the\n"
               "                  game folder (default: OUT's folder as given)\n"
               "  -h, --help      this text\n"
               "\n"
               "example:\n"
               "  cd mygame && tiled2btm ../art/level1.tmx -o maps/level1.btm\n"
               "  writes maps/level1.btm, maps/level1.png and maps/level1.objects.mml;\n"
               "  then in the game: local map = tilemap.load(\"maps/level1.btm\")\n"
               "                    local objects = mml.read(\"maps/level1.objects.mml\")\n"
               "\n"
               "Refused (with a message, status 1 and nothing written): isometric, staggered\n"
               "and hexagonal maps, image layers, tilesets whose tiles are not the map's tile\n"
               "size or that have a tile offset, image-collection tilesets with tiles of\n"
               "different sizes, more than 16 drawn layers, tile sizes that are not powers of\n"
               "two. Exit status: 0 on success, 1 when the map cannot be converted, 2 on bad\n"
               "usage.\n");
}

// --- the map as read from either format ---

struct Property {
  std::string name, value;
  std::vector<Property> members;  // a class property's members
};

struct Frame {
  uint32_t tile, duration;  // local tile id, milliseconds
};

struct TileInfo {
  bool solid = false;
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

struct Object {
  uint32_t id = 0;
  std::string name, type, layer, shape = "rectangle", points, text;
  double x = 0, y = 0, w = 0, h = 0, rotation = 0;
  bool tile = false;
  std::vector<Property> properties;
};

struct Map {
  std::string path, dir;
  int width = 0, height = 0, tile_w = 0, tile_h = 0;
  bool infinite = false;
  std::vector<Tileset> tilesets;
  std::vector<Layer> layers;  // tile layers in drawing order, collision layers among them
  std::vector<Object> objects;
};

// What a group passes down to its children.
struct Inherited {
  bool visible = true;
  double opacity = 1, offset_x = 0, offset_y = 0;
  uint32_t tint = 0xFFFFFFFFu;
};

// Two RGBA words multiplied channel by channel (255 is 1).
uint32_t multiply(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= (((a >> shift & 0xFF) * (b >> shift & 0xFF) + 127) / 255) << shift;
  return out;
}

// A layer's tint colour, "#rrggbb" or "#aarrggbb", as an RGBA word.
uint32_t parse_tint(const std::string& text, const std::string& where) {
  if (text.empty()) return 0xFFFFFFFFu;
  std::string hex = text[0] == '#' ? text.substr(1) : text;
  char* end;
  uint32_t v = static_cast<uint32_t>(std::strtoul(hex.c_str(), &end, 16));
  if ((hex.size() != 6 && hex.size() != 8) || *end)
    fail(where + ": the tint colour \"" + text + "\" is not #rrggbb or #aarrggbb");
  if (hex.size() == 6) v |= 0xFF000000u;
  return (v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16 | (v & 0xFF000000u);
}

bool is_collision_name(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), ::tolower);
  return name == "collision";
}

std::string number_text(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string join(const std::string& dir, const std::string& file) {
  if (file.empty() || fs::path(file).is_absolute() || dir.empty()) return file;
  return (fs::path(dir) / file).lexically_normal().string();
}

// --- decoding layer data ---

std::vector<unsigned char> inflate_all(const std::vector<unsigned char>& in,
                                       const std::string& where, size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) fail(where + ": zlib cannot start");
  std::vector<unsigned char> out(std::max<size_t>(1024, in.size() * 4));
  z.next_in = const_cast<unsigned char*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int status = Z_OK;
  while (status == Z_OK) {
    if (z.total_out == out.size()) {
      if (out.size() >= limit) break;
      out.resize(std::min(limit, out.size() * 2));
    }
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    status = inflate(&z, Z_NO_FLUSH);
  }
  size_t size = z.total_out;
  inflateEnd(&z);
  if (status != Z_STREAM_END) fail(where + ": the compressed data is damaged (zlib/gzip)");
  out.resize(size);
  return out;
}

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
      ended = true;
      continue;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
      continue;
    else
      fail(where + ": the base64 data holds the character '" + std::string(1, c) + "'");
    if (ended) fail(where + ": the base64 data goes on after its end ('=')");
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>(acc >> bits));
    }
  }
  return out;
}

// Tile gids of one layer or chunk from its text (CSV or base64, maybe
// compressed); count is the number of cells it must hold.
std::vector<uint32_t> decode_data(const std::string& text, const std::string& encoding,
                                  const std::string& compression, size_t count,
                                  const std::string& where) {
  std::vector<uint32_t> gids;
  if (encoding == "csv") {
    if (!compression.empty()) fail(where + ": CSV data cannot be compressed");
    const char* p = text.c_str();
    while (*p) {
      if (*p == ',' || std::isspace(static_cast<unsigned char>(*p))) {
        p++;
        continue;
      }
      uint32_t v = 0;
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
      bytes = inflate_all(bytes, where, count * 4 + 1);
    } else if (compression == "zstd") {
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
  if (gids.size() != count)
    fail(where + ": the data holds " + std::to_string(gids.size()) + " tiles, " +
         std::to_string(count) + " expected");
  return gids;
}

// --- reading XML (TMX, TSX) ---

int xml_int(pugi::xml_node node, const char* name, const std::string& where, int fallback,
            bool required = false) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) {
    if (required) fail(where + ": the attribute \"" + name + "\" is missing");
    return fallback;
  }
  std::string text = a.value();
  int v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size())
    fail(where + ": the attribute " + name + "=\"" + text + "\" is not a whole number");
  return v;
}

double xml_double(pugi::xml_node node, const char* name, const std::string& where,
                  double fallback) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) return fallback;
  std::string text = a.value();
  char* end;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || !std::isfinite(v))
    fail(where + ": the attribute " + name + "=\"" + text + "\" is not a number");
  return v;
}

pugi::xml_document parse_xml(const std::vector<unsigned char>& bytes, const std::string& path) {
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size());
  if (!r)
    fail(path + ": not a readable XML file (" + r.description() + " at offset " +
         std::to_string(r.offset) + ")");
  return doc;
}

std::vector<Property> xml_properties(pugi::xml_node owner) {
  std::vector<Property> out;
  for (pugi::xml_node p : owner.child("properties").children("property")) {
    Property prop;
    prop.name = p.attribute("name").value();
    if (p.attribute("value"))
      prop.value = p.attribute("value").value();
    else
      prop.value = p.text().get();
    prop.members = xml_properties(p);
    out.push_back(std::move(prop));
  }
  return out;
}

bool has_solid(const std::vector<Property>& props) {
  for (const auto& p : props)
    if (p.name == "solid" && p.value == "true") return true;
  return false;
}

void xml_tileset(pugi::xml_node ts, const std::string& dir, Tileset* set) {
  const std::string& where = set->where;
  set->tile_w = xml_int(ts, "tilewidth", where, 0, true);
  set->tile_h = xml_int(ts, "tileheight", where, 0, true);
  set->spacing = xml_int(ts, "spacing", where, 0);
  set->margin = xml_int(ts, "margin", where, 0);
  set->columns = xml_int(ts, "columns", where, 0);
  set->tile_count = static_cast<uint32_t>(std::max(0, xml_int(ts, "tilecount", where, 0)));
  if (pugi::xml_node off = ts.child("tileoffset")) {
    set->offset_x = xml_int(off, "x", where, 0);
    set->offset_y = xml_int(off, "y", where, 0);
  }
  if (pugi::xml_node image = ts.child("image")) {
    set->image = join(dir, image.attribute("source").value());
    set->trans = image.attribute("trans").value();
    if (set->image.empty()) fail(where + ": its image has no source");
  }
  for (pugi::xml_node t : ts.children("tile")) {
    uint32_t id = static_cast<uint32_t>(xml_int(t, "id", where, 0, true));
    TileInfo& info = set->tiles[id];
    info.solid = has_solid(xml_properties(t));
    for (pugi::xml_node f : t.child("animation").children("frame"))
      info.animation.push_back({static_cast<uint32_t>(xml_int(f, "tileid", where, 0, true)),
                                static_cast<uint32_t>(xml_int(f, "duration", where, 0, true))});
    if (pugi::xml_node image = t.child("image"))
      info.image = join(dir, image.attribute("source").value());
  }
}

// --- reading JSON (TMJ, TSJ) ---

const json* field(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

int json_int(const json& obj, const char* key, const std::string& where, int fallback,
             bool required = false) {
  const json* v = field(obj, key);
  if (!v) {
    if (required) fail(where + ": \"" + key + "\" is missing");
    return fallback;
  }
  if (!v->is_number_integer()) fail(where + ": \"" + key + "\" is not a whole number");
  return v->get<int>();
}

double json_double(const json& obj, const char* key, const std::string& where, double fallback) {
  const json* v = field(obj, key);
  if (!v) return fallback;
  if (!v->is_number()) fail(where + ": \"" + key + "\" is not a number");
  return v->get<double>();
}

std::string json_str(const json& obj, const char* key, const std::string& where) {
  const json* v = field(obj, key);
  if (!v) return "";
  if (!v->is_string()) fail(where + ": \"" + key + "\" is not a string");
  return v->get<std::string>();
}

bool json_bool(const json& obj, const char* key, const std::string& where, bool fallback) {
  const json* v = field(obj, key);
  if (!v) return fallback;
  if (!v->is_boolean()) fail(where + ": \"" + key + "\" is not true or false");
  return v->get<bool>();
}

std::string json_value_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) return number_text(v.get<double>());
  return "";
}

// A class property's value: its members as {name: value} (nested classes as objects).
std::vector<Property> json_members(const json& value) {
  std::vector<Property> out;
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it)
    out.push_back({it.key(), json_value_text(*it), json_members(*it)});
  return out;
}

std::vector<Property> json_properties(const json& owner, const std::string& where) {
  std::vector<Property> out;
  const json* list = field(owner, "properties");
  if (!list) return out;
  if (!list->is_array()) fail(where + ": \"properties\" is not an array");
  for (const json& p : *list) {
    Property prop;
    prop.name = json_str(p, "name", where);
    if (const json* v = field(p, "value")) {
      prop.value = json_value_text(*v);
      prop.members = json_members(*v);
    }
    out.push_back(std::move(prop));
  }
  return out;
}

json parse_json(const std::vector<unsigned char>& bytes, const std::string& path) {
  json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) fail(path + ": not a readable JSON object");
  return doc;
}

void json_tileset(const json& ts, const std::string& dir, Tileset* set) {
  const std::string& where = set->where;
  set->tile_w = json_int(ts, "tilewidth", where, 0, true);
  set->tile_h = json_int(ts, "tileheight", where, 0, true);
  set->spacing = json_int(ts, "spacing", where, 0);
  set->margin = json_int(ts, "margin", where, 0);
  set->columns = json_int(ts, "columns", where, 0);
  set->tile_count = static_cast<uint32_t>(std::max(0, json_int(ts, "tilecount", where, 0)));
  if (const json* off = field(ts, "tileoffset")) {
    set->offset_x = json_int(*off, "x", where, 0);
    set->offset_y = json_int(*off, "y", where, 0);
  }
  set->image = join(dir, json_str(ts, "image", where));
  set->trans = json_str(ts, "transparentcolor", where);
  if (const json* tiles = field(ts, "tiles")) {
    if (!tiles->is_array()) fail(where + ": \"tiles\" is not an array");
    for (const json& t : *tiles) {
      uint32_t id = static_cast<uint32_t>(json_int(t, "id", where, 0, true));
      TileInfo& info = set->tiles[id];
      info.solid = has_solid(json_properties(t, where));
      if (const json* anim = field(t, "animation")) {
        if (!anim->is_array()) fail(where + ": an \"animation\" is not an array");
        for (const json& f : *anim)
          info.animation.push_back(
              {static_cast<uint32_t>(json_int(f, "tileid", where, 0, true)),
               static_cast<uint32_t>(json_int(f, "duration", where, 0, true))});
      }
      info.image = join(dir, json_str(t, "image", where));
    }
  }
}

// --- tilesets, either format, embedded or external ---

bool looks_like_xml(const std::vector<unsigned char>& bytes) {
  for (unsigned char c : bytes)
    if (!std::isspace(c)) return c == '<';
  return false;
}

// An external tileset file (.tsx or .tsj/.json, told apart by content).
void read_external_tileset(const std::string& path, Tileset* set) {
  std::vector<unsigned char> bytes = tarnix::tool::read_bytes(path);
  std::string dir = fs::path(path).parent_path().string();
  if (looks_like_xml(bytes)) {
    pugi::xml_document doc = parse_xml(bytes, path);
    pugi::xml_node ts = doc.child("tileset");
    if (!ts) fail(path + ": not a Tiled tileset (no <tileset> element)");
    set->where = path + ": tileset " + ts.attribute("name").value();
    xml_tileset(ts, dir, set);
  } else {
    json doc = parse_json(bytes, path);
    set->where = path + ": tileset " + json_str(doc, "name", path);
    json_tileset(doc, dir, set);
  }
}

// --- reading maps ---

// Maps of at least one tile and at most max_cells.
void check_size(const std::string& path, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > max_cells)
    fail(path + ": a map of " + std::to_string(width) + "x" + std::to_string(height) +
         " tiles (at least 1x1 and at most " + std::to_string(max_cells) + " tiles)");
}

void check_orientation(const std::string& orientation, const std::string& path) {
  if (orientation != "orthogonal")
    fail(path + ": " + (orientation.empty() ? std::string("an unknown") : orientation) +
         " orientation is not supported (only orthogonal maps)");
}

void add_layer(Map* map, Layer layer, bool visible) {
  layer.collision = is_collision_name(layer.name);
  if (visible || layer.collision) map->layers.push_back(std::move(layer));
}

void check_offset(const Inherited& in, const std::string& where) {
  if (in.offset_x != 0 || in.offset_y != 0)
    fail(where + " is drawn with an offset (" + number_text(in.offset_x) + "," +
         number_text(in.offset_y) + " pixels): layer offsets are not supported");
}

// The properties of an instance replace the template's of the same name.
void merge_properties(std::vector<Property>* into, std::vector<Property> props) {
  for (auto& p : props) {
    auto same = std::find_if(into->begin(), into->end(),
                             [&](const Property& q) { return q.name == p.name; });
    if (same != into->end())
      *same = std::move(p);
    else
      into->push_back(std::move(p));
  }
}

// The fields an object element gives: applied to a template's object first,
// then to the instance, whose fields win.
void xml_object_fields(pugi::xml_node o, const std::string& at, Object* obj) {
  if (o.attribute("name")) obj->name = o.attribute("name").value();
  if (o.attribute("type"))
    obj->type = o.attribute("type").value();
  else if (o.attribute("class"))
    obj->type = o.attribute("class").value();
  obj->x = xml_double(o, "x", at, obj->x);
  obj->y = xml_double(o, "y", at, obj->y);
  obj->w = xml_double(o, "width", at, obj->w);
  obj->h = xml_double(o, "height", at, obj->h);
  obj->rotation = xml_double(o, "rotation", at, obj->rotation);
  if (o.attribute("gid") && xml_double(o, "gid", at, 0) != 0) obj->tile = true, obj->shape = "tile";
  if (o.child("ellipse")) obj->shape = "ellipse";
  if (o.child("point")) obj->shape = "point";
  if (pugi::xml_node p = o.child("polygon"))
    obj->shape = "polygon", obj->points = p.attribute("points").value();
  if (pugi::xml_node p = o.child("polyline"))
    obj->shape = "polyline", obj->points = p.attribute("points").value();
  if (pugi::xml_node t = o.child("text")) obj->shape = "text", obj->text = t.text().get();
  merge_properties(&obj->properties, xml_properties(o));
}

void xml_object(pugi::xml_node o, const std::string& layer, const std::string& where, Map* map);

// One <data> element (with its chunks for infinite maps) into the layer.
void xml_data(pugi::xml_node data, int width, int height, const std::string& where, Map* map,
              Layer* layer) {
  std::string encoding = data.attribute("encoding").value();
  std::string compression = data.attribute("compression").value();
  auto read_cells = [&](pugi::xml_node node, Chunk* chunk, const std::string& at) {
    size_t count = static_cast<size_t>(chunk->w) * chunk->h;
    if (encoding.empty()) {  // one <tile gid="..."/> per cell
      for (pugi::xml_node t : node.children("tile"))
        chunk->gids.push_back(
            static_cast<uint32_t>(std::strtoul(t.attribute("gid").value(), nullptr, 10)));
      if (chunk->gids.size() != count)
        fail(at + ": the data holds " + std::to_string(chunk->gids.size()) + " tiles, " +
             std::to_string(count) + " expected");
    } else {
      chunk->gids = decode_data(node.text().get(), encoding, compression, count, at);
    }
  };
  if (map->infinite) {
    for (pugi::xml_node c : data.children("chunk")) {
      Chunk chunk;
      chunk.x = xml_int(c, "x", where, 0, true);
      chunk.y = xml_int(c, "y", where, 0, true);
      chunk.w = xml_int(c, "width", where, 0, true);
      chunk.h = xml_int(c, "height", where, 0, true);
      if (chunk.w <= 0 || chunk.h <= 0 || chunk.w > 4096 || chunk.h > 4096)
        fail(where + ": a chunk of " + std::to_string(chunk.w) + "x" + std::to_string(chunk.h) +
             " tiles");
      read_cells(c, &chunk,
                 where + ": chunk " + std::to_string(chunk.x) + "," + std::to_string(chunk.y));
      layer->chunks.push_back(std::move(chunk));
    }
  } else {
    Chunk chunk;
    chunk.w = width;
    chunk.h = height;
    read_cells(data, &chunk, where);
    layer->chunks.push_back(std::move(chunk));
  }
}

void xml_layers(pugi::xml_node parent, const Inherited& in, Map* map) {
  for (pugi::xml_node node : parent.children()) {
    std::string kind = node.name();
    if (kind != "layer" && kind != "objectgroup" && kind != "group" && kind != "imagelayer")
      continue;
    std::string name = node.attribute("name").value();
    std::string where = map->path + ": " +
                        (kind == "objectgroup"  ? "object layer "
                         : kind == "group"      ? "group "
                         : kind == "imagelayer" ? "image layer "
                                                : "layer ") +
                        name;
    Inherited here = in;
    here.visible = in.visible && xml_int(node, "visible", where, 1) != 0;
    here.opacity = in.opacity * xml_double(node, "opacity", where, 1);
    here.tint = multiply(in.tint, parse_tint(node.attribute("tintcolor").value(), where));
    here.offset_x += xml_double(node, "offsetx", where, 0);
    here.offset_y += xml_double(node, "offsety", where, 0);
    if (kind == "group") {
      xml_layers(node, here, map);
    } else if (kind == "imagelayer") {
      if (here.visible) fail(where + ": image layers are not supported (hide or remove it)");
    } else if (kind == "objectgroup") {
      if (!here.visible) continue;
      check_offset(here, where);
      for (pugi::xml_node o : node.children("object")) xml_object(o, name, where, map);
    } else {
      Layer layer;
      layer.name = name;
      layer.opacity = here.opacity;
      layer.tint = here.tint;
      bool used = here.visible || is_collision_name(name);
      if (used) check_offset(here, where);
      pugi::xml_node data = node.child("data");
      if (!data) fail(where + ": no <data> element");
      if (used) xml_data(data, map->width, map->height, where, map, &layer);
      add_layer(map, std::move(layer), here.visible);
    }
  }
}

void read_tmx(const std::vector<unsigned char>& bytes, Map* map) {
  pugi::xml_document doc = parse_xml(bytes, map->path);
  pugi::xml_node m = doc.child("map");
  if (!m) fail(map->path + ": not a Tiled map (no <map> element)");
  check_orientation(m.attribute("orientation").value(), map->path);
  map->width = xml_int(m, "width", map->path, 0, true);
  map->height = xml_int(m, "height", map->path, 0, true);
  map->tile_w = xml_int(m, "tilewidth", map->path, 0, true);
  map->tile_h = xml_int(m, "tileheight", map->path, 0, true);
  map->infinite = xml_int(m, "infinite", map->path, 0) != 0;
  if (!map->infinite) check_size(map->path, map->width, map->height);
  for (pugi::xml_node ts : m.children("tileset")) {
    Tileset set;
    set.first_gid = static_cast<uint32_t>(xml_int(ts, "firstgid", map->path, 0, true));
    if (ts.attribute("source")) {
      read_external_tileset(join(map->dir, ts.attribute("source").value()), &set);
    } else {
      set.where = map->path + ": tileset " + ts.attribute("name").value();
      xml_tileset(ts, map->dir, &set);
    }
    map->tilesets.push_back(std::move(set));
  }
  xml_layers(m, Inherited{}, map);
}

void json_object_fields(const json& o, const std::string& at, Object* obj) {
  if (field(o, "name")) obj->name = json_str(o, "name", at);
  if (field(o, "type")) obj->type = json_str(o, "type", at);
  if (obj->type.empty() && field(o, "class")) obj->type = json_str(o, "class", at);
  obj->x = json_double(o, "x", at, obj->x);
  obj->y = json_double(o, "y", at, obj->y);
  obj->w = json_double(o, "width", at, obj->w);
  obj->h = json_double(o, "height", at, obj->h);
  obj->rotation = json_double(o, "rotation", at, obj->rotation);
  if (json_double(o, "gid", at, 0) != 0) obj->tile = true, obj->shape = "tile";
  if (json_bool(o, "ellipse", at, false)) obj->shape = "ellipse";
  if (json_bool(o, "point", at, false)) obj->shape = "point";
  for (const char* kind : {"polygon", "polyline"}) {
    const json* pts = field(o, kind);
    if (!pts) continue;
    obj->shape = kind;
    obj->points.clear();
    for (const json& p : *pts) {
      if (!obj->points.empty()) obj->points += " ";
      obj->points +=
          number_text(json_double(p, "x", at, 0)) + "," + number_text(json_double(p, "y", at, 0));
    }
  }
  if (const json* t = field(o, "text")) obj->shape = "text", obj->text = json_str(*t, "text", at);
  merge_properties(&obj->properties, json_properties(o, at));
}

// An object template (.tx or .tj, told apart by content): its object's
// fields, before the instance's.
void apply_template(const std::string& path, Object* obj) {
  std::vector<unsigned char> bytes = tarnix::tool::read_bytes(path);
  if (looks_like_xml(bytes)) {
    pugi::xml_document doc = parse_xml(bytes, path);
    pugi::xml_node o = doc.child("template").child("object");
    if (!o) fail(path + ": not a Tiled object template (no <template> holding an <object>)");
    xml_object_fields(o, path, obj);
  } else {
    json doc = parse_json(bytes, path);
    const json* o = field(doc, "object");
    if (!o || !o->is_object()) fail(path + ": not a Tiled object template (no \"object\")");
    json_object_fields(*o, path, obj);
  }
}

void xml_object(pugi::xml_node o, const std::string& layer, const std::string& where, Map* map) {
  Object obj;
  obj.id = static_cast<uint32_t>(xml_int(o, "id", where, 0));
  obj.layer = layer;
  std::string at = where + ": object " + std::to_string(obj.id);
  if (o.attribute("template"))
    apply_template(join(map->dir, o.attribute("template").value()), &obj);
  xml_object_fields(o, at, &obj);
  map->objects.push_back(std::move(obj));
}

void json_object(const json& o, const std::string& layer, const std::string& where, Map* map) {
  Object obj;
  obj.id = static_cast<uint32_t>(json_int(o, "id", where, 0));
  obj.layer = layer;
  std::string at = where + ": object " + std::to_string(obj.id);
  if (field(o, "template")) apply_template(join(map->dir, json_str(o, "template", at)), &obj);
  json_object_fields(o, at, &obj);
  map->objects.push_back(std::move(obj));
}

Chunk json_cells(const json& holder, const json& layer, int w, int h, const std::string& where) {
  Chunk chunk;
  chunk.w = w;
  chunk.h = h;
  size_t count = static_cast<size_t>(w) * h;
  const json* data = field(holder, "data");
  if (!data) fail(where + ": no \"data\"");
  if (data->is_array()) {
    for (const json& v : *data) {
      if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
        fail(where + ": the data holds something other than tile numbers");
      chunk.gids.push_back(static_cast<uint32_t>(v.get<uint64_t>()));
    }
    if (chunk.gids.size() != count)
      fail(where + ": the data holds " + std::to_string(chunk.gids.size()) + " tiles, " +
           std::to_string(count) + " expected");
  } else if (data->is_string()) {
    std::string encoding = json_str(layer, "encoding", where);
    chunk.gids = decode_data(data->get<std::string>(), encoding.empty() ? "csv" : encoding,
                             json_str(layer, "compression", where), count, where);
  } else {
    fail(where + ": \"data\" is neither an array nor a string");
  }
  return chunk;
}

void json_layers(const json& list, const Inherited& in, Map* map) {
  if (!list.is_array()) fail(map->path + ": \"layers\" is not an array");
  for (const json& node : list) {
    std::string kind = json_str(node, "type", map->path);
    std::string name = json_str(node, "name", map->path);
    std::string where = map->path + ": " +
                        (kind == "objectgroup"  ? "object layer "
                         : kind == "group"      ? "group "
                         : kind == "imagelayer" ? "image layer "
                                                : "layer ") +
                        name;
    Inherited here = in;
    here.visible = in.visible && json_bool(node, "visible", where, true);
    here.opacity = in.opacity * json_double(node, "opacity", where, 1);
    here.tint = multiply(in.tint, parse_tint(json_str(node, "tintcolor", where), where));
    here.offset_x += json_double(node, "offsetx", where, 0);
    here.offset_y += json_double(node, "offsety", where, 0);
    if (kind == "group") {
      const json* children = field(node, "layers");
      if (children) json_layers(*children, here, map);
    } else if (kind == "imagelayer") {
      if (here.visible) fail(where + ": image layers are not supported (hide or remove it)");
    } else if (kind == "objectgroup") {
      if (!here.visible) continue;
      check_offset(here, where);
      const json* objects = field(node, "objects");
      if (objects && objects->is_array())
        for (const json& o : *objects) json_object(o, name, where, map);
    } else if (kind == "tilelayer") {
      Layer layer;
      layer.name = name;
      layer.opacity = here.opacity;
      layer.tint = here.tint;
      bool used = here.visible || is_collision_name(name);
      if (used) {
        check_offset(here, where);
        if (map->infinite) {
          const json* chunks = field(node, "chunks");
          if (chunks && chunks->is_array()) {
            for (const json& c : *chunks) {
              int w = json_int(c, "width", where, 0, true),
                  h = json_int(c, "height", where, 0, true);
              if (w <= 0 || h <= 0 || w > 4096 || h > 4096)
                fail(where + ": a chunk of " + std::to_string(w) + "x" + std::to_string(h) +
                     " tiles");
              int x = json_int(c, "x", where, 0, true), y = json_int(c, "y", where, 0, true);
              Chunk chunk = json_cells(
                  c, node, w, h, where + ": chunk " + std::to_string(x) + "," + std::to_string(y));
              chunk.x = x;
              chunk.y = y;
              layer.chunks.push_back(std::move(chunk));
            }
          }
        } else {
          layer.chunks.push_back(json_cells(node, node, map->width, map->height, where));
        }
      }
      add_layer(map, std::move(layer), here.visible);
    } else {
      fail(where + ": the layer type \"" + kind + "\" is unknown");
    }
  }
}

void read_tmj(const std::vector<unsigned char>& bytes, Map* map) {
  json doc = parse_json(bytes, map->path);
  check_orientation(json_str(doc, "orientation", map->path), map->path);
  map->width = json_int(doc, "width", map->path, 0, true);
  map->height = json_int(doc, "height", map->path, 0, true);
  map->tile_w = json_int(doc, "tilewidth", map->path, 0, true);
  map->tile_h = json_int(doc, "tileheight", map->path, 0, true);
  map->infinite = json_bool(doc, "infinite", map->path, false);
  if (!map->infinite) check_size(map->path, map->width, map->height);
  if (const json* sets = field(doc, "tilesets")) {
    if (!sets->is_array()) fail(map->path + ": \"tilesets\" is not an array");
    for (const json& ts : *sets) {
      Tileset set;
      set.first_gid = static_cast<uint32_t>(json_int(ts, "firstgid", map->path, 0, true));
      std::string source = json_str(ts, "source", map->path);
      if (!source.empty()) {
        read_external_tileset(join(map->dir, source), &set);
      } else {
        set.where = map->path + ": tileset " + json_str(ts, "name", map->path);
        json_tileset(ts, map->dir, &set);
      }
      map->tilesets.push_back(std::move(set));
    }
  }
  const json* layers = field(doc, "layers");
  if (layers) json_layers(*layers, Inherited{}, map);
}

// --- checking tilesets and loading their images ---

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

void load_tileset(const Map& map, Tileset* set) {
  const std::string& where = set->where;
  if (set->offset_x != 0 || set->offset_y != 0)
    fail(where + ": it has a tile offset (" + std::to_string(set->offset_x) + "," +
         std::to_string(set->offset_y) + "), which is not supported");
  if (set->image.empty()) {  // an image collection: every tile its own image
    int w = -1, h = -1;
    for (auto& [id, info] : set->tiles) {
      if (info.image.empty()) continue;
      Image image = tarnix::tool::read_image(info.image);
      if (w >= 0 && (image.width != w || image.height != h))
        fail(where + ": an image collection with tiles of different sizes (" + size_text(w, h) +
             " and " + size_text(image.width, image.height) + " in " + info.image +
             "), which is not supported");
      w = image.width;
      h = image.height;
      set->images[id] = std::move(image);
    }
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
  set->sheet = tarnix::tool::read_image(set->image);
  Image& sheet = set->sheet;
  int step_x = set->tile_w + set->spacing, step_y = set->tile_h + set->spacing;
  int fit_x = (sheet.width - set->margin + set->spacing) / step_x;
  int fit_y = (sheet.height - set->margin + set->spacing) / step_y;
  if (set->columns <= 0) set->columns = fit_x;
  if (set->tile_count == 0 && set->columns > 0)
    set->tile_count = static_cast<uint32_t>(set->columns * fit_y);
  uint32_t rows = set->columns > 0 ? (set->tile_count + set->columns - 1) / set->columns : 0;
  if (set->columns <= 0 || set->columns > fit_x || static_cast<int>(rows) > fit_y)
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
    uint32_t key = (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
    for (uint32_t& p : sheet.pixels)
      if ((p & 0xFFFFFF) == key) p = 0;
  }
}

// The tileset of a gid (flags cleared) and the tile's local id; false for
// gids that no tileset holds.
bool find_tile(const Map& map, uint32_t gid, const Tileset** set, uint32_t* local) {
  const Tileset* found = nullptr;
  for (const auto& s : map.tilesets)
    if (s.first_gid <= gid && (!found || s.first_gid > found->first_gid)) found = &s;
  if (!found) return false;
  *local = gid - found->first_gid;
  *set = found;
  if (!found->image.empty()) return *local < found->tile_count;
  return found->images.count(*local) != 0;
}

uint32_t source_pixel(const Tileset& set, uint32_t local, int x, int y) {
  if (set.image.empty()) return set.images.at(local).at(x, y);
  int col = static_cast<int>(local % set.columns), row = static_cast<int>(local / set.columns);
  return set.sheet.at(set.margin + col * (set.tile_w + set.spacing) + x,
                      set.margin + row * (set.tile_h + set.spacing) + y);
}

// --- the output: tile looks, their layout in textures, the cells ---

// One output tile: a Tiled gid with its flip flags, its pixels multiplied by
// a tint (the layer's tint colour with its opacity in the alpha channel).
struct Look {
  uint32_t gid;   // with flip flags
  uint32_t tint;  // RGBA multiplier
  bool operator<(const Look& o) const { return gid != o.gid ? gid < o.gid : tint < o.tint; }
};

// A run of output tiles: one for a still tile, the frames of an animation.
struct Run {
  std::vector<Look> tiles;
  uint32_t duration = 0;        // ms per frame for animations, 0 for a still tile
  uint32_t set = 0, first = 0;  // where it lies in the output
};

struct OutSet {
  uint32_t count = 0;  // tiles used, tile 0 of set 0 (the blank) included
  uint32_t across = 0, down = 0;
  std::string file, name;  // written path, name stored in the BTM
};

struct Output {
  int width = 0, height = 0, origin_x = 0, origin_y = 0;  // the box of cells, in tiles
  std::vector<Run> runs;
  std::map<std::pair<Look, bool>, uint32_t> run_of;  // (look, animated) -> run index
  std::vector<OutSet> sets;
  std::vector<std::pair<std::string, std::vector<uint16_t>>> layers;
  std::vector<uint8_t> solid;  // one byte per cell
};

uint32_t per_set(const Map& map) {
  uint32_t across = std::min<uint32_t>(max_tiles_across, max_texture / map.tile_w);
  uint32_t down = std::min<uint32_t>(max_tiles_across, max_texture / map.tile_h);
  return across * down;
}

// The run for a placed gid (with flags) and tint: made on first use.
// layer, col and row (in Tiled's coordinates) name the cell in messages.
uint32_t run_for(const Map& map, uint32_t placed, uint32_t tint, const Layer& layer, int64_t col,
                 int64_t row, Output* out) {
  uint32_t flags = placed & flip_bits, gid = placed & gid_bits;
  auto where = [&] {
    return map.path + ": layer " + layer.name + " at (" + std::to_string(col) + "," +
           std::to_string(row) + ")";
  };
  const Tileset* set;
  uint32_t local;
  if (!find_tile(map, gid, &set, &local))
    fail(where() + " holds the tile " + std::to_string(gid) + ", which no tileset has");
  if ((flags & flip_d) && map.tile_w != map.tile_h)
    fail(where() +
         " holds a rotated (diagonally flipped) tile; that needs square tiles, the map's are " +
         size_text(map.tile_w, map.tile_h));
  auto anim = set->tiles.find(local);
  bool animated = anim != set->tiles.end() && !anim->second.animation.empty();
  Look look{gid | flags, tint};
  auto key = std::make_pair(look, animated);
  auto found = out->run_of.find(key);
  if (found != out->run_of.end()) return found->second;
  Run run;
  if (!animated) {
    run.tiles.push_back(look);
  } else {
    const auto& frames = anim->second.animation;
    uint32_t g = 0;
    for (const auto& f : frames) {
      if (f.duration == 0)
        fail(set->where + ": tile " + std::to_string(local) + "'s animation has a frame of 0 ms");
      g = std::gcd(g, f.duration);
    }
    uint64_t total = 0;
    for (const auto& f : frames) total += f.duration / g;
    if (total > per_set(map))
      fail(set->where + ": tile " + std::to_string(local) + "'s animation needs " +
           std::to_string(total) + " frames of " + std::to_string(g) +
           " ms (the greatest common duration), more than the " + std::to_string(per_set(map)) +
           " tiles one texture holds; use durations with a larger common divisor");
    for (const auto& f : frames) {
      const Tileset* fs_set;
      uint32_t frame_local;
      uint32_t frame_gid = set->first_gid + f.tile;
      if (!find_tile(map, frame_gid, &fs_set, &frame_local) || fs_set != set)
        fail(set->where + ": tile " + std::to_string(local) + "'s animation shows tile " +
             std::to_string(f.tile) + ", which the tileset does not have");
      for (uint32_t i = 0; i < f.duration / g; i++) run.tiles.push_back({frame_gid | flags, tint});
    }
    run.duration = g;
  }
  out->runs.push_back(std::move(run));
  uint32_t index = static_cast<uint32_t>(out->runs.size() - 1);
  out->run_of[key] = index;
  return index;
}

bool solid_tile(const Map& map, uint32_t gid) {
  const Tileset* set;
  uint32_t local;
  if (!find_tile(map, gid & gid_bits, &set, &local)) return false;
  auto it = set->tiles.find(local);
  return it != set->tiles.end() && it->second.solid;
}

// Lays the runs out into textures: consecutive tiles, a run never split,
// tile 0 of the first texture left blank.
void lay_out(const Map& map, Output* out) {
  uint32_t capacity = per_set(map);
  out->sets.emplace_back();
  out->sets.back().count = 1;
  for (auto& run : out->runs) {
    uint32_t n = static_cast<uint32_t>(run.tiles.size());
    if (out->sets.back().count + n > capacity) out->sets.emplace_back();
    run.set = static_cast<uint32_t>(out->sets.size() - 1);
    run.first = out->sets.back().count;
    out->sets.back().count += n;
  }
  size_t tiles = 0;
  for (const auto& run : out->runs) tiles += run.tiles.size();
  if (out->sets.size() > max_tilesets)
    fail(map.path + ": the map uses " + std::to_string(tiles) +
         " different tiles (counting flips, opacities and animation frames), which need " +
         std::to_string(out->sets.size()) + " textures; the runtime takes at most 64");
  uint32_t max_across = std::min<uint32_t>(max_tiles_across, max_texture / map.tile_w);
  for (auto& set : out->sets) {
    uint32_t across = 1;
    while (across < set.count && across < max_across) across *= 2;
    uint32_t down = 1;
    while (across * down < set.count) down *= 2;
    set.across = across;
    set.down = down;
  }
}

Image texture(const Map& map, const Output& out, uint32_t index) {
  const OutSet& set = out.sets[index];
  Image image;
  image.width = static_cast<int>(set.across) * map.tile_w;
  image.height = static_cast<int>(set.down) * map.tile_h;
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, 0);
  for (const auto& run : out.runs) {
    if (run.set != index) continue;
    for (size_t i = 0; i < run.tiles.size(); i++) {
      const Look& look = run.tiles[i];
      uint32_t t = run.first + static_cast<uint32_t>(i);
      int ox = static_cast<int>(t % set.across) * map.tile_w;
      int oy = static_cast<int>(t / set.across) * map.tile_h;
      const Tileset* src;
      uint32_t local;
      find_tile(map, look.gid & gid_bits, &src, &local);
      for (int y = 0; y < map.tile_h; y++) {
        for (int x = 0; x < map.tile_w; x++) {
          // Tiled flips diagonally (x/y swap) first, then horizontally, then
          // vertically: undo them in the reverse order to find the source.
          int sx = (look.gid & flip_h) ? map.tile_w - 1 - x : x;
          int sy = (look.gid & flip_v) ? map.tile_h - 1 - y : y;
          if (look.gid & flip_d) std::swap(sx, sy);
          uint32_t p = source_pixel(*src, local, sx, sy);
          image.at(ox + x, oy + y) = look.tint == 0xFFFFFFFFu ? p : multiply(p, look.tint);
        }
      }
    }
  }
  return image;
}

void build(const Map& map, Output* out) {
  // The box of cells: the map, or the chunks' bounding box of an infinite map.
  if (map.infinite) {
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
    out->origin_x = static_cast<int>(x0);
    out->origin_y = static_cast<int>(y0);
    out->width = static_cast<int>(x1 - x0);
    out->height = static_cast<int>(y1 - y0);
  } else {
    out->width = map.width;
    out->height = map.height;
  }
  size_t cells = static_cast<size_t>(out->width) * out->height;

  uint32_t drawn = 0;
  bool has_collision = false;
  for (const auto& layer : map.layers) {
    if (layer.collision)
      has_collision = true;
    else
      drawn++;
  }
  if (drawn > max_layers)
    fail(map.path + ": " + std::to_string(drawn) +
         " drawn tile layers; the runtime draws at most 16 " +
         "(merge some, or hide the ones the game does not need)");

  out->solid.assign(cells, 0);
  std::vector<std::pair<const Layer*, std::vector<uint32_t>>> runs_of_layers;
  for (const auto& layer : map.layers) {
    std::vector<uint32_t> grid(cells, 0);  // placed gids over the box
    for (const auto& c : layer.chunks)
      for (int y = 0; y < c.h; y++)
        for (int x = 0; x < c.w; x++)
          grid[static_cast<size_t>(c.y - out->origin_y + y) * out->width +
               (c.x - out->origin_x + x)] = c.gids[static_cast<size_t>(y) * c.w + x];
    if (layer.collision) {
      for (size_t i = 0; i < cells; i++)
        if (grid[i] & gid_bits) out->solid[i] = 1;
      continue;
    }
    uint32_t alpha = static_cast<uint32_t>(std::lround(std::clamp(layer.opacity, 0.0, 1.0) * 255));
    uint32_t tint = multiply(layer.tint, alpha << 24 | 0xFFFFFFu);
    std::vector<uint32_t> run_index(cells, UINT32_MAX);
    for (size_t i = 0; i < cells; i++) {
      uint32_t placed = grid[i] & (gid_bits | flip_bits);
      if ((placed & gid_bits) == 0) continue;
      run_index[i] =
          run_for(map, placed, tint, layer, static_cast<int64_t>(i % out->width) + out->origin_x,
                  static_cast<int64_t>(i / out->width) + out->origin_y, out);
      if (!has_collision && solid_tile(map, placed)) out->solid[i] = 1;
    }
    runs_of_layers.emplace_back(&layer, std::move(run_index));
  }
  lay_out(map, out);
  for (auto& [layer, index] : runs_of_layers) {
    std::vector<uint16_t> values(cells, 0);
    for (size_t i = 0; i < cells; i++) {
      if (index[i] == UINT32_MAX) continue;
      const Run& run = out->runs[index[i]];
      values[i] = static_cast<uint16_t>(run.set << 10 | run.first);
    }
    out->layers.emplace_back(layer->name, std::move(values));
  }
}

// --- writing ---

struct Bytes {
  std::vector<uint8_t> data;
  void u16(uint32_t v) { data.insert(data.end(), {uint8_t(v), uint8_t(v >> 8)}); }
  void u32(uint32_t v) {
    data.insert(data.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  void text(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    data.insert(data.end(), s.begin(), s.end());
  }
  void block(const void* raw, size_t size) {
    uint32_t packed_size;
    uint8_t* packed = tarnix::lz_compress(raw, static_cast<uint32_t>(size), &packed_size);
    u32(packed_size);
    data.insert(data.end(), packed, packed + packed_size);
    tarnix::mem_free(packed);
  }
};

// Object positions in the output's pixels (an infinite map's box moves the origin).
double shift_x(const Output& out, const Map& map, double x) {
  return x - double(out.origin_x) * map.tile_w;
}
double shift_y(const Output& out, const Map& map, double y) {
  return y - double(out.origin_y) * map.tile_h;
}

std::vector<uint8_t> btm_bytes(const Map& map, const Output& out) {
  Bytes b;
  b.data.insert(b.data.end(), {'B', 'T', 'M', '0'});
  b.u16(static_cast<uint32_t>(map.tile_w));
  b.u16(static_cast<uint32_t>(map.tile_h));
  b.u32(static_cast<uint32_t>(out.width));
  b.u32(static_cast<uint32_t>(out.height));
  b.u32(static_cast<uint32_t>(out.sets.size()));
  for (uint32_t s = 0; s < out.sets.size(); s++) {
    b.text(out.sets[s].name);
    uint32_t anims = 0;
    for (const auto& run : out.runs) anims += run.set == s && run.duration > 0;
    b.u32(anims);
    for (const auto& run : out.runs) {
      if (run.set != s || run.duration == 0) continue;
      b.u32(run.duration);
      b.u32(run.first);
      b.u32(run.first + static_cast<uint32_t>(run.tiles.size()) - 1);
    }
  }
  b.u32(static_cast<uint32_t>(map.objects.size()));
  for (const auto& o : map.objects) {
    double top = o.tile ? o.y - o.h : o.y;  // tile objects stand on their y
    double col = std::floor(shift_x(out, map, o.x) / map.tile_w);
    double row = std::floor(shift_y(out, map, top) / map.tile_h);
    b.u32(o.id);
    b.u32(static_cast<uint32_t>(col));
    b.u32(static_cast<uint32_t>(row));
  }
  b.u32(static_cast<uint32_t>(out.layers.size()));
  for (const auto& [name, values] : out.layers) {
    b.text(name);
    std::vector<uint8_t> raw(values.size() * 2);
    for (size_t i = 0; i < values.size(); i++) {
      raw[2 * i] = static_cast<uint8_t>(values[i]);
      raw[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
    }
    b.block(raw.data(), raw.size());
  }
  std::vector<uint8_t> mask((out.solid.size() + 7) / 8, 0);
  for (size_t i = 0; i < out.solid.size(); i++)
    if (out.solid[i]) mask[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  b.block(mask.data(), mask.size());
  return b.data;
}

void add_child(tarnix::MMLDocument* doc, tarnix::NodeIdx parent, const std::string& name,
               const std::string& value) {
  tarnix::mml_append(doc, parent, tarnix::mml_node(doc, name.c_str(), value.c_str()));
}

void add_properties(tarnix::MMLDocument* doc, tarnix::NodeIdx parent,
                    const std::vector<Property>& props) {
  for (const auto& p : props) {
    tarnix::NodeIdx node =
        tarnix::mml_node(doc, p.name.c_str(), p.members.empty() ? p.value.c_str() : "");
    tarnix::mml_append(doc, parent, node);
    add_properties(doc, node, p.members);
  }
}

std::string objects_mml(const Map& map, const Output& out, const std::string& btm_name) {
  tarnix::MMLDocument doc;
  tarnix::mml_empty(&doc);
  tarnix::NodeIdx root = tarnix::mml_root(&doc);
  tarnix::mml_set_name(&doc, root, "objects");
  tarnix::mml_setval_str(&doc, root, btm_name.c_str());
  for (const auto& o : map.objects) {
    tarnix::NodeIdx node = tarnix::mml_node(&doc, "object", std::to_string(o.id).c_str());
    tarnix::mml_append(&doc, root, node);
    add_child(&doc, node, "name", o.name);
    add_child(&doc, node, "type", o.type);
    add_child(&doc, node, "layer", o.layer);
    add_child(&doc, node, "shape", o.shape);
    add_child(&doc, node, "x", number_text(shift_x(out, map, o.x)));
    add_child(&doc, node, "y", number_text(shift_y(out, map, o.y)));
    add_child(&doc, node, "width", number_text(o.w));
    add_child(&doc, node, "height", number_text(o.h));
    if (o.rotation != 0) add_child(&doc, node, "rotation", number_text(o.rotation));
    if (!o.points.empty()) add_child(&doc, node, "points", o.points);
    if (o.shape == "text") add_child(&doc, node, "text", o.text);
    if (!o.properties.empty()) {
      tarnix::NodeIdx props = tarnix::mml_node(&doc, "properties", "");
      tarnix::mml_append(&doc, node, props);
      add_properties(&doc, props, o.properties);
    }
  }
  char* text = tarnix::mml_serialize(&doc);
  std::string result = text;
  tarnix::mem_free(text);
  tarnix::mml_free(&doc);
  return result;
}

struct Options {
  std::string input, out, prefix;
  bool has_prefix = false;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) bad_usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      std::exit(0);
    } else if (arg == "-o") {
      o.out = value();
    } else if (arg == "--prefix") {
      o.prefix = value();
      o.has_prefix = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      bad_usage("unknown option " + arg);
    } else if (o.input.empty()) {
      o.input = arg;
    } else {
      bad_usage("one map at a time (" + o.input + ", " + arg + ")");
    }
  }
  if (o.input.empty()) bad_usage("no map given");
  return o;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  tarnix::tool::set_program("tiled2btm");
  Options o = parse_options(argc, argv);

  // The input: gzip-compressed files are unpacked first, the format is told
  // by the extension (or, failing that, by the first character).
  Map map;
  map.path = o.input;
  map.dir = fs::path(o.input).parent_path().string();
  std::vector<unsigned char> bytes = tarnix::tool::read_bytes(o.input);
  if (bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b)
    bytes = inflate_all(bytes, o.input, size_t{1} << 30);
  std::string name = lower(o.input);
  if (ends_with(name, ".gz")) name.resize(name.size() - 3);
  bool xml = ends_with(name, ".tmx") || ends_with(name, ".xml") ||
             (!ends_with(name, ".tmj") && !ends_with(name, ".json") && looks_like_xml(bytes));
  if (xml)
    read_tmx(bytes, &map);
  else
    read_tmj(bytes, &map);

  // The outputs' names.
  if (o.out.empty()) {
    std::string stem = o.input;
    if (ends_with(lower(stem), ".gz")) stem.resize(stem.size() - 3);
    o.out = fs::path(stem).replace_extension(".btm").string();
  }
  fs::path out_path(o.out);
  std::string base = out_path.filename().string();
  if (ends_with(lower(base), ".btm")) base.resize(base.size() - 4);
  if (base.empty() || base == "." || base == "..") bad_usage("-o wants a file name");
  std::string folder = out_path.parent_path().string();
  if (!folder.empty() && !fs::is_directory(folder)) fail(folder + ": no such folder");
  if (!o.has_prefix) {
    if (out_path.is_absolute())
      fail(o.out +
           ": the textures would be named by an absolute path; run tiled2btm from the "
           "game folder with a relative -o, or give --prefix");
    o.prefix = folder.empty() ? "" : folder + "/";
  }
  std::string mml_path = (out_path.parent_path() / (base + ".objects.mml")).string();

  // Everything is checked and laid out before anything is written.
  if (map.tile_w <= 0 || map.tile_h <= 0 || map.tile_w > max_texture || map.tile_h > max_texture ||
      (map.tile_w & (map.tile_w - 1)) || (map.tile_h & (map.tile_h - 1)))
    fail(map.path + ": tiles of " + size_text(map.tile_w, map.tile_h) +
         " pixels; the runtime's tileset textures need power-of-two tile sizes up to 2048");
  for (auto& set : map.tilesets) load_tileset(map, &set);
  Output out;
  build(map, &out);
  for (size_t s = 0; s < out.sets.size(); s++) {
    std::string file =
        out.sets.size() == 1 ? base + ".png" : base + "_" + std::to_string(s + 1) + ".png";
    out.sets[s].file = (out_path.parent_path() / file).string();
    out.sets[s].name = o.prefix + file;
    if (out.sets[s].name.size() > max_name)
      fail("the texture name " + out.sets[s].name + " stored in the map is " +
           std::to_string(out.sets[s].name.size()) +
           " bytes long; the runtime takes at most 63 "
           "(use a shorter output name or folder, or --prefix)");
  }
  for (const auto& obj : map.objects) {
    double top = obj.tile ? obj.y - obj.h : obj.y;
    if (shift_x(out, map, obj.x) < 0 || shift_y(out, map, top) < 0 ||
        shift_x(out, map, obj.x) >= 4294967296.0 * map.tile_w ||
        shift_y(out, map, top) >= 4294967296.0 * map.tile_h)
      fail(map.path + ": object " + std::to_string(obj.id) + " (" + obj.name +
           ") lies left of or above the map, where the map's objects cannot be");
  }

  for (size_t s = 0; s < out.sets.size(); s++)
    tarnix::tool::write_output_png(out.sets[s].file, texture(map, out, static_cast<uint32_t>(s)));
  std::vector<uint8_t> btm = btm_bytes(map, out);
  std::string btm_name = base + ".btm";
  tarnix::tool::write_output(o.out, btm.data(), btm.size());
  std::string mml = "# Written by tiled2btm from " + fs::path(o.input).filename().string() +
                    ": convert the map again rather than editing this file.\n" +
                    objects_mml(map, out, btm_name);
  tarnix::tool::write_output(mml_path, mml.data(), mml.size());
  tarnix::tool::commit_outputs();

  std::printf("%s: %dx%d tiles of %dx%d, %zu layer%s, %zu texture%s", o.out.c_str(), out.width,
              out.height, map.tile_w, map.tile_h, out.layers.size(),
              out.layers.size() == 1 ? "" : "s", out.sets.size(), out.sets.size() == 1 ? "" : "s");
  for (const auto& set : out.sets) std::printf(" %s", set.name.c_str());
  std::printf(", %zu object%s in %s\n", map.objects.size(), map.objects.size() == 1 ? "" : "s",
              mml_path.c_str());
  return 0;
}
