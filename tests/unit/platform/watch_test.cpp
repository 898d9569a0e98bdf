// The game folder's watcher: a burst of edits is one change, reported once
// it has settled; files in new folders count; what the runtime wrote, hidden
// files and backups do not.
#include "platform/watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/vfs.hpp"
#include "test_util.hpp"

namespace tarnix {
namespace {

void write(const std::string& path, const char* text) { std::ofstream(path) << text; }

// Polls as a frame loop does until a change is reported; false after a
// generous deadline (a lost event, not a slow machine).
bool wait_for_change() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (watch_changed()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Polls for a while after the settle time: nothing may be reported.
bool quiet() {
  for (int i = 0; i < 60; i++) {
    if (watch_changed()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(WatchTest, ReportsEachSettledBurstOnce) {
  test_util::TempDir dir;
  test_util::ChangeDir in(dir.path());
  std::filesystem::create_directories("mirel_scripts");
  write("mirel_scripts/main.lua", "-- 1");
  ASSERT_EQ(watch_start("."), nullptr);
  EXPECT_FALSE(watch_changed());

  // An editor's save: a temporary file renamed over the script.
  write("mirel_scripts/.main.lua.swp", "-- 2");
  std::filesystem::rename("mirel_scripts/.main.lua.swp", "mirel_scripts/main.lua");
  write("mirel_scripts/main.lua~", "-- 1");
  ASSERT_TRUE(wait_for_change());
  EXPECT_STREQ(watch_change_name(), "mirel_scripts/main.lua");
  EXPECT_TRUE(quiet());

  // A folder made later is watched.
  std::filesystem::create_directories("art/new");
  ASSERT_TRUE(wait_for_change());
  write("art/new/hero.png", "x");
  ASSERT_TRUE(wait_for_change());
  EXPECT_STREQ(watch_change_name(), "art/new/hero.png");

  // What the runtime writes itself (a save through file_replace's
  // temporary, a screenshot), hidden files and backups restart nothing.
  std::string save = vfs_write_path("./save.txt");
  write(save + ".tmp", "1");
  std::filesystem::rename(save + ".tmp", save);
  write(vfs_write_path("shot.png"), "x");
  write(".hidden", "x");
  write("notes~", "x");
  EXPECT_TRUE(quiet());
  EXPECT_TRUE(vfs_wrote((dir.path() / "save.txt").c_str()));
  EXPECT_FALSE(vfs_wrote((dir.path() / "hero.png").c_str()));

  watch_stop();
  EXPECT_FALSE(watch_changed());
}

}  // namespace
}  // namespace tarnix
