// Background work: a general worker thread ("async 0") and an "io" worker,
// created on first use and each running its tasks in submission order, and a
// scheduler whose due tasks run on the main thread inside the event pump.
// Every submission gets a task id that any thread can ask about.
#pragma once

#include <cstdint>

namespace tarnix {

using TaskFn = void (*)(void* arg);

// Starts the service: first the critical sections, then the task state.
// Call once, before anything else in the engine.
void _async_init();
// Stops and joins the workers (queued tasks are dropped) and frees everything.
void _async_close();

uint32_t async_run(TaskFn fn, void* arg);
uint32_t async_run_io(TaskFn fn, void* arg);
// Runs callback(user_data) from async_process_schedule once delay_ms have
// passed on the time_ms_current clock.
uint32_t async_schedule(TaskFn callback, uint32_t delay_ms, void* user_data);
// Runs every scheduled task that is due; the event pump calls it each frame.
void async_process_schedule();
// True once the task's function has returned.
bool async_is_finished(uint32_t id);
// The calling worker's name, or "main" for any other thread.
const char* _async_thread_name();
// Replaces the scheduler's millisecond clock (nullptr: time_ms_current), so
// tests can move time; the scheduler extends it past its 32-bit wrap. Call
// while nothing is scheduled.
void _async_set_clock(uint32_t (*clock)());

}  // namespace tarnix
