// File helpers. Integers are assembled from bytes, so the readers are
// little-endian whatever the host.
#include "core/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/log.hpp"
#include "core/mem.hpp"
#include "core/vfs.hpp"

namespace tarnix {

bool fs_devmode = false;

namespace {

constexpr const char* read_error = "File reading error. Unexpected EOF?";
constexpr const char* write_error = "File writing error";

// A mounted game's relative paths come from the search path (the save
// folder, then the archive); other paths from the operating system.
FILE* open_for_reading(const char* path, const char* mode) {
  std::string name;
  FILE* f = vfs_path(path, &name) ? vfs_open(name) : std::fopen(path, mode);
  // The development fallback follows a failed open from either source. The prefix is joined as is,
  // so "data/a.txt" becomes "../../bin/data/a.txt".
  if (!f && fs_devmode) {
    std::string fallback = std::string(fs_devmode_prefix) + path;
    f = std::fopen(fallback.c_str(), mode);
  }
  return f;
}

bool is_directory(FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool file_exists(const char* path) {
  std::string name;
  // A path inside the mounted game counts if the file layer has it, before any open is tried.
  if (vfs_path(path, &name) && vfs_exists(name)) return true;
  FILE* f = open_for_reading(path, "rb");
  if (!f) return false;
  // fopen can succeed on a directory, so a successful open alone does not prove a readable file.
  bool readable = !is_directory(f);
  std::fclose(f);
  return readable;
}

FILE* file_open(const char* path) {
  FILE* f = open_for_reading(path, "rb");
  // A failed open ends the program here, so the fstat below only sees an open stream.
  if (!f) LOG_ERROR("Unable to open file %s", path);
  // A directory opens for reading but cannot be read; a file over the size
  // limit would be cut short by the 32-bit sizes and offsets of the readers.
  struct stat st;
  // If fstat fails, both checks are skipped. Only regular files are size-checked.
  if (fstat(fileno(f), &st) == 0) {
    if (S_ISDIR(st.st_mode)) LOG_ERROR("Unable to open file %s: is a directory", path);
    if (S_ISREG(st.st_mode) && st.st_size > file_max_size)
      LOG_ERROR("Unable to open file %s: file too large (%lld bytes, the limit is %u)", path,
                static_cast<long long>(st.st_size), file_max_size);
  }
  return f;
}

void file_close(FILE* file) { std::fclose(file); }

uint32_t file_size(FILE* file) {
  // The current position is saved and restored, so the size can be taken in the middle of reading.
  long pos = std::ftell(file);
  long size = -1;
  if (pos >= 0 && std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0) LOG_ERROR("Unable to find the size of a file: %s", std::strerror(errno));
  std::fseek(file, pos, SEEK_SET);
  // A 3 GiB file, or a failed ftell giving -1, is fatal, so the cast below sees only
  // 0..0x7FFFFFFF.
  if (size > long{file_max_size})
    LOG_ERROR("File too large: %ld bytes (the limit is %u)", size, file_max_size);
  return static_cast<uint32_t>(size);
}

void file_seek(FILE* file, uint32_t offset) { std::fseek(file, offset, SEEK_SET); }

void file_read(FILE* file, void* buffer, size_t n) {
  // Zero-length reads are never attempted. Any short read, whether from end of file or an error,
  // is fatal.
  if (n != 0 && std::fread(buffer, 1, n, file) != n) LOG_ERROR("%s", read_error);
}

uint8_t file_read_byte(FILE* file) {
  uint8_t b;
  file_read(file, &b, 1);
  return b;
}

uint16_t file_read_uint16(FILE* file) {
  uint8_t b[2];
  file_read(file, b, 2);
  // Byte 0 is the low byte: 0x34 then 0x12 give 0x1234.
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t file_read_uint32(FILE* file) {
  uint8_t b[4];
  file_read(file, b, 4);
  // Each byte is widened before shifting, so a b[3] above 0x7F cannot shift into an int's sign
  // bit.
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The four bytes are taken as the float's bit pattern, not converted as a number.
float file_read_float(FILE* file) { return std::bit_cast<float>(file_read_uint32(file)); }

FILE* file_create(const char* path) {
  // Unlike file_replace, this writes straight to the target in the game's write location.
  FILE* f = std::fopen(vfs_write_path(path).c_str(), "wb");
  if (!f) LOG_ERROR("Unable to open file %s for writing", path);
  return f;
}

void file_write(FILE* file, const void* data, size_t n) {
  if (n != 0 && std::fwrite(data, 1, n, file) != n) LOG_ERROR("%s", write_error);
}

void file_write_byte(FILE* file, uint8_t value) { file_write(file, &value, 1); }

void file_write_uint16(FILE* file, uint16_t value) {
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  file_write(file, b, 2);
}

void file_write_uint32(FILE* file, uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  file_write(file, b, 4);
}

void file_write_float(FILE* file, float value) {
  file_write_uint32(file, std::bit_cast<uint32_t>(value));
}

char* txtfile_read(const char* path) {
  FILE* f = file_open(path);
  uint32_t size = file_size(f);
  // One extra byte holds the NUL. Bytes after an embedded NUL are read but hidden from string
  // functions.
  auto* text = static_cast<char*>(MEM_ALLOC(size_t{size} + 1));
  file_read(f, text, size);
  text[size] = '\0';
  file_close(f);
  return text;
}

void txtfile_write(const char* path, const char* text) {
  file_replace(path, text, std::strlen(text));
}

void file_replace(const char* path, const void* data, size_t size) {
  char error[600];
  if (!file_try_replace(path, data, size, error, sizeof error)) LOG_ERROR("%s", error);
}

bool file_try_replace(const char* path, const void* data, size_t size, char* error,
                      size_t error_size) {
  std::string target = vfs_write_path(path);
  std::string temporary = target + ".tmp";
  // O_TRUNC discards any temporary file left by an earlier failed run.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::snprintf(error, error_size, "Unable to open file %s for writing", path);
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  int failure = 0;
  // Loops over partial writes and retries writes interrupted by signals.
  for (size_t done = 0; done < size && failure == 0;) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR)
      failure = errno;
  }
  // The data must reach the disk before the rename makes it visible under PATH. Otherwise a crash
  // could leave PATH naming a partial file.
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  // close runs even after a failure. Its error is kept only when nothing failed before it.
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    // Every failure happens at or before the rename, so PATH is untouched and only the temporary
    // file needs removing.
    unlink(temporary.c_str());
    std::snprintf(error, error_size, "%s: %s (%s left as it was)", write_error,
                  std::strerror(failure), path);
    return false;
  }
  return true;
}

}  // namespace tarnix
