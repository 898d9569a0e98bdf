#include "core/path.hpp"

#include <cctype>
#include <cstring>

#include "core/mem.hpp"

namespace tarnix {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Paths that have no file part to work on.
bool is_unusable(const char* path, size_t len) {
  return len == 0 || is_separator(path[len - 1]) || std::strcmp(path, ".") == 0;
}

// New tracked text: the first len characters of path followed by a and b.
char* join(const char* path, size_t len, const char* a, const char* b) {
  size_t a_len = std::strlen(a), b_len = std::strlen(b);
  auto* out = static_cast<char*>(MEM_ALLOC(len + a_len + b_len + 1));
  std::memcpy(out, path, len);
  std::memcpy(out + len, a, a_len);
  std::memcpy(out + len + a_len, b, b_len + 1);
  return out;
}

}  // namespace

const char* path_get_file(const char* path) {
  const char* file = path;
  for (const char* p = path; *p; p++)
    if (is_separator(*p)) file = p + 1;
  return file;
}

char* path_get_folder(const char* path) {
  size_t len = std::strlen(path);
  if (is_unusable(path, len)) return nullptr;
  size_t file_start = static_cast<size_t>(path_get_file(path) - path);
  if (file_start <= 1) return STRCLONE("./");
  return join(path, file_start, "", "");
}

char* path_change_ext(const char* path, const char* ext) {
  size_t len = std::strlen(path);
  if (is_unusable(path, len)) return nullptr;
  for (const char* e = ext; *e; e++)
    if (!std::isalnum(static_cast<unsigned char>(*e))) return nullptr;

  size_t stem = len;
  for (size_t i = len; i-- > 0;) {
    char c = path[i];
    if (is_separator(c)) break;
    if (c == '.') {
      // A dot that starts the name (".config", "a/.config") is not an extension.
      if (i > 0 && !is_separator(path[i - 1])) stem = i;
      break;
    }
  }
  return join(path, stem, *ext ? "." : "", ext);
}

char* path_to_resource(const char* path) { return STRCLONE(path); }

}  // namespace tarnix
