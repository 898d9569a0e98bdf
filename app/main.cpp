// Process entry: handles the command line's own options, brings up the
// services that outlive the script, runs the launcher, then shuts the
// services down and reports memory usage. The exit status is 1 when the
// game's entry script failed.
#include "async/async.hpp"
#include "async/http.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "core/vfs.hpp"
#include "launcher.hpp"
#include "platform/replay.hpp"

namespace tarnix {
namespace {

void report_memory() {
  MemStats stats;
  mem_stats(&stats);
  LOG_INFO("Memory usage stats:");
  LOG_INFO(" Total allocations: %u", stats.n_allocations);
  LOG_INFO(" Peak dynamic memory usage: %zuB", static_cast<size_t>(stats.peak_bytes_allocated));
  if (stats.bytes_allocated != 0) {
    LOG_INFO(" Bytes still allocted: %zu", static_cast<size_t>(stats.bytes_allocated));
    LOG_INFO(" Dumping allocations info to memory.txt");
    mem_dump("memory.txt");
  }
}

}  // namespace
}  // namespace tarnix

int main(int argc, char** argv) {
  using namespace tarnix;
  int status;
  if (!tarnix_launch(argc, argv, &status)) return status;
  _async_init();
  // Into the save folder of a game that has one.
  log_init(vfs_write_path("tarnix.log").c_str(), log_level_info);
  int result = tarnix_main(argc, argv);
  replay_close();
  log_close();
  _http_check_close();
  _async_close();
  report_memory();
  vfs_unmount();
  return result;
}
