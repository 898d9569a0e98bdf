/*
 * Implements the shared tool helpers around two lists: read_bytes records each file it reads as a
 * (device, inode) pair, and start_output checks a requested output against those pairs before
 * registering its temporary and final names. fail removes every registered temporary before
 * exiting, and commit_outputs renames them in registration order. An output is therefore only
 * checked against the inputs that were read before its write call.
 */
#include "tool_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <utility>

extern "C" {
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
}

namespace tarnix::tool {

namespace {

// Used by every message until set_program replaces it; only the pointer is kept, so the name given
// there must stay alive.
const char* program = "tool";

struct Output {
  std::string temp, final_path;
};
// Outputs whose temporary file exists but has not yet been renamed, in the order they were
// started.
std::vector<Output> outputs;
// Every file read, as (device, inode): what an output must not replace.
std::vector<std::pair<dev_t, ino_t>> inputs;

void remove_temporaries() {
  // Errors from remove are ignored, so an entry whose file was never created or is already gone
  // does no harm.
  for (const auto& o : outputs) std::remove(o.temp.c_str());
  outputs.clear();
}

Image decode(const std::string& path, const std::vector<unsigned char>& bytes, const char* what) {
  int w, h, channels;
  // Asking for 4 channels makes stb return RGBA whatever the source holds, so the buffer is always
  // w*h*4 bytes; a 3x2 image gives 6 words and 24 copied bytes.
  unsigned char* data =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (!data) fail(path + ": not a readable " + what + " (" + stbi_failure_reason() + ")");
  Image image;
  image.width = w;
  image.height = h;
  image.pixels.resize(static_cast<size_t>(w) * h);
  std::memcpy(image.pixels.data(), data, image.pixels.size() * 4);
  stbi_image_free(data);
  return image;
}

// The temporary file of an output, refused at once when the output's name
// is a folder (its rename would fail after other outputs are in place) or a
// file the tool read (the rename would replace it).
std::string start_output(const std::string& path) {
  std::error_code ec;
  // The error code keeps a failed check from throwing; such a path is then treated as not being a
  // folder.
  if (std::filesystem::is_directory(path, ec)) fail(path + ": is a folder");
  struct stat st;
  // When the output does not exist yet, stat fails and there is nothing to compare. Matching on
  // device and inode also catches another spelling of an input or a hard link to it.
  if (::stat(path.c_str(), &st) == 0)
    for (const auto& [dev, ino] : inputs)
      if (st.st_dev == dev && st.st_ino == ino)
        fail(path + ": is also an input; writing it would destroy it (choose another output "
                    "name)");
  // For example, "out.png" under the program "sprpack" becomes "out.png.sprpack-tmp".
  std::string temp = path + "." + program + "-tmp";
  // The entry is registered before the file is created, so a failure while writing still removes
  // the partial file.
  outputs.push_back({temp, path});
  return temp;
}

}  // namespace

void set_program(const char* name) { program = name; }

void fail(const std::string& message) {
  remove_temporaries();
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  std::exit(1);
}

void bad_usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", program, message.c_str(), program);
  std::exit(2);
}

void warn(const std::string& message) {
  std::fprintf(stderr, "%s: WARNING: %s\n", program, message.c_str());
}

int run(int argc, char** argv, int (*body)(int, char**)) {
  try {
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

std::vector<unsigned char> read_bytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path + ": cannot be read");
  // With the 256 MiB limit, shifting right by 20 gives 256 for the message.
  const std::string too_large = ": is larger than " + std::to_string(max_input_size >> 20) + " MiB";
  std::string refused;
  struct stat st;
  if (::fstat(fd, &st) != 0)
    refused = ": cannot be read";
  else if (S_ISDIR(st.st_mode))
    refused = ": is a folder, not a file";
  else if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
    refused = ": is not a file (a device or a socket)";
  else if (st.st_size > static_cast<off_t>(max_input_size))
    refused = too_large;
  std::vector<unsigned char> bytes;
  // Only a regular file has a meaningful st_size; a pipe grows its buffer as it is read.
  if (refused.empty() && S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
  unsigned char chunk[65536];
  while (refused.empty()) {  // a pipe has no size: its reading is bounded too
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refused = ": cannot be read (" + std::string(std::strerror(errno)) + ")";
    if (n <= 0) break;
    // The limit is checked again while reading, which bounds a pipe and a file that grew after
    // fstat.
    if (bytes.size() + static_cast<size_t>(n) > max_input_size)
      refused = too_large;
    else
      bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  // The descriptor is closed first, so no path out of this function leaves it open.
  if (!refused.empty()) fail(path + refused);
  // The file is recorded only after it was read in full.
  inputs.emplace_back(st.st_dev, st.st_ino);
  return bytes;
}

Image read_png(const std::string& path) {
  std::vector<unsigned char> bytes = read_bytes(path);
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Checking the signature first gives a plain "not a PNG" message instead of stb's reason.
  if (bytes.size() < 8 || std::memcmp(bytes.data(), signature, 8) != 0)
    fail(path + ": not a PNG file");
  return decode(path, bytes, "PNG image");
}

Image read_image(const std::string& path) { return decode(path, read_bytes(path), "image"); }

void write_output(const std::string& path, const void* data, size_t size) {
  std::string temp = start_output(path);
  FILE* f = std::fopen(temp.c_str(), "wb");
  // ok is false if fopen failed, and errno then comes from whichever call failed.
  bool ok = f && std::fwrite(data, 1, size, f) == size;
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) fail(path + ": cannot be written (" + std::strerror(errno) + ")");
}

void write_output_png(const std::string& path, const Image& image) {
  std::string temp = start_output(path);
  // The stride is width*4 bytes, one 4-byte word per pixel.
  if (!stbi_write_png(temp.c_str(), image.width, image.height, 4, image.pixels.data(),
                      image.width * 4))
    fail(path + ": cannot be written");
}

void commit_outputs() {
  // If a rename fails, fail removes the remaining temporaries; outputs renamed before it stay in
  // place.
  for (const auto& o : outputs)
    if (std::rename(o.temp.c_str(), o.final_path.c_str()) != 0)
      fail(o.final_path + ": cannot be written (" + std::strerror(errno) + ")");
  outputs.clear();
}

}  // namespace tarnix::tool
