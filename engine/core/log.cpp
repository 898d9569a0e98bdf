// Log lines are formatted outside the lock and written whole inside it, so
// lines from different threads never interleave. The stream is read and
// replaced under the same lock: worker threads may still log while the main
// thread closes the log.
#include "core/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/async_cs.hpp"

namespace tarnix {

namespace {

FILE* log_file = nullptr;  // nullptr: no stream yet, lines go to standard error
std::atomic<uint32_t> log_level{2};
int32_t log_cs = -1;       // no section before the first successful log_init
LogFatalHook fatal_hook = nullptr;
LogFatalReporter fatal_reporter = nullptr;

constexpr size_t message_capacity = 512;

const char* level_name(uint32_t level) {
  switch (level) {
    case 0: return "ERROR";
    case 1: return "WARNING";
    case 2: return "INFO";
    default: return "???";
  }
}

// Writes one whole entry, under the section while there is one: the message
// and, when there are any, the details on the lines after it.
void write_line(uint32_t level, const char* message, const char* details = "") {
  const char* separator = *details ? "\n" : "";
  if (log_cs >= 0) async_enter_cs(static_cast<uint32_t>(log_cs));
  FILE* out = log_file ? log_file : stderr;
  std::fprintf(out, "%s: %s%s%s\n", level_name(level), message, separator, details);
  // Errors and warnings also reach the terminal, so a game that stops is
  // explained where it was started, not only in the log file.
  if (level <= log_level_warning && out != stderr)
    std::fprintf(stderr, "%s: %s%s%s\n", level_name(level), message, separator, details);
  if (log_cs >= 0) async_leave_cs(static_cast<uint32_t>(log_cs));
}

void send(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void send(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_send(level, format, args);
  va_end(args);
}

}  // namespace

bool log_init(const char* path, uint32_t level) {
  if (log_file && log_file != stderr) std::fclose(log_file);
  if (path) {
    FILE* f = std::fopen(path, "w");
    if (!f) {
      log_file = nullptr;
      return false;
    }
    log_file = f;
  } else {
    log_file = stderr;
  }
  log_level = level;
  // A reopened log keeps its section instead of using up another one.
  if (log_cs < 0) log_cs = static_cast<int32_t>(async_make_cs());
  send(log_level_info, "Log initialized");
  return true;
}

void log_close() {
  send(log_level_info, "Log closed");
  if (log_cs >= 0) async_enter_cs(static_cast<uint32_t>(log_cs));
  if (log_file && log_file != stderr) std::fclose(log_file);
  log_file = stderr;
  if (log_cs >= 0) async_leave_cs(static_cast<uint32_t>(log_cs));
}

uint32_t log_set_level(uint32_t level) {
  uint32_t previous = log_level;
  log_level = level;
  return previous;
}

void log_send(uint32_t level, const char* format, va_list args) {
  if (level > log_level) return;
  char message[message_capacity];
  std::vsnprintf(message, sizeof message, format, args);
  write_line(level, message);
}

void log_set_fatal_hook(LogFatalHook hook) { fatal_hook = hook; }

void log_set_fatal_reporter(LogFatalReporter reporter) { fatal_reporter = reporter; }

void LOG_INFO(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_send(log_level_info, format, args);
  va_end(args);
}

void LOG_WARNING(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_send(log_level_warning, format, args);
  va_end(args);
}

void LOG_ERROR(const char* format, ...) {
  // The message keeps the usual capacity; what the reporter adds (a script
  // traceback) gets room of its own.
  char message[message_capacity];
  char details[8192] = "";
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (fatal_reporter) fatal_reporter(message, details, sizeof details);
  write_line(log_level_error, message, details);
  if (fatal_hook) fatal_hook();
  log_close();
  // A fatal error is a failure, so the status says so.
  std::exit(1);
}

}  // namespace tarnix
