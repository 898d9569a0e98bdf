// What the command-line tools share: messages that end the program, images
// read through stb_image, and outputs written to temporary files that are
// renamed into place together at the end, so a failure leaves nothing
// half-written.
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

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // RGBA bytes as one little-endian word each
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The whole file, or a failure naming it.
std::vector<unsigned char> read_bytes(const std::string& path);
// A PNG file (anything else fails as "not a PNG file").
Image read_png(const std::string& path);
// Any image stb_image decodes (PNG, JPEG, BMP, GIF, TGA, ...).
Image read_image(const std::string& path);

// Outputs: each is written at once to "<path>.<program>-tmp"; commit_outputs
// renames them all into place. fail() before that removes them.
void write_output(const std::string& path, const void* data, size_t size);
void write_output_png(const std::string& path, const Image& image);
void commit_outputs();

}  // namespace tarnix::tool
