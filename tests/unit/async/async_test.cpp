#include "async/async.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "platform/input.hpp"
#include "test_util.hpp"

using namespace tarnix;
using namespace std::chrono_literals;

namespace {

// Waits until pred() holds, for at most five seconds.
template <typename Pred>
bool wait_for(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A gate that tasks block on until the test opens it.
struct Gate {
  std::atomic<bool> open{false};
  static void wait(void* arg) {
    auto* g = static_cast<Gate*>(arg);
    while (!g->open) std::this_thread::sleep_for(1ms);
  }
};

// Records the order in which tasks ran and whether two ever overlapped.
struct Recorder {
  std::mutex m;
  std::vector<intptr_t> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::string> names;
};
Recorder* recorder;

void record_task(void* arg) {
  if (recorder->running.fetch_add(1) != 0) recorder->overlapped = true;
  std::this_thread::sleep_for(2ms);
  {
    std::lock_guard<std::mutex> lock(recorder->m);
    recorder->order.push_back(reinterpret_cast<intptr_t>(arg));
    recorder->names.push_back(_async_thread_name());
  }
  recorder->running.fetch_sub(1);
}

class AsyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _async_init();
    recorder = &rec;
  }
  void TearDown() override { _async_close(); }
  Recorder rec;
};

void* as_arg(intptr_t i) { return reinterpret_cast<void*>(i); }

}  // namespace

TEST_F(AsyncTest, IdsIncreaseAcrossAllKindsAndReportCompletion) {
  EXPECT_TRUE(async_is_finished(0));
  uint32_t a = async_run_io(record_task, as_arg(1));
  uint32_t b = async_run(record_task, as_arg(2));
  uint32_t c = async_schedule(record_task, 0, as_arg(3));
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  EXPECT_FALSE(async_is_finished(c + 100)) << "an id never handed out";
  EXPECT_TRUE(wait_for([&] { return async_is_finished(a) && async_is_finished(b); }));
  EXPECT_FALSE(async_is_finished(c)) << "scheduled tasks run only in async_process_schedule";
  EXPECT_TRUE(wait_for([&] {
    async_process_schedule();
    return async_is_finished(c);
  }));
  EXPECT_TRUE(async_is_finished(0));
}

TEST_F(AsyncTest, QueueRunsInOrderOneAtATimeOnItsWorker) {
  for (intptr_t i = 0; i < 5; i++) async_run_io(record_task, as_arg(i));
  uint32_t last = async_run_io(record_task, as_arg(5));
  ASSERT_TRUE(wait_for([&] { return async_is_finished(last); }));
  EXPECT_EQ(rec.order, (std::vector<intptr_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(rec.overlapped);
  for (const std::string& name : rec.names) EXPECT_EQ(name, "io");
  EXPECT_STREQ(_async_thread_name(), "main");
}

TEST_F(AsyncTest, TwoQueuesRunConcurrently) {
  // The io task can only finish once the general worker has run the other.
  static std::atomic<bool> seen;
  seen = false;
  uint32_t io = async_run_io(
      [](void*) {
        wait_for([] { return seen.load(); });
        recorder->names.push_back(_async_thread_name());
      },
      nullptr);
  async_run([](void*) { seen = true; }, nullptr);
  ASSERT_TRUE(wait_for([&] { return async_is_finished(io); }));
  EXPECT_EQ(rec.names, std::vector<std::string>{"io"});
  EXPECT_TRUE(seen);
}

TEST_F(AsyncTest, RecordPoolGrowsWhileTasksAreQueued) {
  Gate gate;
  async_run_io(Gate::wait, &gate);
  uint32_t last = 0;
  for (intptr_t i = 0; i < 300; i++) last = async_run_io(record_task, as_arg(i));
  gate.open = true;
  ASSERT_TRUE(wait_for([&] { return async_is_finished(last); }));
  std::vector<intptr_t> expected(300);
  for (intptr_t i = 0; i < 300; i++) expected[i] = i;
  EXPECT_EQ(rec.order, expected);
}

TEST_F(AsyncTest, TasksSubmitAndScheduleMoreWork) {
  // A task hands its result back to the main thread through the scheduler.
  static uint32_t scheduled_id;
  scheduled_id = 0;
  uint32_t outer = async_run(
      [](void*) { scheduled_id = async_schedule(record_task, 0, as_arg(42)); }, nullptr);
  ASSERT_TRUE(wait_for([&] { return async_is_finished(outer); }));
  ASSERT_NE(scheduled_id, 0u);
  EXPECT_TRUE(rec.order.empty());
  async_process_schedule();
  EXPECT_EQ(rec.order, std::vector<intptr_t>{42});
  EXPECT_EQ(rec.names, std::vector<std::string>{"main"});
}

TEST_F(AsyncTest, ScheduleRunsDueTasksInTheNextProcessCall) {
  async_schedule(record_task, 0, as_arg(1));
  EXPECT_TRUE(rec.order.empty()) << "never inside async_schedule";
  // Two tasks due at the same millisecond run in one call, earliest first.
  uint32_t now = time_ms_current();
  while (time_ms_current() == now) {
  }
  async_schedule(record_task, 30, as_arg(3));
  async_schedule(record_task, 0, as_arg(2));
  async_schedule(record_task, 0, as_arg(2));
  async_process_schedule();
  EXPECT_EQ(rec.order, (std::vector<intptr_t>{1, 2, 2}));
  std::this_thread::sleep_for(40ms);
  async_process_schedule();
  EXPECT_EQ(rec.order, (std::vector<intptr_t>{1, 2, 2, 3}));
}

// Due times live on a 64-bit clock: a delay that crosses 2^31 ms (where a
// signed 32-bit due time turns negative) or the 32-bit wrap of the platform
// clock runs neither early nor never, and equal due times keep their order.
TEST_F(AsyncTest, DueTimesSurviveTheClockWraps) {
  static uint32_t fake_now;
  _async_set_clock([] { return fake_now; });
  struct Step {
    uint32_t now;
    std::vector<intptr_t> ran;  // all tasks run so far
  };
  struct Case {
    const char* name;
    uint32_t start;
    std::vector<Step> steps;
  } cases[] = {
      {"across 2^31", 0x7FFFFFF0u, {{0x7FFFFFF5u, {}}, {0x80000003u, {1}}, {0x80000004u, {1, 2, 3}}}},
      {"across 2^32", 0xFFFFFFF0u, {{0xFFFFFFF5u, {}}, {3u, {1}}, {4u, {1, 2, 3}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.order.clear();
    fake_now = c.start;
    async_process_schedule();  // the scheduler reads the clock every frame
    async_schedule(record_task, 0x14, as_arg(2));
    async_schedule(record_task, 0x13, as_arg(1));
    async_schedule(record_task, 0x14, as_arg(3));
    for (const Step& step : c.steps) {
      fake_now = step.now;
      async_process_schedule();
      EXPECT_EQ(rec.order, step.ran) << "at " << step.now;
    }
  }
  _async_set_clock(nullptr);
}

// In a fresh process: the first id is 1, the general worker is never created
// when only io work is submitted, and closing with queued work runs the
// running task to its end, drops the rest and warns.
TEST(AsyncDeathTest, CloseWithQueuedTasks) {
  test_util::TempDir dir("async-close-death-test");
  std::string log_path = dir.file("async.log");
  EXPECT_EXIT(
      {
        _async_init();
        log_init(log_path.c_str(), 2);
        static Gate gate;
        static std::atomic<int> ran{0};
        static std::atomic<bool> started{false};
        uint32_t first = async_run_io(
            [](void* g) {
              started = true;
              Gate::wait(g);
              ran++;
            },
            &gate);
        for (int i = 0; i < 3; i++) async_run_io([](void*) { ran += 10; }, nullptr);
        async_schedule([](void*) {}, 100000, nullptr);
        wait_for([] { return started.load(); });  // the first task is running
        std::thread opener([] {
          std::this_thread::sleep_for(100ms);
          gate.open = true;
        });
        _async_close();
        opener.join();
        log_close();
        std::exit(first == 1 && ran == 1 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  std::string log = test_util::read_file(log_path);
  EXPECT_NE(log.find("INFO: Created thread io\n"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO: Thread io starting work\n\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("async 0"), std::string::npos) << "no general worker without async_run";
  EXPECT_NE(log.find("INFO: Stopping worker threads...\n"
                     "INFO: Thread io exiting\n"
                     "WARNING: Dropped 3 queued tasks of thread io\n"
                     "WARNING: Closing scheduler with unfinished tasks! 1 scheduled task dropped\n"
                     "WARNING: Closing task state tracker with unfinished tasks!\n"),
            std::string::npos)
      << log;
}
