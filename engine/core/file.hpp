// Fail-fast file access for the engine's data files: opening with the
// development-mode fallback, little-endian readers and writers, whole text
// files. Every failed open, short read or short write ends in LOG_ERROR.
// Paths go through the game's file layer (core/vfs): a mounted game reads
// relative paths from its save folder and archive and writes them into its
// save folder.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tarnix {

// Development mode: failed opens for reading retry under fs_devmode_prefix.
extern bool fs_devmode;
inline constexpr const char* fs_devmode_prefix = "../../bin/";

// The largest file the readers take (2 GiB - 1): sizes fit an int and, with
// a terminating NUL, a tracked block. file_open refuses larger files.
inline constexpr uint32_t file_max_size = 0x7FFFFFFFu;

// True for a path that opens for reading and is not a directory.
bool file_exists(const char* path);
FILE* file_open(const char* path);
void file_close(FILE* file);
uint32_t file_size(FILE* file);
void file_seek(FILE* file, uint32_t offset);

uint8_t file_read_byte(FILE* file);
uint16_t file_read_uint16(FILE* file);
uint32_t file_read_uint32(FILE* file);
float file_read_float(FILE* file);
void file_read(FILE* file, void* buffer, size_t n);

FILE* file_create(const char* path);
void file_write_byte(FILE* file, uint8_t value);
void file_write_uint16(FILE* file, uint16_t value);
void file_write_uint32(FILE* file, uint32_t value);
void file_write_float(FILE* file, float value);
void file_write(FILE* file, const void* data, size_t n);

// The whole file as a NUL-terminated tracked block; free with mem_free.
char* txtfile_read(const char* path);
// Creates or replaces the file with the text (up to its NUL).
void txtfile_write(const char* path, const char* text);
// Creates or replaces the file with exactly `size` bytes. They are written
// to a temporary file beside it ("PATH.tmp"), flushed to the disk and then
// renamed over PATH, so a failed write (a full disk) or a crash leaves the
// old file whole. Failures are fatal: "Unable to open file PATH for writing"
// or "File writing error" (the temporary file is removed first).
void file_replace(const char* path, const void* data, size_t size);
// file_replace that reports a failure instead of ending the program: false,
// with the message file_replace would have given in `error`.
bool file_try_replace(const char* path, const void* data, size_t size, char* error,
                      size_t error_size);

// Values in the engine's files are little-endian, as is the machine.
inline uint16_t endian_swap2(uint16_t v) { return v; }
inline uint32_t endian_swap4(uint32_t v) { return v; }

}  // namespace tarnix
