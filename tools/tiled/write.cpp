// Writing the BTM file (blocks compressed with the engine's own LZ) and the
// objects file (through the engine's MML writer).
#include "tiled/write.hpp"

#include "content/tilemap.hpp"
#include "core/lz.hpp"
#include "core/mem.hpp"
#include "mml/mml.hpp"

namespace tarnix::tiled {

namespace {

// Appends little-endian values: u16 keeps the low 16 bits, so 0x1234 becomes 34 12. text writes a
// u32 byte length followed by the bytes, with no terminator. block writes an LZ-compressed copy
// prefixed only by its compressed size, then releases the buffer lz_compress handed over with
// mem_free.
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
    uint8_t* packed = lz_compress(raw, static_cast<uint32_t>(size), &packed_size);
    u32(packed_size);
    data.insert(data.end(), packed, packed + packed_size);
    mem_free(packed);
  }
};

void add_child(MMLDocument* doc, NodeIdx parent, const std::string& name,
               const std::string& value) {
  mml_append(doc, parent, mml_node(doc, name.c_str(), value.c_str()));
}

// A property with members gets an empty value and its members as child nodes, recursively; a plain
// property keeps its value.
void add_properties(MMLDocument* doc, NodeIdx parent,
                    const std::vector<Property>& props) {
  for (const auto& p : props) {
    NodeIdx node =
        mml_node(doc, p.name.c_str(), p.members.empty() ? p.value.c_str() : "");
    mml_append(doc, parent, node);
    add_properties(doc, node, p.members);
  }
}

// A child "properties" holding them.
void add_properties_node(MMLDocument* doc, NodeIdx parent, const std::vector<Property>& props) {
  // A "properties" node is written even when props is empty.
  NodeIdx node = mml_node(doc, "properties", "");
  mml_append(doc, parent, node);
  add_properties(doc, node, props);
}

// The one-way cells as runs "COL,ROW,COUNT" along the rows.
std::string oneway_runs(const Output& out) {
  // Scans row by row for runs of non-zero cells in out.oneway, which is laid out width by height
  // in row-major order. A row 2 reading 0 1 1 0 1 0 gives "1,2,2 4,2,1".
  std::string runs;
  for (int row = 0; row < out.height; row++) {
    const uint8_t* cells = out.oneway.data() + static_cast<size_t>(row) * out.width;
    for (int col = 0; col < out.width;) {
      if (!cells[col]) {
        col++;
        continue;
      }
      int start = col;
      while (col < out.width && cells[col]) col++;
      if (!runs.empty()) runs += ' ';
      runs += std::to_string(start) + "," + std::to_string(row) + "," + std::to_string(col - start);
    }
  }
  return runs;
}

}  // namespace

// The layout, in order: "BTM0"; tile width and height as u16; map width, height and the set count
// as u32; per set, its name and its animated runs; per object, its id and its pair from
// object_tiles; per layer, its name and an LZ block of u16 cells; finally an LZ block holding the
// solid mask.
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
    // The count is written before the entries, so the runs are counted first with the same filter
    // the next loop uses: this set, with a non-zero duration.
    for (const auto& run : out.runs) anims += run.set == s && run.duration > 0;
    b.u32(anims);
    for (const auto& run : out.runs) {
      if (run.set != s || run.duration == 0) continue;
      b.u32(run.duration);
      b.u32(run.first);
      // The last tile of a run is first + size - 1, so a run starting at 10 with 4 tiles ends at
      // 13.
      b.u32(run.first + static_cast<uint32_t>(run.tiles.size()) - 1);
    }
  }
  b.u32(static_cast<uint32_t>(map.objects.size()));
  for (size_t i = 0; i < map.objects.size(); i++) {
    b.u32(map.objects[i].id);
    // out.object_tiles is indexed in step with map.objects.
    b.u32(out.object_tiles[i].first);
    b.u32(out.object_tiles[i].second);
  }
  b.u32(static_cast<uint32_t>(out.layers.size()));
  for (const auto& [name, values] : out.layers) {
    b.text(name);
    std::vector<uint8_t> raw(values.size() * 2);
    for (size_t i = 0; i < values.size(); i++) {
      // Each cell keeps its low 16 bits, written little-endian.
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

// Builds an MML document rooted at "objects" whose value is btm_name, serializes it, and frees
// both the text and the document once copied into the returned string.
std::string objects_mml(const Map& map, const Output& out, const std::string& btm_name) {
  MMLDocument doc;
  mml_empty(&doc);
  NodeIdx root = mml_root(&doc);
  mml_set_name(&doc, root, "objects");
  mml_setval_str(&doc, root, btm_name.c_str());
  // What the map says besides its objects, each only when there is some.
  if (!map.properties.empty()) add_properties_node(&doc, root, map.properties);
  // Each layer entry gets its node and a properties child, even when that list is empty.
  for (const auto& layer : map.layer_properties) {
    NodeIdx node = mml_node(&doc, "layer", layer.name.c_str());
    mml_append(&doc, root, node);
    add_properties_node(&doc, node, layer.properties);
  }
  // Tile properties by the value the map's cells hold (tilemap.get): one
  // entry per placed look of a Tiled tile that has properties.
  NodeIdx tiles = 0;
  // The "tiles" node is created only once the first tile with properties is found, so maps without
  // tile properties have none.
  for (const auto& run : out.runs) {
    const TileInfo* info = tile_info(map, run.placed.gid);
    if (!info || info->properties.empty()) continue;
    if (!tiles) {
      tiles = mml_node(&doc, "tiles", "");
      mml_append(&doc, root, tiles);
    }
    // The set index goes above tilemap_tile_bits and the run's first tile index below it, giving
    // the value the map's cells hold for that tile.
    uint32_t value = run.set << tilemap_tile_bits | run.first;
    NodeIdx tile = mml_node(&doc, "tile", std::to_string(value).c_str());
    mml_append(&doc, tiles, tile);
    add_properties_node(&doc, tile, info->properties);
  }
  std::string runs = oneway_runs(out);
  if (!runs.empty()) add_child(&doc, root, tilemap_oneway_node, runs);
  // Positions pass through shift_x and shift_y. Rotation, visible, points, text and properties are
  // written only when they differ from the defaults or are present.
  for (const auto& o : map.objects) {
    NodeIdx node = mml_node(&doc, "object", std::to_string(o.id).c_str());
    mml_append(&doc, root, node);
    add_child(&doc, node, "name", o.name);
    add_child(&doc, node, "type", o.type);
    add_child(&doc, node, "layer", o.layer);
    add_child(&doc, node, "shape", o.shape);
    add_child(&doc, node, "x", number_text(shift_x(out, map, o.x)));
    add_child(&doc, node, "y", number_text(shift_y(out, map, o.y)));
    add_child(&doc, node, "width", number_text(o.w));
    add_child(&doc, node, "height", number_text(o.h));
    if (o.rotation != 0) add_child(&doc, node, "rotation", number_text(o.rotation));
    if (!o.visible) add_child(&doc, node, "visible", "false");
    if (!o.points.empty()) add_child(&doc, node, "points", o.points);
    if (o.shape == "text") add_child(&doc, node, "text", o.text);
    if (!o.properties.empty()) add_properties_node(&doc, node, o.properties);
  }
  char* text = mml_serialize(&doc);
  std::string result = text;
  mem_free(text);
  mml_free(&doc);
  return result;
}

}  // namespace tarnix::tiled
