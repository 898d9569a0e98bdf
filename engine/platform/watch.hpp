// The game folder's watcher (tarnix --watch): inotify on the folder and every
// folder below it, read without blocking once per frame. Editors save in
// bursts (a temporary file written, renamed over the old one, a backup
// removed), so a change is reported once the folder has been quiet for
// watch_settle_ms of real time.
#pragma once

#include <cstdint>

namespace tarnix {

inline constexpr uint32_t watch_settle_ms = 100;

// Starts watching folder and its subfolders (new ones are added as they
// appear). Returns nullptr, or the reason it could not.
const char* watch_start(const char* folder);
// Reads what happened since the last call, without waiting. True once per
// burst of changes, when the last one is watch_settle_ms old. Files the
// runtime wrote itself (vfs_wrote), hidden files and editors' backups
// ("NAME~") are left out.
bool watch_changed();
// The folder-relative path of the last file of the latest reported burst.
const char* watch_change_name();
void watch_stop();

}  // namespace tarnix
