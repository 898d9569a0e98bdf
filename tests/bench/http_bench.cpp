// HTTP requests on loopback against the tests' server (tests/script/http_server.py):
// 1 KiB GETs one after another on the one easy handle (its connection is
// reused), the main thread running the scheduler as the event pump does but
// without frame pacing. Reported as requests per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "async/async.hpp"
#include "async/http.hpp"

using namespace tarnix;
using namespace std::chrono_literals;

namespace {

int delivered = 0;
size_t bytes = 0;

void count(int32_t code, const char*, uint32_t body_len, const char*, uint32_t) {
  if (code == 200) bytes += body_len;
  delivered++;
}

// The server, started once; it stops when its input closes at exit.
std::string server_url(const char* path) {
  static int port = 0;
  if (port == 0) {
    static char port_file[] = "/tmp/tarnix-http-bench-XXXXXX";
    int fd = mkstemp(port_file);
    if (fd >= 0) close(fd);
    static FILE* server =
        popen(("python3 " HTTP_TEST_SERVER " > " + std::string(port_file)).c_str(), "w");
    for (int i = 0; i < 2000 && port == 0 && server; i++) {
      std::this_thread::sleep_for(10ms);
      if (FILE* f = std::fopen(port_file, "r")) {
        if (std::fscanf(f, "%d", &port) != 1) port = 0;
        std::fclose(f);
      }
    }
    std::remove(port_file);
  }
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

void pump_until(int n) {
  while (delivered < n) async_process_schedule();
}

// Each GET starts when the previous one's callback has run.
void BM_HttpSequentialGets(benchmark::State& state) {
  std::string url = server_url("/bytes/1024");
  _async_init();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    delivered = 0;
    bytes = 0;
    for (int i = 0; i < n; i++) {
      http_get(url.c_str(), false, count);
      pump_until(i + 1);
    }
    if (bytes != 1024u * n) state.SkipWithError("a request failed");
  }
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  _http_check_close();
  _async_close();
}
BENCHMARK(BM_HttpSequentialGets)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// All GETs started at once: they queue and run one after another.
void BM_HttpQueuedGets(benchmark::State& state) {
  std::string url = server_url("/bytes/1024");
  _async_init();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    delivered = 0;
    bytes = 0;
    for (int i = 0; i < n; i++) http_get(url.c_str(), false, count);
    pump_until(n);
    if (bytes != 1024u * n) state.SkipWithError("a request failed");
  }
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  _http_check_close();
  _async_close();
}
BENCHMARK(BM_HttpQueuedGets)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
