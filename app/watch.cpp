// tarnix --watch: the game runs under a watcher of its folder and restarts in
// the same window whenever a file changes. Between two runs the Lua state is
// closed and every service is released, as at the end of a game; a script
// error shows the error screen until the next change.
#include "watch.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "async/http.hpp"
#include "content/error_screen.hpp"
#include "content/overlay.hpp"
#include "content/sprsheet.hpp"
#include "core/darray.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "fx/mfx.hpp"
#include "fx/particles.hpp"
#include "gui/gui.hpp"
#include "platform/input.hpp"
#include "platform/sound.hpp"
#include "platform/video.hpp"
#include "platform/watch.hpp"
#include "zelto.hpp"

namespace tarnix {

namespace {

uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// When the latest restart began (0: the first frame since was logged).
uint64_t restart_started_ms = 0;

// Polled after every frame of a run; the first poll after a restart is the
// end of the new run's first frame, which the log times.
bool changed() {
  if (restart_started_ms != 0) {
    MemStats stats;
    mem_stats(&stats);
    LOG_INFO("Restarted in %u ms (%zu bytes of tracked memory)",
             static_cast<unsigned>(now_ms() - restart_started_ms),
             static_cast<size_t>(stats.bytes_allocated));
    restart_started_ms = 0;
  }
  return watch_changed();
}

// Releases what the run left in every service, as if the game had closed
// each one itself; the window stays. Requests in flight are dropped, so no
// callback of the closed Lua state runs. The "still unfreed" warnings of a
// game that leaves the closing to the runtime are muted: the restart is
// what frees them.
void release_services() {
  uint32_t level = log_set_level(log_level_error);
  _http_check_close();
  mfx_close();
  particles_close();
  sprsheet_close();
  gui_close();
  if (sound_is_open()) sound_close();
  video_close_ex(true);
  log_set_level(level);
}

// After a failed run: the error screen until a file changes (true) or the
// player quits (false). Without the screen (TARNIX_ERROR_SCREEN=0, no
// display) the runtime waits for the change the same way, the window's
// close request or SIGTERM still ending it.
bool wait_for_fix() {
  const char* message;
  const char* traceback;
  zelto_failure(&message, &traceback);
  LOG_WARNING("Script error (the game restarts when a file changes):\n%s%s%s", message,
              *traceback ? "\n" : "", traceback);
  // The screen turns the debug overlay off; the restarted game gets it back.
  bool overlay = overlay_is_on();
  ErrorScreenEnd end = error_screen_show_ex(message, traceback, watch_changed);
  overlay_set(overlay);
  switch (end) {
    case ErrorScreenEnd::until: return true;
    case ErrorScreenEnd::closed: return false;
    case ErrorScreenEnd::not_shown: break;
  }
  while (!watch_changed()) {
    if (!system_update()) return false;
    usleep(5000);  // the fixed-step clock's pump never waits
  }
  return true;
}

}  // namespace

int tarnix_watch(int argc, char** argv) {
  if (const char* reason = watch_start(".")) {
    std::fprintf(stderr, "tarnix: cannot watch the game folder: %s\n", reason);
    return 1;
  }
  DArray kept = DARRAY_CREATE(1, 256);
  int status = 0;
  while (true) {
    zelto_init();
    zelto_params(argc, argv);
    WatchedEnd end = zelto_run_watched("mirel_scripts/main.lua", changed, &kept);
    zelto_close();
    if (end == WatchedEnd::ended) break;
    restart_started_ms = now_ms();
    release_services();
    if (end == WatchedEnd::failed) {
      bool fixed = wait_for_fix();
      restart_started_ms = now_ms();
      release_services();
      if (!fixed) {
        status = 1;
        break;
      }
    }
    LOG_INFO("%s changed: restarting", watch_change_name());
  }
  // A window kept from a restart that the last run did not take.
  if (!video_is_open()) video_close();
  darray_free(&kept);
  watch_stop();
  return status;
}

}  // namespace tarnix
