// What the command-line tools share: messages that end the program, inputs
// read whole (bounded, files only) and images read through stb_image, and
// outputs written to temporary files that are renamed into place together at
// the end, so a failure leaves nothing half-written and no input replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnix::tool {

// The program's name, put before every message ("sprpack: ...").
void set_program(const char* name);
// Prints "<program>: message", removes the temporary outputs written so far
// and exits with status 1 (a bad input) ...
[[noreturn]] void fail(const std::string& message);
// ... or with status 2 (bad usage), pointing at --help.
[[noreturn]] void bad_usage(const std::string& message);
// Prints "<program>: WARNING: message" and goes on.
void warn(const std::string& message);
// Runs the tool's main body; an exception that escapes it (a full disk seen
// by the standard library, memory running out) ends in fail() with its
// reason instead of an abort.
int run(int argc, char** argv, int (*body)(int, char**));

// The largest input file read (maps, tilesets, images, JSON).
inline constexpr size_t max_input_size = size_t{256} << 20;

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // RGBA bytes as one little-endian word each
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The whole file, or a failure naming it: folders, devices and files over
// max_input_size are refused. Every file read is remembered as an input,
// which no output may replace.
std::vector<unsigned char> read_bytes(const std::string& path);
// A PNG file (anything else fails as "not a PNG file").
Image read_png(const std::string& path);
// Any image stb_image decodes (PNG, JPEG, BMP, GIF, TGA, ...).
Image read_image(const std::string& path);

// Outputs: each is written at once to "<path>.<program>-tmp"; commit_outputs
// renames them all into place. fail() before that removes them. An output
// that is a folder or a file read as an input is refused.
void write_output(const std::string& path, const void* data, size_t size);
void write_output_png(const std::string& path, const Image& image);
void commit_outputs();

}  // namespace tarnix::tool
