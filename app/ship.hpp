// Shipping a game to players: the archive (--pack), the runtime with the
// archive appended (--fuse), the folder with the libraries it needs
// (--bundle); and what the launcher needs of them: telling a fused
// executable, reading a game's conf.mml, the save folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnix {

// A game's conf.mml, at the root of its folder or archive:
//   ( conf _ ( name "Gem Garden" ) ( identity gem-garden ) ( icon icon.png )
//            ( leave_out save.mml ) ( leave_out shot-*.png ) )
// Every field is optional.
struct GameConf {
  std::string name;      // shown by a fused game's --help and --version, the .desktop file
  std::string identity;  // the save folder's name
  std::string icon;      // a PNG of the game, for the bundle
  std::vector<std::string> leave_out;  // patterns of files --pack leaves out
};

// Reads "conf.mml" through the game's file layer (folder or archive);
// missing, it gives an empty conf. A conf.mml that does not read as MML,
// or whose identity is no usable folder name, is fatal.
GameConf ship_read_conf();

// The runtime executable's path (/proc/self/exe).
std::string ship_self_path();
// The size of the ELF image in the file at path (its headers, sections and
// segments), or 0 when it is not an ELF file. A fused executable is longer:
// its archive follows.
uint64_t ship_elf_size(const char* path);

// The save folder of a game with this identity: $XDG_DATA_HOME/tarnix/ID/
// (~/.local/share/tarnix/ID/ without it), ending in '/'.
std::string ship_save_folder(const std::string& identity);
// An identity made of a file name: its extension dropped, characters other
// than letters, digits, '-', '_' and '.' replaced by '_'.
std::string ship_identity_of(const std::string& file_name);

// Runs --pack, --fuse or --bundle when the first argument is one of them:
// true with the exit status in *status; false for any other command line.
bool ship_command(int argc, char** argv, int* status);

}  // namespace tarnix
