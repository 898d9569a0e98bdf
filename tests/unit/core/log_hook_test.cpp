/*
 * Tests the fatal hook and reporter used by LOG_ERROR. The hook runs after the message reaches
 * standard error and before the exit: one that longjmps lets the test continue, while one that
 * returns lets the process exit with status 1. The reporter fills a buffer that is printed after
 * the message.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>

#include "core/log.hpp"

using namespace tarnix;

namespace {

// back is shared between the test's setjmp and the hook's longjmp.
std::jmp_buf back;
int hook_calls = 0;

void jump_back() {
  hook_calls++;
  std::longjmp(back, 1);
}

void count_only() { hook_calls++; }

}  // namespace

TEST(LogFatalHook, RunsBeforeTheExitAndMayJumpBack) {
  hook_calls = 0;
  log_set_fatal_hook(jump_back);
  testing::internal::CaptureStderr();
  // setjmp returns 0 at first, so LOG_ERROR runs; the hook's longjmp then returns 1 here, skipping
  // the exit.
  if (setjmp(back) == 0) LOG_ERROR("rejected %d", 7);
  std::string err = testing::internal::GetCapturedStderr();
  // Clears the hook so that later fatal errors in this process exit normally.
  log_set_fatal_hook(nullptr);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_NE(err.find("ERROR: rejected 7"), std::string::npos) << err;
}

TEST(LogFatalHookDeathTest, AHookThatReturnsLetsTheProcessExit) {
  EXPECT_EXIT(
      {
        log_set_fatal_hook(count_only);
        LOG_ERROR("fatal");
      },
      testing::ExitedWithCode(1), "ERROR: fatal");
}

TEST(LogFatalReporterDeathTest, ItsDetailsFollowTheMessage) {
  EXPECT_EXIT(
      {
        log_set_fatal_reporter([](const char* message, char* details, size_t size) {
          std::snprintf(details, size, "details of <%s>", message);
        });
        LOG_ERROR("fatal %d", 3);
      },
      testing::ExitedWithCode(1), "ERROR: fatal 3\ndetails of <fatal 3>\n");
}
