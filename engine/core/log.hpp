// The engine log: leveled printf-style lines written to a file or to the
// standard error stream. LOG_ERROR is fatal and ends the process.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace tarnix {

inline constexpr uint32_t log_level_error = 0;
inline constexpr uint32_t log_level_warning = 1;
inline constexpr uint32_t log_level_info = 2;

// Opens path for writing (nullptr: the standard error stream). False when the
// file cannot be created; the log then keeps writing to standard error.
bool log_init(const char* path, uint32_t level);
void log_close();
void log_send(uint32_t level, const char* format, va_list args);
// ERROR and WARNING lines written to a file are echoed on standard error.
// Sets the level of the open log and returns the previous one.
uint32_t log_set_level(uint32_t level);

void LOG_INFO(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LOG_WARNING(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void LOG_ERROR(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Called by LOG_ERROR after the line is written and before the log closes and
// the process exits; nullptr (the default) for none. A hook that returns lets
// the exit go ahead. The fuzz targets set one that jumps back to the target,
// so a clean fatal error counts as a rejected input rather than a crash.
using LogFatalHook = void (*)();
void log_set_fatal_hook(LogFatalHook hook);

// Called by LOG_ERROR with the formatted message, before the line is written
// and before the fatal hook; nullptr (the default) for none. Text it writes
// into details (size bytes, NUL-terminated; left empty when it has nothing
// to add) follows the message on lines of its own. The script host uses it
// to say which script line was running.
using LogFatalReporter = void (*)(const char* message, char* details, size_t size);
void log_set_fatal_reporter(LogFatalReporter reporter);

}  // namespace tarnix
