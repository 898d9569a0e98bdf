// The HTTP client against a real server on loopback (tests/script/http_server.py,
// started once for the whole program).
#include "async/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "async/async.hpp"
#include "core/log.hpp"
#include "test_util.hpp"

using namespace tarnix;
using namespace std::chrono_literals;

namespace {

struct Response {
  int32_t code;
  std::string body;
  bool has_headers;
  std::string headers;
};

// Filled by the callbacks, which run on the test's (main) thread.
std::vector<Response> responses;

void collect(int32_t code, const char* body, uint32_t body_len, const char* headers,
             uint32_t headers_len) {
  EXPECT_EQ(body[body_len], '\0');
  responses.push_back({code, std::string(body, body_len), headers != nullptr,
                       headers ? std::string(headers, headers_len) : std::string()});
  if (!headers) {
    EXPECT_EQ(headers_len, 0u);
  }
}

FILE* server = nullptr;
int port = 0;

std::string url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(i % 251);
  return s;
}

class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server writes its port into a file and stops when its input closes.
    static test_util::TempDir server_dir;
    std::string port_file = server_dir.file("port");
    server = popen(("python3 " HTTP_TEST_SERVER " > " + port_file).c_str(), "w");
    ASSERT_NE(server, nullptr);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (port == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      port = std::atoi(test_util::read_file(port_file).c_str());
    }
    ASSERT_NE(port, 0);
  }
  static void TearDownTestSuite() {
    pclose(server);  // closing its input stops it
    server = nullptr;
  }
  void SetUp() override {
    responses.clear();
    _async_init();
    log_init(log_path.c_str(), log_level_info);
  }
  void TearDown() override {
    _http_check_close();
    if (!log_closed) log_close();
    _async_close();
  }
  // Runs the scheduler, as the event pump does, until n responses have come
  // (or ten seconds have passed).
  void pump_until(size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (responses.size() < n && std::chrono::steady_clock::now() < deadline) {
      async_process_schedule();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(responses.size(), n);
  }
  // Closes the client and the log (which writes its lines out) and returns
  // the log's text.
  std::string close_log() {
    _http_check_close();
    log_close();
    log_closed = true;
    return test_util::read_file(log_path);
  }

  test_util::TempDir dir;
  std::string log_path = dir.file("http.log");
  bool log_closed = false;
};

TEST_F(HttpTest, LargeBodyInChunksArrivesWhole) {
  http_get(url("/bytes/100000").c_str(), false, collect);
  pump_until(1);
  EXPECT_EQ(responses[0].code, 200);
  EXPECT_TRUE(responses[0].body == pattern(100000));
  std::string log = close_log();
  EXPECT_NE(log.find("INFO: http initialized - libcurl/"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO: http closed\n"), std::string::npos) << log;
}

// Large bodies take the transfer buffer's block instead of a copy; the next
// transfers get a buffer of their own.
TEST_F(HttpTest, LargeBodiesOneAfterAnother) {
  http_get(url("/bytes/3000000").c_str(), false, collect);
  http_get(url("/bytes/10").c_str(), false, collect);
  http_get(url("/bytes/2000000").c_str(), true, collect);
  pump_until(3);
  EXPECT_TRUE(responses[0].body == pattern(3000000));
  EXPECT_EQ(responses[1].body, pattern(10));
  EXPECT_TRUE(responses[2].body == pattern(2000000));
  EXPECT_NE(responses[2].headers.find("Content-Length: 2000000\r\n"), std::string::npos);
}

TEST_F(HttpTest, LongPostAndPutArriveByteForByte) {
  std::string text(200000, 'x');
  for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>('a' + i % 26);
  std::string bytes = pattern(70000);
  http_post(url("/echo").c_str(), false, text.c_str(), nullptr, collect);
  http_put(url("/echo").c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()), false,
           collect);
  pump_until(2);
  EXPECT_TRUE(responses[0].body == "POST /echo\n-\n" + text);
  EXPECT_TRUE(responses[1].body == "PUT /echo\n-\n" + bytes);
}

TEST_F(HttpTest, EmptyResponseAfterNonEmptyHasLengthZero) {
  http_get(url("/bytes/5000").c_str(), false, collect);
  http_get(url("/empty").c_str(), false, collect);
  pump_until(2);
  EXPECT_EQ(responses[0].body.size(), 5000u);
  EXPECT_EQ(responses[1].code, 200);
  EXPECT_EQ(responses[1].body, "");
}

// Nothing of one request's method or header lines carries over to the next.
TEST_F(HttpTest, MethodsAndContentTypeDoNotCarryOver) {
  http_delete(url("/echo/1").c_str(), false, collect);
  http_get(url("/echo/2").c_str(), false, collect);
  http_post(url("/echo/3").c_str(), false, "a=1", "application/x-www-form-urlencoded", collect);
  http_get(url("/echo/4").c_str(), false, collect);
  http_post(url("/echo/5").c_str(), false, "b", nullptr, collect);
  http_put(url("/echo/6").c_str(), "c", 1, false, collect);
  pump_until(6);
  EXPECT_EQ(responses[0].body, "DELETE /echo/1\n-\n");
  EXPECT_EQ(responses[1].body, "GET /echo/2\n-\n");
  EXPECT_EQ(responses[2].body, "POST /echo/3\napplication/x-www-form-urlencoded\na=1");
  EXPECT_EQ(responses[3].body, "GET /echo/4\n-\n");
  EXPECT_EQ(responses[4].body, "POST /echo/5\n-\nb");
  EXPECT_EQ(responses[5].body, "PUT /echo/6\n-\nc");
}

TEST_F(HttpTest, HeadersOnlyWhenAskedAndNeverInTheBody) {
  http_get(url("/binary").c_str(), false, collect);
  http_get(url("/binary").c_str(), true, collect);
  pump_until(2);
  EXPECT_FALSE(responses[0].has_headers);
  ASSERT_TRUE(responses[1].has_headers);
  EXPECT_EQ(responses[1].headers.rfind("HTTP/1.1 200", 0), 0u) << responses[1].headers;
  EXPECT_NE(responses[1].headers.find("Content-Length: 9\r\n"), std::string::npos);
  EXPECT_EQ(responses[1].body, std::string("a\0b\0\xff\0end", 9));
  EXPECT_EQ(responses[0].body, responses[1].body);
}

// An error status is an answer; a redirect is not followed.
TEST_F(HttpTest, ErrorStatusAndRedirectAreDeliveredAsTheyAre) {
  http_get(url("/nowhere").c_str(), false, collect);
  http_get(url("/redirect").c_str(), true, collect);
  pump_until(2);
  EXPECT_EQ(responses[0].code, 404);
  EXPECT_EQ(responses[0].body, "not found: /nowhere");
  EXPECT_EQ(responses[1].code, 302);
  EXPECT_NE(responses[1].headers.find("Location: /empty\r\n"), std::string::npos);
  std::string log = close_log();
  EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
}

// Transfers that cannot complete reach their callbacks with -1 and a warning
// naming the URL.
TEST_F(HttpTest, FailedTransfersGiveMinusOneAndAWarning) {
  struct Case {
    HttpMethod method;
    std::string url;
    const char* content_type;
    std::string warning;
  };
  std::string long_type(114, 't');
  std::string longest_type(113, 't');
  const Case cases[] = {
      {HttpMethod::get, "http://127.0.0.1:1/x", nullptr,
       "WARNING: http get request to http://127.0.0.1:1/x did not complete: "},
      {HttpMethod::del, "ftp://127.0.0.1/x", nullptr,
       "WARNING: http delete request to ftp://127.0.0.1/x did not complete: "},
      {HttpMethod::put, "file:///etc/hostname", nullptr,
       "WARNING: http put request to file:///etc/hostname did not complete: "},
      {HttpMethod::post, url("/echo"), long_type.c_str(),
       "WARNING: http post request to " + url("/echo") +
           " did not complete: content type longer than 113 characters"},
  };
  for (const Case& c : cases)
    http_request_ex(
        c.method, c.url.c_str(), "body", 4, c.content_type, false,
        [](void*, int32_t code, const char* body, uint32_t len, const char* h, uint32_t hl) {
          collect(code, body, len, h, hl);
        },
        nullptr);
  http_post(url("/echo").c_str(), false, "", longest_type.c_str(), collect);
  pump_until(5);
  std::string text = close_log();
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(responses[i].code, -1) << cases[i].url;
    EXPECT_NE(text.find(cases[i].warning), std::string::npos) << cases[i].warning << "\n" << text;
  }
  EXPECT_EQ(responses[4].code, 200);
  EXPECT_EQ(responses[4].body, "POST /echo\n" + longest_type + "\n");
}

TEST_F(HttpTest, QueuedRequestsEachGetTheirOwnResponseInOrder) {
  uint32_t ids[10];
  for (int i = 0; i < 10; i++) {
    std::string body = "request " + std::to_string(i);
    ids[i] = http_post(url("/echo/" + std::to_string(i)).c_str(), false, body.c_str(),
                       i % 2 ? "text/plain" : nullptr, collect);
    body.assign(body.size(), '#');  // the caller's buffer is its own again
  }
  for (int i = 1; i < 10; i++) EXPECT_GT(ids[i], ids[i - 1]);
  pump_until(10);
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(responses[i].body, "POST /echo/" + std::to_string(i) + "\n" +
                                     (i % 2 ? "text/plain" : "-") + "\nrequest " +
                                     std::to_string(i));
}

// Closing aborts a transfer the server never answers and drops the queued
// ones; no callback runs, nothing is left allocated (the leak check).
TEST_F(HttpTest, CloseAbortsAHangingTransferAndDropsQueuedOnes) {
  uint32_t hang = http_get(url("/hang").c_str(), false, collect);
  http_get(url("/bytes/10").c_str(), false, collect);
  std::this_thread::sleep_for(100ms);  // the first transfer is waiting for its answer
  EXPECT_FALSE(async_is_finished(hang));
  _http_check_close();
  EXPECT_TRUE(async_is_finished(hang));
  for (int i = 0; i < 5; i++) async_process_schedule();
  EXPECT_TRUE(responses.empty());
  // A later request starts the client again.
  http_get(url("/bytes/3").c_str(), false, collect);
  pump_until(1);
  EXPECT_EQ(responses[0].body, pattern(3));
  std::string text = close_log();
  EXPECT_NE(text.find("INFO: http closed\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
}

TEST_F(HttpTest, CloseWithoutRequestsDoesNothing) {
  std::string log = close_log();
  EXPECT_EQ(log.find("http"), std::string::npos) << log;
}

}  // namespace
