// The converter's outputs besides the textures: the BTM file and the
// objects file (MML) with everything Tiled says about each object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tiled/bake.hpp"

namespace tarnix::tiled {

std::vector<uint8_t> btm_bytes(const Map& map, const Output& out);
// btm_name is the map's file name, the document's value.
std::string objects_mml(const Map& map, const Output& out, const std::string& btm_name);

}  // namespace tarnix::tiled
