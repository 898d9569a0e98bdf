// The game folder's watcher: one inotify instance, one watch per folder
// (inotify is not recursive), and a settle timer on the monotonic clock, so
// the fixed-step clock of a test run does not change when a burst is over.
#include "platform/watch.hpp"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/darray.hpp"
#include "core/mem.hpp"
#include "core/vfs.hpp"

namespace tarnix {

namespace {

struct Folder {
  int wd;
  char* path;  // relative to the root: "" or "sprites/big/"
};

// IN_ATTRIB: `touch FILE` restarts the game too.
constexpr uint32_t watched_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                    IN_DELETE | IN_ATTRIB | IN_ONLYDIR;

int inotify_fd = -1;
char root[PATH_MAX];  // absolute, ending in '/'
DArray folders;
bool pending = false;
uint64_t last_event_ms = 0;
char pending_name[256];
char change_name[256];

// out = a + b; false when it does not fit (such a path is passed over).
bool join(char* out, size_t size, const char* a, const char* b) {
  int n = std::snprintf(out, size, "%s%s", a, b);
  return n >= 0 && static_cast<size_t>(n) < size;
}

uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

Folder* folder_of(int wd) {
  for (uint32_t i = 0; i < folders.size; i++) {
    Folder* f = darray_get<Folder>(&folders, i);
    if (f->wd == wd) return f;
  }
  return nullptr;
}

// Names that are nobody's asset: hidden files and folders (.git, editors'
// swap files) and backups ending in '~'.
bool ignored_name(const char* name) {
  size_t length = std::strlen(name);
  return name[0] == '.' || (length > 0 && name[length - 1] == '~');
}

// Watches the folder at relative path (ending in '/', or "") and the
// folders below it. A folder that goes away meanwhile is passed over.
void add_tree(const char* path) {
  char absolute[PATH_MAX];
  if (!join(absolute, sizeof absolute, root, path)) return;
  int wd = inotify_add_watch(inotify_fd, absolute, watched_events);
  if (wd < 0) return;
  if (!folder_of(wd)) {
    Folder f = {wd, STRCLONE(path)};
    darray_append(&folders, &f);
  }
  DIR* dir = opendir(absolute);
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    if (ignored_name(entry->d_name)) continue;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      char child[PATH_MAX];
      if (!join(child, sizeof child, absolute, entry->d_name)) continue;
      DIR* probe = opendir(child);
      is_folder = probe != nullptr;
      if (probe) closedir(probe);
    }
    if (!is_folder) continue;
    char name[PATH_MAX], sub[PATH_MAX];
    if (join(name, sizeof name, path, entry->d_name) && join(sub, sizeof sub, name, "/"))
      add_tree(sub);
  }
  closedir(dir);
}

void drop_folder(int wd) {
  for (uint32_t i = 0; i < folders.size; i++) {
    Folder* f = darray_get<Folder>(&folders, i);
    if (f->wd != wd) continue;
    mem_free(f->path);
    darray_remove_fast(&folders, i);
    return;
  }
}

void note_change(const char* name) {
  // The latest name: an editor's burst ends with the file it saved.
  size_t length = std::min(std::strlen(name), sizeof pending_name - 1);
  std::memcpy(pending_name, name, length);
  pending_name[length] = '\0';
  pending = true;
  last_event_ms = now_ms();
}

void handle(const inotify_event* event) {
  if (event->mask & IN_Q_OVERFLOW) {
    note_change("(too many changes to list)");
    return;
  }
  if (event->mask & IN_IGNORED) {  // the folder was removed or moved away
    drop_folder(event->wd);
    return;
  }
  const Folder* folder = folder_of(event->wd);
  if (!folder || event->len == 0 || ignored_name(event->name)) return;
  char relative[PATH_MAX];
  if (!join(relative, sizeof relative, folder->path, event->name)) return;
  if (event->mask & IN_ISDIR) {
    char sub[PATH_MAX];
    if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && join(sub, sizeof sub, relative, "/"))
      add_tree(sub);
  } else {
    char absolute[PATH_MAX];
    if (!join(absolute, sizeof absolute, root, relative) || vfs_wrote(absolute)) return;
  }
  note_change(relative);
}

}  // namespace

const char* watch_start(const char* folder) {
  if (!realpath(folder, root)) return std::strerror(errno);
  size_t length = std::strlen(root);
  if (length + 1 >= sizeof root) return "the folder's path is too long";
  if (length == 0 || root[length - 1] != '/') std::strcpy(root + length, "/");
  inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return std::strerror(errno);
  folders = DARRAY_CREATE(sizeof(Folder), 16);
  pending = false;
  add_tree("");
  if (folders.size == 0) {
    const char* reason = std::strerror(errno);
    watch_stop();
    return reason;
  }
  return nullptr;
}

bool watch_changed() {
  if (inotify_fd < 0) return false;
  alignas(inotify_event) char buffer[16384];
  while (true) {
    ssize_t n = read(inotify_fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      handle(event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (!pending || now_ms() - last_event_ms < watch_settle_ms) return false;
  pending = false;
  std::memcpy(change_name, pending_name, sizeof change_name);
  return true;
}

const char* watch_change_name() { return change_name; }

void watch_stop() {
  if (inotify_fd < 0) return;
  close(inotify_fd);
  inotify_fd = -1;
  for (uint32_t i = 0; i < folders.size; i++) mem_free(darray_get<Folder>(&folders, i)->path);
  darray_free(&folders);
  pending = false;
}

}  // namespace tarnix
