/*
 * Tests the file log: level filtering, "LEVEL: message" lines, a 511-character cut, warnings
 * echoed to standard error, a fallback to standard error when the log is closed or failed to open,
 * and fatal errors exiting with status 1 after flushing. The logged helper wraps init and close
 * around a lambda and returns the file, so at level 2 the expected text includes the "Log
 * initialized" and "Log closed" lines. A final test checks how critical section numbers are handed
 * out.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/async_cs.hpp"
#include "test_util.hpp"

using namespace tarnix;

namespace {

// Runs fn with the log writing to a fresh file at level, closes the log and
// returns what the file holds.
template <typename Fn>
std::string logged(uint32_t level, Fn fn) {
  test_util::TempDir dir;
  std::string path = dir.file("test.log");
  EXPECT_TRUE(log_init(path.c_str(), level));
  fn();
  // Whatever log_close writes to standard error is captured and discarded so it does not mix into
  // test output.
  testing::internal::CaptureStderr();
  log_close();
  testing::internal::GetCapturedStderr();
  return test_util::read_file(path);
}

}  // namespace

TEST(Log, LinesCarryTheirLevelName) {
  std::string text = logged(2, [] {
    LOG_INFO("number %d", 42);
    LOG_WARNING("x");
  });
  EXPECT_EQ(text, "INFO: Log initialized\nINFO: number 42\nWARNING: x\nINFO: Log closed\n");
}

TEST(Log, LevelFiltersMessages) {
  std::string text = logged(1, [] {
    LOG_INFO("hidden");
    LOG_WARNING("shown");
  });
  // Level 1 drops INFO lines, including the init and close lines.
  EXPECT_EQ(text, "WARNING: shown\n");
}

TEST(Log, LongMessageIsCutTo511Characters) {
  // A 2000-character message keeps exactly its first 511 characters.
  std::string text = logged(2, [] { LOG_INFO("%s", std::string(2000, 'q').c_str()); });
  std::string expected_line = "INFO: " + std::string(511, 'q') + "\n";
  EXPECT_NE(text.find(expected_line), std::string::npos);
  EXPECT_EQ(text.find(std::string(512, 'q')), std::string::npos);
}

TEST(Log, WarningsAndErrorsAlsoGoToStandardError) {
  std::string echoed;
  std::string text = logged(2, [&] {
    testing::internal::CaptureStderr();
    LOG_INFO("only in the file");
    LOG_WARNING("careful %d", 1);
    echoed = testing::internal::GetCapturedStderr();
  });
  EXPECT_EQ(echoed, "WARNING: careful 1\n");
  EXPECT_EQ(text, "INFO: Log initialized\nINFO: only in the file\nWARNING: careful 1\n"
                  "INFO: Log closed\n");
}

TEST(Log, SetLevelReturnsThePreviousLevel) {
  std::string text = logged(2, [] {
    // Raising the level to error mutes INFO until the returned level is restored.
    uint32_t previous = log_set_level(log_level_error);
    LOG_INFO("muted");
    log_set_level(previous);
    LOG_INFO("heard");
    EXPECT_EQ(previous, 2u);
  });
  EXPECT_EQ(text, "INFO: Log initialized\nINFO: heard\nINFO: Log closed\n");
}

TEST(Log, AfterCloseLinesGoToStandardError) {
  logged(2, [] {});
  testing::internal::CaptureStderr();
  LOG_INFO("after close");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "INFO: after close\n");
}

// Worker threads may still log while the main thread closes the log: each
// line then goes whole either to the file or to standard error.
TEST(Log, CloseWhileAnotherThreadLogs) {
  test_util::TempDir dir;
  std::string path = dir.file("test.log");
  ASSERT_TRUE(log_init(path.c_str(), 2));
  std::atomic<bool> stop{false};
  std::atomic<int> lines{0};
  testing::internal::CaptureStderr();
  // The worker logs until stop is set; the main thread closes the log after 100 lines and waits
  // for 100 more, so lines land on both sides of the close.
  std::thread worker([&] {
    while (!stop) {
      LOG_INFO("line from a worker");
      lines++;
    }
  });
  while (lines < 100) std::this_thread::yield();
  log_close();
  int closed_at = lines;
  while (lines < closed_at + 100) std::this_thread::yield();
  stop = true;
  worker.join();
  std::string after = testing::internal::GetCapturedStderr();
  std::string before = test_util::read_file(path);
  size_t in_file = 0, on_stderr = 0;
  for (size_t at = 0; (at = before.find("INFO: line from a worker\n", at)) != std::string::npos;
       at++)
    in_file++;
  for (size_t at = 0; (at = after.find("INFO: line from a worker\n", at)) != std::string::npos;
       at++)
    on_stderr++;
  // Every counted line appears whole exactly once, either in the file or on standard error.
  EXPECT_EQ(in_file + on_stderr, static_cast<size_t>(lines.load()));
  EXPECT_GE(in_file, 100u);
  EXPECT_GE(on_stderr, 1u);
}

TEST(Log, InitFailsForUncreatableFile) {
  // The folder does not exist, so opening fails, yet later lines still reach standard error.
  EXPECT_FALSE(log_init("/nonexistent-folder/x.log", 2));
  testing::internal::CaptureStderr();
  LOG_WARNING("still reported");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: still reported\n");
}

TEST(LogDeathTest, ErrorIsFatalWithFailureStatusAndFlushesTheLog) {
  test_util::TempDir dir("log-death-test");
  std::string path = dir.file("fatal.log");
  EXPECT_EXIT(
      {
        log_init(path.c_str(), 2);
        LOG_INFO("before");
        LOG_ERROR("bad thing %d", 7);
      },
      ::testing::ExitedWithCode(1), "");
  // The child wrote the file, and its closing line shows that the fatal path closes the log before
  // exiting.
  EXPECT_EQ(test_util::read_file(path),
            "INFO: Log initialized\nINFO: before\nERROR: bad thing 7\nINFO: Log closed\n");
}

TEST(LogDeathTest, ErrorIsEchoedOnStandardError) {
  test_util::TempDir dir("log-death-echo");
  std::string path = dir.file("fatal.log");
  EXPECT_EXIT(
      {
        log_init(path.c_str(), 2);
        LOG_ERROR("bad thing %d", 8);
      },
      ::testing::ExitedWithCode(1), "ERROR: bad thing 8\n");
}

// Numbers 4 to 15 are handed out in order (twelve sections); the next request is fatal with status
// 1, while status 2 marks wrong numbering.
TEST(CriticalSectionDeathTest, HandsOutFromFourAndEndsAfterSixteen) {
  // In a fresh process, so that no earlier log_init has taken a section.
  EXPECT_EXIT(
      {
        _async_init_cs();
        bool ok = async_make_cs() == 4 && async_make_cs() == 5;
        async_enter_cs(5);
        async_leave_cs(5);
        for (uint32_t i = 6; i < 16; i++) ok = ok && async_make_cs() == i;
        if (!ok) std::exit(2);
        async_make_cs();
      },
      ::testing::ExitedWithCode(1), "ERROR: Out of critical sections");
}
