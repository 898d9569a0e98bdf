// Reading Tiled's files into the model of map.hpp. A map may refer to
// tilesets and templates in either syntax, so files are dispatched here: a
// map by its extension (or first character), tilesets and templates by
// their first character.
#pragma once

#include <string>
#include <vector>

#include "tiled/map.hpp"

namespace tarnix::tiled {

// The map at map->path (gzip-compressed or not), with its tilesets.
void read_map(Map* map);
// An external tileset file (.tsx, or .tsj/.json).
void read_tileset_file(const std::string& path, Tileset* set);
// An object template file (.tx or .tj): its object's fields onto obj.
void read_template_file(const std::string& path, Object* obj);

// The two readers, each of a whole file already read.
void tmx_read_map(const std::vector<unsigned char>& bytes, Map* map);
void tmx_read_tileset(const std::vector<unsigned char>& bytes, const std::string& path,
                      Tileset* set);
void tmx_read_template(const std::vector<unsigned char>& bytes, const std::string& path,
                       Object* obj);
void tmj_read_map(const std::vector<unsigned char>& bytes, Map* map);
void tmj_read_tileset(const std::vector<unsigned char>& bytes, const std::string& path,
                      Tileset* set);
void tmj_read_template(const std::vector<unsigned char>& bytes, const std::string& path,
                       Object* obj);

// Layer data: the gids of count cells from a data element's text, CSV or
// base64 (maybe zlib-, gzip- or zstd-compressed).
std::vector<uint32_t> decode_data(const std::string& text, const std::string& encoding,
                                  const std::string& compression, size_t count,
                                  const std::string& where);
// zlib or gzip data (the header tells), at most limit bytes of it.
std::vector<unsigned char> inflate_all(const std::vector<unsigned char>& in,
                                       const std::string& where, size_t limit);

}  // namespace tarnix::tiled
