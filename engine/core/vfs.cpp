// The game's files through PhysicsFS. A file of the search path reaches the
// readers as a stdio stream (fopencookie over a PhysicsFS handle), so every
// reader built on FILE* works unchanged on archives.
#include "core/vfs.hpp"

#include <physfs.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/log.hpp"
#include "core/mem.hpp"

namespace tarnix {

namespace {

bool mounted = false;
// The save folder, ending in '/'; empty without one. Never destroyed: a
// fatal error may end the process from any point.
std::string* save_dir = nullptr;

// The latest files written through vfs_write_path, as absolute paths with
// the "./" steps left out (vfs_wrote). Fixed storage: it needs no freeing.
// A worker thread may write too (a memory dump), hence the lock.
pthread_mutex_t written_lock = PTHREAD_MUTEX_INITIALIZER;
constexpr uint32_t max_written = 64;
std::array<std::array<char, 1024>, max_written> written;
uint32_t written_count = 0;
uint32_t written_next = 0;

void note_written(const char* path) {
  std::array<char, 1024> name{};
  size_t length = 0;
  if (path[0] != '/') {
    if (!getcwd(name.data(), name.size() - 1)) return;
    length = std::strlen(name.data());
    name[length++] = '/';
  }
  for (const char* p = path; *p && length + 1 < name.size();) {
    if (p[0] == '.' && p[1] == '/' && (p == path || p[-1] == '/')) {  // "./" steps say nothing
      p += 2;
      continue;
    }
    if (p[0] == '/' && length > 0 && name[length - 1] == '/') {  // nor doubled slashes
      p++;
      continue;
    }
    name[length++] = *p++;
  }
  name[length] = '\0';
  pthread_mutex_lock(&written_lock);
  bool known = false;
  for (uint32_t i = 0; i < written_count && !known; i++)
    known = std::strcmp(written[i].data(), name.data()) == 0;
  if (!known) {
    written[written_next] = name;
    written_next = (written_next + 1) % max_written;
    if (written_count < max_written) written_count++;
  }
  pthread_mutex_unlock(&written_lock);
}

const char* physfs_reason() { return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()); }

// Makes folder and its parents (mode 0755); true when it exists afterwards.
bool make_folders(const std::string& folder) {
  for (size_t at = 1; at <= folder.size(); at++) {
    if (at < folder.size() && folder[at] != '/') continue;
    std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A stream's PhysicsFS handle, its name (for the messages) and the read
// position the stream's user asked for. Seeks only move that position; the
// handle follows at the next read. Seeking inside a compressed file means
// inflating up to the target (backwards, from the start again), so the
// readers' size query (to the end and back) costs nothing this way.
struct Stream {
  PHYSFS_File* file;
  PHYSFS_sint64 position;
  char name[256];
};

// A file of the archive that cannot be read, or whose data does not inflate.
[[noreturn]] void damaged(const Stream* stream) {
  const char* where = PHYSFS_getRealDir(stream->name);
  LOG_ERROR("Unable to read %s from %s: %s", stream->name, where ? where : "the game archive",
            physfs_reason());
}

ssize_t stream_read(void* cookie, char* buffer, size_t size) {
  auto* stream = static_cast<Stream*>(cookie);
  if (PHYSFS_tell(stream->file) != stream->position &&
      !PHYSFS_seek(stream->file, static_cast<PHYSFS_uint64>(stream->position)))
    damaged(stream);
  PHYSFS_sint64 n = PHYSFS_readBytes(stream->file, buffer, size);
  if (n < 0 || (static_cast<size_t>(n) < size && !PHYSFS_eof(stream->file))) damaged(stream);
  stream->position += n;
  return static_cast<ssize_t>(n);
}

int stream_seek(void* cookie, off64_t* offset, int whence) {
  auto* stream = static_cast<Stream*>(cookie);
  PHYSFS_sint64 base = stream->position;
  if (whence == SEEK_SET) base = 0;
  if (whence == SEEK_END) base = PHYSFS_fileLength(stream->file);
  PHYSFS_sint64 target = base + *offset;
  if (base < 0 || target < 0) {
    errno = EINVAL;
    return -1;
  }
  stream->position = target;
  *offset = target;
  return 0;
}

int stream_close(void* cookie) {
  auto* stream = static_cast<Stream*>(cookie);
  int ok = PHYSFS_close(stream->file);
  mem_free(stream);
  return ok ? 0 : -1;
}

}  // namespace

bool vfs_mount(const char* argv0, const char* source) {
  if (!PHYSFS_isInit() && !PHYSFS_init(argv0)) return false;
  if (!PHYSFS_mount(source, "/", 1)) return false;
  mounted = true;
  return true;
}

void vfs_set_save_dir(const char* folder) {
  if (!save_dir) save_dir = new std::string;
  *save_dir = folder;
  // Mounted in front, so saved files shadow the game's own. A folder that
  // cannot be made now is not mounted: there is nothing in it to read.
  if (make_folders(*save_dir)) PHYSFS_mount(folder, "/", 0);
}

void vfs_unmount() {
  if (PHYSFS_isInit()) PHYSFS_deinit();
  mounted = false;
}

bool vfs_mounted() { return mounted; }

const char* vfs_save_dir() { return save_dir ? save_dir->c_str() : ""; }

const char* vfs_error() { return physfs_reason(); }

bool vfs_path(const char* path, std::string* name) {
  if (!mounted || path[0] == '/' || path[0] == '\0') return false;
  name->clear();
  const char* p = path;
  while (*p) {
    const char* end = std::strchr(p, '/');
    size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    std::string part(p, length);
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      if (!name->empty()) *name += '/';
      *name += part;
    }
    p += length;
    if (*p == '/') p++;
  }
  return !name->empty();
}

FILE* vfs_open(const std::string& name) {
  PHYSFS_File* file = PHYSFS_openRead(name.c_str());
  if (!file) return nullptr;
  auto* stream = static_cast<Stream*>(MEM_CALLOC(1, sizeof(Stream)));
  stream->file = file;
  std::snprintf(stream->name, sizeof stream->name, "%s", name.c_str());
  cookie_io_functions_t functions = {stream_read, nullptr, stream_seek, stream_close};
  FILE* f = fopencookie(stream, "rb", functions);
  if (!f) stream_close(stream);
  return f;
}

bool vfs_exists(const std::string& name) {
  PHYSFS_Stat st;
  return PHYSFS_stat(name.c_str(), &st) && st.filetype != PHYSFS_FILETYPE_DIRECTORY;
}

std::string vfs_write_path(const char* path) {
  if (!save_dir || save_dir->empty() || path[0] == '/') {
    note_written(path);
    return path;
  }
  make_folders(*save_dir);
  std::string target = *save_dir + path;
  note_written(target.c_str());
  return target;
}

bool vfs_wrote(const char* absolute_path) {
  size_t length = std::strlen(absolute_path);
  constexpr size_t suffix = sizeof ".tmp" - 1;
  bool temporary = length > suffix && std::strcmp(absolute_path + length - suffix, ".tmp") == 0;
  bool found = false;
  pthread_mutex_lock(&written_lock);
  for (uint32_t i = 0; i < written_count && !found; i++) {
    const char* name = written[i].data();
    found = std::strcmp(name, absolute_path) == 0 ||
            (temporary && std::strlen(name) == length - suffix &&
             std::strncmp(name, absolute_path, length - suffix) == 0);
  }
  pthread_mutex_unlock(&written_lock);
  return found;
}

}  // namespace tarnix
