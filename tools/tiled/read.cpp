// Which reader reads a file: maps by their extension (or first character),
// gzip-compressed maps unpacked first; tilesets and templates by their first
// character, whatever the map that names them is written in.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tiled/read.hpp"

namespace tarnix::tiled {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void read_map(Map* map) {
  std::vector<unsigned char> bytes = tool::read_bytes(map->path);
  if (bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b)
    bytes = inflate_all(bytes, map->path, tool::max_input_size);
  std::string name = map->path;
  std::transform(name.begin(), name.end(), name.begin(), ::tolower);
  if (ends_with(name, ".gz")) name.resize(name.size() - 3);
  bool xml = ends_with(name, ".tmx") || ends_with(name, ".xml") ||
             (!ends_with(name, ".tmj") && !ends_with(name, ".json") && looks_like_xml(bytes));
  if (xml)
    tmx_read_map(bytes, map);
  else
    tmj_read_map(bytes, map);
}

void read_tileset_file(const std::string& path, Tileset* set) {
  std::vector<unsigned char> bytes = tool::read_bytes(path);
  if (looks_like_xml(bytes))
    tmx_read_tileset(bytes, path, set);
  else
    tmj_read_tileset(bytes, path, set);
}

void read_template_file(const std::string& path, Object* obj) {
  std::vector<unsigned char> bytes = tool::read_bytes(path);
  if (looks_like_xml(bytes))
    tmx_read_template(bytes, path, obj);
  else
    tmj_read_template(bytes, path, obj);
}

}  // namespace tarnix::tiled
