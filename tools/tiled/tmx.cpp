// The XML reader: TMX maps, TSX tilesets and TX templates through pugixml.
// It finds the values where the XML syntax keeps them; map.hpp applies the
// format's rules.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "tiled/read.hpp"

namespace tarnix::tiled {

namespace {

// from_chars must consume the whole attribute, so "12px", " 12", "+12" and "1.5" all fail, and a
// value beyond int range fails through its error code. A missing attribute gives fallback unless
// required.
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

// The end-pointer check refuses trailing text, and the empty check refuses "". strtod also accepts
// "inf" and "nan", which the isfinite test then refuses.
std::optional<double> xml_double(pugi::xml_node node, const char* name,
                                 const std::string& where) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) return std::nullopt;
  std::string text = a.value();
  char* end;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || !std::isfinite(v))
    fail(where + ": the attribute " + name + "=\"" + text + "\" is not a number");
  return v;
}

// The same read, with a default for a missing attribute; a present but bad value still fails.
double xml_double(pugi::xml_node node, const char* name, const std::string& where,
                  double fallback) {
  return xml_double(node, name, where).value_or(fallback);
}

// An attribute that is present but empty gives "", not nullopt; only a missing attribute gives
// nullopt.
std::optional<std::string> xml_text(pugi::xml_node node, const char* name) {
  if (pugi::xml_attribute a = node.attribute(name)) return std::string(a.value());
  return std::nullopt;
}

// A failed parse is reported with pugixml's description and the byte offset where it stopped.
pugi::xml_document parse_xml(const std::vector<unsigned char>& bytes, const std::string& path) {
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size());
  if (!r)
    fail(path + ": not a readable XML file (" + r.description() + " at offset " +
         std::to_string(r.offset) + ")");
  return doc;
}

// Each <property> under the owner's <properties> is read at depth 1. Its members are the
// <property> elements of its own nested <properties>, read at depth + 1. check_depth runs per
// property, so an empty list never calls it.
std::vector<Property> xml_properties(pugi::xml_node owner, const std::string& where,
                                     int depth = 1) {
  std::vector<Property> out;
  for (pugi::xml_node p : owner.child("properties").children("property")) {
    check_depth(depth, where);
    Property prop;
    prop.name = p.attribute("name").value();
    // The value attribute wins; without it the element's text is used, which is where multi-line
    // strings are kept.
    if (p.attribute("value"))
      prop.value = p.attribute("value").value();
    else
      prop.value = p.text().get();
    prop.members = xml_properties(p, where, depth + 1);
    out.push_back(std::move(prop));
  }
  return out;
}

// The fields an object element gives (a template's object or an instance).
ObjectFields xml_object_fields(pugi::xml_node o, const std::string& at) {
  ObjectFields f;
  f.name = xml_text(o, "name");
  f.type = xml_text(o, "type");
  f.klass = xml_text(o, "class");
  object_numbers(&f, [&](const char* name) { return xml_double(o, name, at); });
  // visible is read as a whole number: "0" hides the object, any other number shows it, and a
  // non-number fails.
  if (o.attribute("visible")) f.visible = xml_int(o, "visible", at, 1) != 0;
  // Ellipse and point objects are marked by child elements, not by attributes.
  f.ellipse = static_cast<bool>(o.child("ellipse"));
  f.point = static_cast<bool>(o.child("point"));
  // The points attribute is copied as written ("x,y x,y ...").
  if (pugi::xml_node p = o.child("polygon")) f.polygon = p.attribute("points").value();
  if (pugi::xml_node p = o.child("polyline")) f.polyline = p.attribute("points").value();
  if (pugi::xml_node t = o.child("text")) f.text = t.text().get();
  f.properties = xml_properties(o, at);
  return f;
}

// Fills set from a <tileset> element, either embedded in the map or the root of a .tsx file.
// set->where names it in messages, and dir is the folder that image sources are relative to.
void xml_tileset(pugi::xml_node ts, const std::string& dir, Tileset* set) {
  const std::string& where = set->where;
  tileset_numbers(
      set, [&](const char* name, bool required) { return xml_int(ts, name, where, 0, required); },
      [&](const char* name) { return xml_int(ts.child("tileoffset"), name, where, 0); });
  if (pugi::xml_node image = ts.child("image")) {
    set->image = join(dir, image.attribute("source").value());
    set->trans = image.attribute("trans").value();
    // An <image> element without a source fails. The check runs after join, so join(dir, "") must
    // leave the path empty for it to trigger.
    if (set->image.empty()) fail(where + ": its image has no source");
  }
  for (pugi::xml_node t : ts.children("tile")) {
    uint32_t id = static_cast<uint32_t>(xml_int(t, "id", where, 0, true));
    TileInfo& info = set->tiles[id];
    set_tile_properties(&info, xml_properties(t, where));
    // A tile with no <objectgroup> or <animation> yields null children and so adds nothing.
    for (pugi::xml_node o : t.child("objectgroup").children("object"))
      add_tile_shape(&info, xml_object_fields(o, where));
    for (pugi::xml_node f : t.child("animation").children("frame"))
      info.animation.push_back({static_cast<uint32_t>(xml_int(f, "tileid", where, 0, true)),
                                static_cast<uint32_t>(xml_int(f, "duration", where, 0, true))});
    if (pugi::xml_node image = t.child("image"))
      info.image = join(dir, image.attribute("source").value());
  }
}

// One <data> element (with its chunks for infinite maps) into the layer.
void xml_data(pugi::xml_node data, const Map& map, const std::string& where, Layer* layer) {
  // Encoding and compression sit on <data> and apply to every chunk inside it.
  std::string encoding = data.attribute("encoding").value();
  std::string compression = data.attribute("compression").value();
  auto read_cells = [&](pugi::xml_node node, Chunk* chunk, const std::string& at) {
    size_t count = static_cast<size_t>(chunk->w) * chunk->h;
    // With no encoding, each <tile> gives one cell. A missing or non-numeric gid parses as 0, so
    // the cell counts as empty rather than failing.
    if (encoding.empty()) {  // one <tile gid="..."/> per cell
      for (pugi::xml_node t : node.children("tile"))
        chunk->gids.push_back(
            static_cast<uint32_t>(std::strtoul(t.attribute("gid").value(), nullptr, 10)));
      check_count(chunk->gids.size(), count, at);
    } else {
      chunk->gids = decode_data(node.text().get(), encoding, compression, count, at);
    }
  };
  // Infinite maps keep their cells in <chunk> elements, each needing its position and size.
  if (map.infinite) {
    for (pugi::xml_node c : data.children("chunk")) {
      int x = xml_int(c, "x", where, 0, true), y = xml_int(c, "y", where, 0, true);
      int w = xml_int(c, "width", where, 0, true), h = xml_int(c, "height", where, 0, true);
      Chunk chunk = new_chunk(x, y, w, h, where);
      read_cells(c, &chunk, chunk_where(where, chunk));
      layer->chunks.push_back(std::move(chunk));
    }
  } else {
    // A finite map's data is one chunk covering the whole map.
    Chunk chunk = map_chunk(map);
    read_cells(data, &chunk, where);
    layer->chunks.push_back(std::move(chunk));
  }
}

// Maps an element name to a layer kind; other elements, such as <tileset> and <properties>, give
// unknown.
LayerKind layer_kind(const std::string& element) {
  if (element == "layer") return LayerKind::tile;
  if (element == "objectgroup") return LayerKind::objects;
  if (element == "group") return LayerKind::group;
  if (element == "imagelayer") return LayerKind::image;
  return LayerKind::unknown;
}

void xml_layers(pugi::xml_node parent, const Inherited& in, Map* map) {
  for (pugi::xml_node node : parent.children()) {
    LayerNode n;
    n.kind = layer_kind(node.name());
    // Unknown elements are skipped before any attribute is read, so the map's other children never
    // reach enter_layer.
    if (n.kind == LayerKind::unknown) continue;  // the map's other elements
    n.name = node.attribute("name").value();
    std::string where = layer_where(*map, n);
    // visible is a whole number, as on objects; absent means visible.
    n.visible = xml_int(node, "visible", where, 1) != 0;
    n.opacity = xml_double(node, "opacity", where, 1);
    n.tint = node.attribute("tintcolor").value();
    n.offset_x = xml_double(node, "offsetx", where, 0);
    n.offset_y = xml_double(node, "offsety", where, 0);
    Inherited here = enter_layer(in, n, where);
    if (n.kind == LayerKind::group) {
      add_layer_properties(map, n.name, here.visible, xml_properties(node, where));
      // A group's children are read from the group element itself, with the group's Inherited
      // state.
      xml_layers(node, here, map);
    } else if (n.kind == LayerKind::objects) {
      if (!objects_used(here, where)) continue;
      add_layer_properties(map, n.name, true, xml_properties(node, where));
      for (pugi::xml_node o : node.children("object")) {
        uint32_t id = static_cast<uint32_t>(xml_int(o, "id", where, 0));
        add_object(map, id, n.name, o.attribute("template").value(),
                   xml_object_fields(o, object_where(where, id)));
      }
    } else if (n.kind == LayerKind::tile) {
      bool used;
      Layer layer = tile_layer(here, n.name, where, &used);
      pugi::xml_node data = node.child("data");
      // <data> is required even when the layer is not used. The JSON reader only looks at data for
      // used layers.
      if (!data) fail(where + ": no <data> element");
      if (used) xml_data(data, *map, where, &layer);
      add_layer_properties(map, n.name, used, xml_properties(node, where));
      add_layer(map, std::move(layer), here);
    }
  }
}

}  // namespace

// The document's root must be <map>; the orientation is checked and the sizes go to start_map
// before any tileset or layer is read.
void tmx_read_map(const std::vector<unsigned char>& bytes, Map* map) {
  pugi::xml_document doc = parse_xml(bytes, map->path);
  pugi::xml_node m = doc.child("map");
  if (!m) fail(map->path + ": not a Tiled map (no <map> element)");
  const std::string& path = map->path;
  check_orientation(*map, m.attribute("orientation").value());
  int width = xml_int(m, "width", path, 0, true), height = xml_int(m, "height", path, 0, true);
  int tile_w = xml_int(m, "tilewidth", path, 0, true);
  int tile_h = xml_int(m, "tileheight", path, 0, true);
  // infinite is a whole number; absent or "0" means a finite map.
  start_map(map, width, height, tile_w, tile_h, xml_int(m, "infinite", path, 0) != 0);
  for (pugi::xml_node ts : m.children("tileset")) {
    Tileset set;
    // An embedded tileset has no source attribute, so "" is passed. When external_tileset returns
    // false, the element itself is read as the tileset.
    if (!external_tileset(*map, static_cast<uint32_t>(xml_int(ts, "firstgid", path, 0, true)),
                          ts.attribute("source").value(), ts.attribute("name").value(), &set))
      xml_tileset(ts, map->dir, &set);
    map->tilesets.push_back(std::move(set));
  }
  map->properties = xml_properties(m, path);
  // Layers are read straight from <map>'s children, where layer_kind skips the non-layer elements.
  xml_layers(m, Inherited{}, map);
}

// The root must be <tileset>. Image paths resolve against the .tsx file's folder, and where is set
// before xml_tileset uses it.
void tmx_read_tileset(const std::vector<unsigned char>& bytes, const std::string& path,
                      Tileset* set) {
  pugi::xml_document doc = parse_xml(bytes, path);
  pugi::xml_node ts = doc.child("tileset");
  if (!ts) fail(path + ": not a Tiled tileset (no <tileset> element)");
  set->where = path + ": tileset " + ts.attribute("name").value();
  xml_tileset(ts, std::filesystem::path(path).parent_path().string(), set);
}

// The object must sit directly under a root <template>; apply_fields lays its fields onto obj.
void tmx_read_template(const std::vector<unsigned char>& bytes, const std::string& path,
                       Object* obj) {
  pugi::xml_document doc = parse_xml(bytes, path);
  pugi::xml_node o = doc.child("template").child("object");
  if (!o) fail(path + ": not a Tiled object template (no <template> holding an <object>)");
  apply_fields(obj, xml_object_fields(o, path));
}

}  // namespace tarnix::tiled
