// The JSON reader: Tiled's JSON maps (.tmj), tilesets (.tsj) and templates
// (.tj) through nlohmann-json. It finds the values where the JSON syntax
// keeps them; map.hpp applies the format's rules.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tiled/read.hpp"

using json = nlohmann::ordered_json;

namespace tarnix::tiled {

namespace {

// Returns a pointer to the value under key, or null when obj is not an object or lacks the key.
// Callers treat null as "absent" and take their fallback, so a holder that is not an object reads
// as having no fields instead of failing.
const json* field(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Only JSON integers are accepted, so 3.5 fails as not whole. A missing key returns fallback
// unless required is set, in which case it fails.
int json_int(const json& obj, const char* key, const std::string& where, int fallback,
             bool required = false) {
  const json* v = field(obj, key);
  if (!v) {
    if (required) fail(where + ": \"" + key + "\" is missing");
    return fallback;
  }
  if (!v->is_number_integer()) fail(where + ": \"" + key + "\" is not a whole number");
  // nlohmann keeps unsigned and signed integers apart, so each kind is range-checked on its own
  // before get<int>, which keeps the conversion from wrapping. An unsigned 3000000000 is above
  // INT_MAX and fails; a signed -5 passes.
  if (v->is_number_unsigned() ? v->get<uint64_t>() > uint64_t{std::numeric_limits<int>::max()}
                              : (v->get<int64_t>() < std::numeric_limits<int>::min() ||
                                 v->get<int64_t>() > std::numeric_limits<int>::max()))
    fail(where + ": \"" + key + "\" is out of range");
  return v->get<int>();
}

// Absent gives nullopt, so callers can tell a missing number from zero. Integer and fractional
// JSON numbers are both taken, but a value whose double is infinite or NaN fails.
std::optional<double> json_double(const json& obj, const char* key, const std::string& where) {
  const json* v = field(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_number() || !std::isfinite(v->get<double>()))
    fail(where + ": \"" + key + "\" is not a number");
  return v->get<double>();
}

// The same read, with a default for an absent key; a present but bad value still fails.
double json_double(const json& obj, const char* key, const std::string& where, double fallback) {
  return json_double(obj, key, where).value_or(fallback);
}

// Only JSON strings pass. A number under a text key fails instead of being turned into text.
std::optional<std::string> json_text(const json& obj, const char* key, const std::string& where) {
  const json* v = field(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) fail(where + ": \"" + key + "\" is not a string");
  return v->get<std::string>();
}

// Absent becomes the empty string, so callers cannot tell a missing key from "".
std::string json_str(const json& obj, const char* key, const std::string& where) {
  return json_text(obj, key, where).value_or("");
}

// Only true and false are accepted, so 0 and 1 fail. The TMX reader instead reads "visible" as a
// whole number.
bool json_bool(const json& obj, const char* key, const std::string& where, bool fallback) {
  const json* v = field(obj, key);
  if (!v) return fallback;
  if (!v->is_boolean()) fail(where + ": \"" + key + "\" is not true or false");
  return v->get<bool>();
}

// Flattens a scalar property value to text. Integers go through int64_t, so they never take
// number_text's form; other numbers do. Objects, arrays and null give "", and an object's contents
// are read as members by json_members instead.
std::string json_value_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) return number_text(v.get<double>());
  return "";
}

// A class property's value: its members as {name: value} (nested classes as objects).
std::vector<Property> json_members(const json& value, const std::string& where, int depth) {
  // Scalars give no members, so a plain property has an empty members list.
  std::vector<Property> out;
  if (!value.is_object()) return out;
  // depth starts at 2 for a property's own value and grows by one for each nested object.
  // check_depth sees it before each level is read, matching xml_properties, where members are also
  // at depth 2.
  check_depth(depth, where);
  // ordered_json keeps keys in file order, so members come out in the order they were written.
  for (auto it = value.begin(); it != value.end(); ++it)
    out.push_back({it.key(), json_value_text(*it), json_members(*it, where, depth + 1)});
  return out;
}

// Reads the owner's "properties" array of {name, value} entries. A missing key gives an empty
// list; a value other than an array fails.
std::vector<Property> json_properties(const json& owner, const std::string& where) {
  std::vector<Property> out;
  const json* list = field(owner, "properties");
  if (!list) return out;
  if (!list->is_array()) fail(where + ": \"properties\" is not an array");
  for (const json& p : *list) {
    Property prop;
    prop.name = json_str(p, "name", where);
    // An entry without "value" keeps the default value and no members. An entry that is not an
    // object yields an empty name, because field returns null.
    if (const json* v = field(p, "value")) {
      prop.value = json_value_text(*v);
      prop.members = json_members(*v, where, 2);
    }
    out.push_back(std::move(prop));
  }
  return out;
}

// Exceptions are turned off, so malformed input comes back as a discarded value and is reported
// here. Valid JSON whose top level is not an object, such as an array, is refused too.
json parse_json(const std::vector<unsigned char>& bytes, const std::string& path) {
  json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) fail(path + ": not a readable JSON object");
  return doc;
}

// Polygon points as TMX writes them: "x,y x,y ...".
std::optional<std::string> json_points(const json& o, const char* kind, const std::string& at) {
  // No such key gives nullopt, so the object has no polygon or polyline at all.
  const json* pts = field(o, kind);
  if (!pts) return std::nullopt;
  std::string text;
  // Each point becomes "x,y" in number_text's form, joined by single spaces, the same layout as
  // TMX's points attribute, so both readers hand over the same string. A point missing x or y
  // reads that coordinate as 0.
  for (const json& p : *pts) {
    if (!text.empty()) text += " ";
    text += number_text(json_double(p, "x", at, 0)) + "," + number_text(json_double(p, "y", at, 0));
  }
  return text;
}

// The fields an object gives (a template's object or an instance).
ObjectFields json_object_fields(const json& o, const std::string& at) {
  ObjectFields f;
  // The text fields stay nullopt when absent, so an absent field can be told apart from one set to
  // "".
  f.name = json_text(o, "name", at);
  f.type = json_text(o, "type", at);
  f.klass = json_text(o, "class", at);
  // object_numbers asks for each numeric key by name; an absent key comes back as nullopt.
  object_numbers(&f, [&](const char* name) { return json_double(o, name, at); });
  f.ellipse = json_bool(o, "ellipse", at, false);
  f.point = json_bool(o, "point", at, false);
  // visible is only set when the key exists, whereas ellipse and point always get a value (false
  // when absent).
  if (field(o, "visible")) f.visible = json_bool(o, "visible", at, true);
  f.polygon = json_points(o, "polygon", at);
  f.polyline = json_points(o, "polyline", at);
  // A text object keeps its string in the "text" field of its own "text" object.
  if (const json* t = field(o, "text")) f.text = json_str(*t, "text", at);
  f.properties = json_properties(o, at);
  return f;
}

// Fills set from an embedded tileset entry or a whole .tsj document. set->where must already name
// the tileset, since every message here uses it, and dir is the folder that image paths are
// relative to.
void json_tileset(const json& ts, const std::string& dir, Tileset* set) {
  const std::string& where = set->where;
  // Without "tileoffset" each offset number reads as 0.
  const json* off = field(ts, "tileoffset");
  tileset_numbers(
      set, [&](const char* name, bool required) { return json_int(ts, name, where, 0, required); },
      [&](const char* name) { return off ? json_int(*off, name, where, 0) : 0; });
  // A missing "image" gives join(dir, ""). Unlike the TMX reader, there is no check here for an
  // image without a source.
  set->image = join(dir, json_str(ts, "image", where));
  set->trans = json_str(ts, "transparentcolor", where);
  if (const json* tiles = field(ts, "tiles")) {
    if (!tiles->is_array()) fail(where + ": \"tiles\" is not an array");
    for (const json& t : *tiles) {
      // Each tile entry needs an "id"; json_int has already range-checked it as an int.
      uint32_t id = static_cast<uint32_t>(json_int(t, "id", where, 0, true));
      TileInfo& info = set->tiles[id];
      set_tile_properties(&info, json_properties(t, where));
      // Collision shapes come from the tile's objectgroup. A group with no "objects" key is
      // accepted and adds nothing, but a non-array "objects" fails.
      if (const json* group = field(t, "objectgroup")) {
        const json* shapes = field(*group, "objects");
        if (shapes && !shapes->is_array())
          fail(where + ": an \"objectgroup\" has no array \"objects\"");
        if (shapes)
          for (const json& o : *shapes) add_tile_shape(&info, json_object_fields(o, where));
      }
      // Every frame needs both tileid and duration; a missing one fails rather than defaulting.
      if (const json* anim = field(t, "animation")) {
        if (!anim->is_array()) fail(where + ": an \"animation\" is not an array");
        for (const json& f : *anim)
          info.animation.push_back(
              {static_cast<uint32_t>(json_int(f, "tileid", where, 0, true)),
               static_cast<uint32_t>(json_int(f, "duration", where, 0, true))});
      }
      // A per-tile image, as in image-collection tilesets; an absent key gives join(dir, "").
      info.image = join(dir, json_str(t, "image", where));
    }
  }
}

// holder holds the "data" (the layer itself, or one chunk), while encoding and compression are
// read from layer, because chunks carry only data. count is taken in size_t, so a 65536×65536
// chunk does not overflow int.
Chunk json_cells(const json& holder, const json& layer, Chunk chunk, const std::string& where) {
  size_t count = static_cast<size_t>(chunk.w) * chunk.h;
  const json* data = field(holder, "data");
  if (!data) fail(where + ": no \"data\"");
  if (data->is_array()) {
    for (const json& v : *data) {
      // Both unsigned and non-negative signed JSON integers pass; fractions, negatives and
      // non-numbers fail.
      if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
        fail(where + ": the data holds something other than tile numbers");
      chunk.gids.push_back(static_cast<uint32_t>(v.get<uint64_t>()));
    }
    check_count(chunk.gids.size(), count, where);
  } else if (data->is_string()) {
    // String data with no "encoding" is read as CSV.
    std::string encoding = json_str(layer, "encoding", where);
    chunk.gids = decode_data(data->get<std::string>(), encoding.empty() ? "csv" : encoding,
                             json_str(layer, "compression", where), count, where);
  } else {
    fail(where + ": \"data\" is neither an array nor a string");
  }
  return chunk;
}

// Maps a JSON layer "type" to a kind; any other string gives unknown, which json_layers reads but
// adds nothing for.
LayerKind layer_kind(const std::string& type) {
  if (type == "tilelayer") return LayerKind::tile;
  if (type == "objectgroup") return LayerKind::objects;
  if (type == "group") return LayerKind::group;
  if (type == "imagelayer") return LayerKind::image;
  return LayerKind::unknown;
}

// Walks one "layers" array, recursing into groups with the Inherited state that enter_layer
// derives from the parent's, so children see the group's settings.
void json_layers(const json& list, const Inherited& in, Map* map) {
  if (!list.is_array()) fail(map->path + ": \"layers\" is not an array");
  for (const json& node : list) {
    LayerNode n;
    n.type = json_str(node, "type", map->path);
    n.kind = layer_kind(n.type);
    n.name = json_str(node, "name", map->path);
    std::string where = layer_where(*map, n);
    // Absent keys default to a visible, fully opaque layer with no tint and no offset.
    n.visible = json_bool(node, "visible", where, true);
    n.opacity = json_double(node, "opacity", where, 1);
    n.tint = json_str(node, "tintcolor", where);
    n.offset_x = json_double(node, "offsetx", where, 0);
    n.offset_y = json_double(node, "offsety", where, 0);
    Inherited here = enter_layer(in, n, where);
    if (n.kind == LayerKind::group) {
      add_layer_properties(map, n.name, here.visible, json_properties(node, where));
      if (const json* children = field(node, "layers")) json_layers(*children, here, map);
    } else if (n.kind == LayerKind::objects) {
      // When objects_used says no, the layer is skipped entirely, properties included.
      if (!objects_used(here, where)) continue;
      add_layer_properties(map, n.name, true, json_properties(node, where));
      const json* objects = field(node, "objects");
      // A missing or non-array "objects" gives no objects, without a failure.
      if (!objects || !objects->is_array()) continue;
      for (const json& o : *objects) {
        // A missing object id reads as 0; "template" reads as "" when the object has none.
        uint32_t id = static_cast<uint32_t>(json_int(o, "id", where, 0));
        std::string at = object_where(where, id);
        add_object(map, id, n.name, json_str(o, "template", at), json_object_fields(o, at));
      }
    } else if (n.kind == LayerKind::tile) {
      bool used;
      Layer layer = tile_layer(here, n.name, where, &used);
      // Infinite maps keep cells in "chunks", each needing its position and size. A layer with no
      // chunks array gets no cells.
      if (used && map->infinite) {
        const json* chunks = field(node, "chunks");
        if (chunks && chunks->is_array()) {
          for (const json& c : *chunks) {
            int w = json_int(c, "width", where, 0, true), h = json_int(c, "height", where, 0, true);
            int x = json_int(c, "x", where, 0, true), y = json_int(c, "y", where, 0, true);
            Chunk chunk = new_chunk(x, y, w, h, where);
            // node is passed as the layer, so every chunk is decoded with the layer's encoding and
            // compression.
            layer.chunks.push_back(json_cells(c, node, chunk, chunk_where(where, chunk)));
          }
        }
      } else if (used) {
        // A finite map's layer holds one chunk covering the whole map, with the data on the layer
        // itself.
        layer.chunks.push_back(json_cells(node, node, map_chunk(*map), where));
      }
      // Properties are recorded even for a layer that is not used, with used passed along, before
      // the layer is added.
      add_layer_properties(map, n.name, used, json_properties(node, where));
      add_layer(map, std::move(layer), here);
    }
  }
}

}  // namespace

// The orientation is checked and the map's size and tile size go to start_map before any tileset
// or layer is read.
void tmj_read_map(const std::vector<unsigned char>& bytes, Map* map) {
  json doc = parse_json(bytes, map->path);
  const std::string& path = map->path;
  check_orientation(*map, json_str(doc, "orientation", path));
  int width = json_int(doc, "width", path, 0, true);
  int height = json_int(doc, "height", path, 0, true);
  int tile_w = json_int(doc, "tilewidth", path, 0, true);
  int tile_h = json_int(doc, "tileheight", path, 0, true);
  start_map(map, width, height, tile_w, tile_h, json_bool(doc, "infinite", path, false));
  if (const json* sets = field(doc, "tilesets")) {
    if (!sets->is_array()) fail(path + ": \"tilesets\" is not an array");
    for (const json& ts : *sets) {
      Tileset set;
      // Each entry needs "firstgid". When external_tileset returns false, the entry's own fields
      // are read as an embedded tileset, with paths relative to the map's folder.
      uint32_t first_gid = static_cast<uint32_t>(json_int(ts, "firstgid", path, 0, true));
      std::string source = json_str(ts, "source", path);
      if (!external_tileset(*map, first_gid, source, json_str(ts, "name", path), &set))
        json_tileset(ts, map->dir, &set);
      map->tilesets.push_back(std::move(set));
    }
  }
  map->properties = json_properties(doc, path);
  // Top-level layers start from a default Inherited.
  if (const json* layers = field(doc, "layers")) json_layers(*layers, Inherited{}, map);
}

// where is set before json_tileset, which uses it in every message. Images resolve against the
// .tsj file's own folder, not the map's.
void tmj_read_tileset(const std::vector<unsigned char>& bytes, const std::string& path,
                      Tileset* set) {
  json doc = parse_json(bytes, path);
  set->where = path + ": tileset " + json_str(doc, "name", path);
  json_tileset(doc, std::filesystem::path(path).parent_path().string(), set);
}

// A template's fields sit under "object"; apply_fields lays them onto obj.
void tmj_read_template(const std::vector<unsigned char>& bytes, const std::string& path,
                       Object* obj) {
  json doc = parse_json(bytes, path);
  const json* o = field(doc, "object");
  if (!o || !o->is_object()) fail(path + ": not a Tiled object template (no \"object\")");
  apply_fields(obj, json_object_fields(*o, path));
}

}  // namespace tarnix::tiled
