// tiled2btm: converts an orthogonal map saved by the Tiled editor (TMX, also
// gzip-compressed, or Tiled's JSON) into a BTM file, the tileset textures it
// names and "<map>.objects.mml" with the map's objects.
//
// tiled/map.hpp is the model both readers fill (tiled/tmx.cpp, tiled/tmj.cpp)
// with the format's rules; tiled/bake.hpp turns it into the BTM's tiles,
// textures and cells; tiled/write.hpp writes the BTM and the objects file.
// Everything is read, checked and laid out before anything is written; the
// outputs go to temporary files renamed into place at the end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "content/tilemap.hpp"
#include "tiled/bake.hpp"
#include "tiled/read.hpp"
#include "tiled/write.hpp"
#include "tool_util.hpp"

namespace fs = std::filesystem;
using tarnix::tool::bad_usage;
using tarnix::tool::fail;
namespace tiled = tarnix::tiled;

namespace {

// Writes the help text to out; parse_options sends it to stdout for -h and --help.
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
               "  OUT.objects.mml     every object: id, name, type, position, size, properties;\n"
               "                      the map's, the layers' and the tiles' properties, the\n"
               "                      one-way cells\n"
               "  The BTM names its textures by OUT's folder as given plus the file name, so\n"
               "  run tiled2btm from the game folder with a relative OUT (or give --prefix).\n"
               "\n"
               "  A tile layer named \"collision\" (any case) becomes the collision mask and\n"
               "  is not drawn; without one, tiles whose bool property \"solid\" is true are\n"
               "  solid wherever they are placed; without either, tiles with shapes from\n"
               "  Tiled's collision editor are (shapes other than a rectangle over the whole\n"
               "  tile get a warning: the whole cell is solid). Tiles whose bool property\n"
               "  \"oneway\" is true make one-way cells, listed in OUT.objects.mml:\n"
               "  tilemap.load(\"OUT.btm\", \"OUT.objects.mml\") reads them. Hidden layers are\n"
               "  left out; group layers are flattened in order. Tile animations play in\n"
               "  milliseconds: render with tilemap.render(map, viewport, time.ms()).\n"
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

// has_prefix records whether --prefix was given at all, since an empty --prefix is a valid value
// meaning no folder.
struct Options {
  std::string input, out, prefix;
  bool has_prefix = false;
};

// value() moves i past the option's argument, and a missing argument is bad usage. A lone "-" is
// taken as the map name, and a second map name is refused.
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

// Reading and laying out come first; files are written only after every check has passed.
int convert(int argc, char** argv) {
  Options o = parse_options(argc, argv);
  tiled::Map map;
  map.path = o.input;
  // The map's folder, against which embedded tilesets resolve their image paths.
  map.dir = fs::path(o.input).parent_path().string();
  tiled::read_map(&map);

  // The outputs' names.
  if (o.out.empty()) {
    std::string stem = o.input;
    // ".gz" is stripped case-insensitively before the extension is replaced, so
    // "art/level1.tmx.gz" becomes "art/level1.btm".
    if (ends_with(lower(stem), ".gz")) stem.resize(stem.size() - 3);
    o.out = fs::path(stem).replace_extension(".btm").string();
  }
  fs::path out_path(o.out);
  std::string base = out_path.filename().string();
  // ".btm" is stripped in any case, so "maps/Level1.BTM" gives the base "Level1".
  if (ends_with(lower(base), ".btm")) base.resize(base.size() - 4);
  // "-o .btm" or "-o maps/" leaves no usable base and is refused.
  if (base.empty() || base == "." || base == "..") bad_usage("-o wants a file name");
  std::string folder = out_path.parent_path().string();
  std::error_code ec;
  // The output folder must already exist; ec keeps a filesystem error from throwing, so such an
  // error counts as no folder.
  if (!folder.empty() && !fs::is_directory(folder, ec)) fail(folder + ": no such folder");
  if (!o.has_prefix) {
    if (out_path.is_absolute())
      fail(o.out +
           ": the textures would be named by an absolute path; run tiled2btm from the "
           "game folder with a relative -o, or give --prefix");
    // "maps/level1.btm" gives the prefix "maps/", and an output in the current folder gives "".
    o.prefix = folder.empty() ? "" : folder + "/";
  }
  // The objects file sits beside the BTM as "<base>.objects.mml".
  std::string mml_path = (out_path.parent_path() / (base + ".objects.mml")).string();

  // Everything is checked and laid out before anything is written.
  tiled::load_tilesets(&map);
  tiled::Output out;
  tiled::bake(map, &out);
  for (size_t s = 0; s < out.sets.size(); s++) {
    // A single texture is "level1.png"; several are "level1_1.png", "level1_2.png" and so on.
    std::string file =
        out.sets.size() == 1 ? base + ".png" : base + "_" + std::to_string(s + 1) + ".png";
    out.sets[s].file = (out_path.parent_path() / file).string();
    out.sets[s].name = o.prefix + file;
    // The name stored in the BTM is the prefix plus the file name, and it must fit
    // tilemap_max_name.
    if (out.sets[s].name.size() > tarnix::tilemap_max_name)
      fail("the texture name " + out.sets[s].name + " stored in the map is " +
           std::to_string(out.sets[s].name.size()) + " bytes long; the runtime takes at most " +
           std::to_string(tarnix::tilemap_max_name) +
           " (use a shorter output name or folder, or --prefix)");
  }

  // Textures, the BTM and the objects file go through write_output, and commit_outputs makes them
  // final together.
  for (size_t s = 0; s < out.sets.size(); s++)
    tarnix::tool::write_output_png(out.sets[s].file,
                                   tiled::texture(map, out, static_cast<uint32_t>(s)));
  std::vector<uint8_t> btm = tiled::btm_bytes(map, out);
  tarnix::tool::write_output(o.out, btm.data(), btm.size());
  // A header comment line goes ahead of the MML text.
  std::string mml = "# Written by tiled2btm from " + fs::path(o.input).filename().string() +
                    ": convert the map again rather than editing this file.\n" +
                    tiled::objects_mml(map, out, base + ".btm");
  tarnix::tool::write_output(mml_path, mml.data(), mml.size());
  tarnix::tool::commit_outputs();

  // Prints a one-line summary: size, layers, texture names and the object count.
  std::printf("%s: %dx%d tiles of %dx%d, %zu layer%s, %zu texture%s", o.out.c_str(), out.width,
              out.height, map.tile_w, map.tile_h, out.layers.size(),
              out.layers.size() == 1 ? "" : "s", out.sets.size(), out.sets.size() == 1 ? "" : "s");
  for (const auto& set : out.sets) std::printf(" %s", set.name.c_str());
  std::printf(", %zu object%s in %s\n", map.objects.size(), map.objects.size() == 1 ? "" : "s",
              mml_path.c_str());
  return 0;
}

}  // namespace

// The program name is set before run, and convert does the work.
int main(int argc, char** argv) {
  tarnix::tool::set_program("tiled2btm");
  return tarnix::tool::run(argc, argv, convert);
}
