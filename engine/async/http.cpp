// HTTP requests: one libcurl easy handle on the io worker, reset before every
// transfer and kept between them (so its connections are reused).
//
// Requests live in one list in start order, guarded by the section
// shr_data_cs. The main thread appends a request and submits its transfer to
// the io worker; the worker transfers into its own growing buffers, copies
// the response into the request (under the section) and schedules one
// delivery. Transfers finish in start order, so a delivery hands the oldest
// request to its callback. The transfer buffers come from the system
// allocator; the requests and their copies from the tracked one.
#include "async/http.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "async/async.hpp"
#include "core/async_cs.hpp"
#include "core/list.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"

namespace tarnix {

namespace {

// A growing byte buffer; `end` is just past the bytes held.
struct MemBuf {
  char* data;
  char* end;
  size_t capacity;
};

// A response buffer of the io worker: it refuses to grow past `limit`
// bytes, and notes that it did.
struct ResponseBuf {
  MemBuf buf;
  size_t limit;
  bool over_limit;
};

// The upload source of a POST or PUT.
struct ReadBuf {
  const char* start;
  const char* position;
  size_t size;
};

struct Request {
  ListHead node;
  HttpMethod method;
  bool get_header;
  bool done;  // the response below is complete (set by the worker)
  char* url;
  char* data;  // body of a POST or PUT, size bytes
  uint32_t size;
  char* content_type;
  HttpCallback callback;
  HttpCallbackEx callback_ex;
  void* user;
  uint32_t max_body;  // the limits in force when the request was started
  uint32_t timeout_ms;
  int32_t code;
  MemBuf header;  // exact-size copies, each followed by a NUL byte
  MemBuf body;
};

constexpr const char* method_names[] = {"get", "post", "put", "delete"};
constexpr size_t initial_header_capacity = 1024;
constexpr size_t initial_data_capacity = 2048;
// Responses from this size on hand their io block over instead of a copy.
constexpr size_t handover_size = 1 << 20;
// "Content-Type: " and the value fit in this, with the NUL.
constexpr size_t content_type_line_size = 128;
constexpr size_t content_type_max = content_type_line_size - sizeof "Content-Type: ";
constexpr long connect_timeout_s = 10;
// A transfer slower than 1 byte/s for this long is abandoned.
constexpr long low_speed_time_s = 30;
constexpr uint32_t no_cs = 0xFFFFFFFF;

// Main thread.
bool http_initialized = false;
uint32_t http_max_body = http_default_max_body;
uint32_t http_timeout_ms = http_default_timeout_ms;
// Taken once, kept across restarts.
uint32_t shr_data_cs = no_cs;

// Guarded by shr_data_cs: every request not yet delivered, oldest first.
ListHead requests = {&requests, &requests};

// io worker.
CURL* io_curl = nullptr;
ResponseBuf io_header;
ResponseBuf io_data;
ReadBuf io_readbuf;
char io_error[CURL_ERROR_SIZE];

// Set by _http_check_close: transfers abort and queued ones are skipped.
std::atomic<bool> http_closing{false};
// The io worker's close task signals the main thread through these.
pthread_mutex_t close_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t close_cond = PTHREAD_COND_INITIALIZER;
bool io_closed = false;

void membuf_init(MemBuf* buf, size_t capacity) {
  buf->data = static_cast<char*>(std::malloc(capacity));
  buf->end = buf->data;
  buf->capacity = capacity;
}

void membuf_free(MemBuf* buf) {
  std::free(buf->data);
  *buf = {};
}

size_t membuf_size(const MemBuf* buf) { return static_cast<size_t>(buf->end - buf->data); }

// libcurl's write and header callback: appends to the buffer, doubling it
// while the bytes would not fit with one byte to spare. Bytes past the
// buffer's limit fail the transfer.
size_t _io_write_data(char* bytes, size_t item_size, size_t count, void* user) {
  auto* response = static_cast<ResponseBuf*>(user);
  MemBuf* buf = &response->buf;
  size_t n = item_size * count;
  size_t used = membuf_size(buf);
  if (n > response->limit - used) {
    response->over_limit = true;
    return 0;  // libcurl then fails the transfer
  }
  if (used + n >= buf->capacity) {
    size_t capacity = buf->capacity;
    while (used + n >= capacity) capacity *= 2;
    char* data = static_cast<char*>(std::realloc(buf->data, capacity));
    if (!data) return 0;
    buf->data = data;
    buf->end = data + used;
    buf->capacity = capacity;
  }
  std::memcpy(buf->end, bytes, n);
  buf->end += n;
  return n;
}

size_t _io_read_data(char* destination, size_t item_size, size_t count, void* user) {
  auto* src = static_cast<ReadBuf*>(user);
  size_t remaining = static_cast<size_t>(src->start + src->size - src->position);
  size_t n = item_size * count < remaining ? item_size * count : remaining;
  std::memcpy(destination, src->position, n);
  src->position += n;
  return n;
}

// Called by libcurl during transfers (also while waiting): a non-zero result
// aborts the transfer, which is how closing stops a transfer that hangs.
int _io_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return http_closing.load(std::memory_order_relaxed) ? 1 : 0;
}

void _io_http_init(void*) {
  membuf_init(&io_header.buf, initial_header_capacity);
  membuf_init(&io_data.buf, initial_data_capacity);
  io_curl = curl_easy_init();
  if (!io_curl) LOG_ERROR("Unable to create an http transfer handle");
  LOG_INFO("http initialized - %s", curl_version());
}

void _io_http_close(void*) {
  curl_easy_cleanup(io_curl);
  io_curl = nullptr;
  membuf_free(&io_header.buf);
  membuf_free(&io_data.buf);
  pthread_mutex_lock(&close_mutex);
  io_closed = true;
  pthread_cond_signal(&close_cond);
  pthread_mutex_unlock(&close_mutex);
}

// The io buffer's bytes as a block of their own, followed by a NUL. A small
// response is copied into a block of its size and the io buffer is kept; a
// large one takes the io buffer's block itself (which always has a byte to
// spare), saving a copy of the whole body, and the io buffer starts again.
MemBuf _io_move_membuf(MemBuf* from, size_t initial_capacity) {
  MemBuf to;
  size_t size = membuf_size(from);
  if (size >= handover_size) {
    to = *from;
    membuf_init(from, initial_capacity);
  } else {
    membuf_init(&to, size + 1);
    std::memcpy(to.data, from->data, size);
    to.end = to.data + size;
  }
  *to.end = '\0';
  return to;
}

// Publishes the response into the request; the section is held only while
// the request's fields are written.
void _io_move_data(Request* r, int32_t code) {
  MemBuf header = _io_move_membuf(&io_header.buf, initial_header_capacity);
  MemBuf body = _io_move_membuf(&io_data.buf, initial_data_capacity);
  async_enter_cs(shr_data_cs);
  r->code = code;
  r->header = header;
  r->body = body;
  r->done = true;
  async_leave_cs(shr_data_cs);
}

void _http_invoke_callback(void*);

// Sets up the easy handle for r and performs the transfer.
CURLcode _io_perform(Request* r) {
  CURL* c = io_curl;
  curl_easy_reset(c);
  io_error[0] = '\0';
  switch (r->method) {
    case HttpMethod::get:
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::del:
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case HttpMethod::post:
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      break;
    case HttpMethod::put:
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      break;
  }
  curl_easy_setopt(c, CURLOPT_URL, r->url);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, io_error);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, low_speed_time_s);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r->timeout_ms));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, _io_progress);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &io_data);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, _io_write_data);
  if (r->get_header) {
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &io_header);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, _io_write_data);
  }
  if (r->method == HttpMethod::post || r->method == HttpMethod::put) {
    io_readbuf = {r->data, r->data, r->size};
    curl_easy_setopt(c, CURLOPT_READDATA, &io_readbuf);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, _io_read_data);
    if (r->method == HttpMethod::post)
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r->size));
    else
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r->size));
  }
  // A POST carries its own content type or none (an empty "Content-Type:"
  // line keeps libcurl from adding its form default).
  curl_slist* lines = nullptr;
  char content_type[content_type_line_size];
  if (r->method == HttpMethod::post) {
    if (r->content_type)
      std::snprintf(content_type, sizeof content_type, "Content-Type: %s", r->content_type);
    else
      std::snprintf(content_type, sizeof content_type, "Content-Type:");
    lines = curl_slist_append(nullptr, content_type);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, lines);
  }
  CURLcode result = curl_easy_perform(c);
  curl_slist_free_all(lines);
  return result;
}

void _io_http_transfer(void* arg) {
  auto* r = static_cast<Request*>(arg);
  if (http_closing.load()) return;  // dropped: the request is freed by the close
  // The headers are held to the body's limit too: a server may send header
  // lines without end.
  io_header.buf.end = io_header.buf.data;
  io_data.buf.end = io_data.buf.data;
  io_header.limit = io_data.limit = r->max_body;
  io_header.over_limit = io_data.over_limit = false;
  const char* method = method_names[static_cast<int>(r->method)];
  int32_t code = -1;
  if (r->method == HttpMethod::post && r->content_type &&
      std::strlen(r->content_type) > content_type_max) {
    LOG_WARNING("http post request to %s did not complete: content type longer than %zu "
                "characters",
                r->url, content_type_max);
  } else {
    CURLcode result = _io_perform(r);
    if (http_closing.load()) return;  // aborted by the close
    if (io_data.over_limit || io_header.over_limit) {
      LOG_WARNING("http %s request to %s did not complete: the %s is larger than %u bytes "
                  "(the most a response may hold)",
                  method, r->url, io_data.over_limit ? "body" : "header", r->max_body);
    } else if (result == CURLE_OPERATION_TIMEDOUT && r->timeout_ms > 0) {
      // One of three timeouts (connect, low speed, total): the reason says
      // which, and the total's limit is named with it.
      LOG_WARNING("http %s request to %s did not complete: %s (a request is given at most %g s)",
                  method, r->url, io_error[0] ? io_error : curl_easy_strerror(result),
                  r->timeout_ms / 1000.0);
    } else if (result != CURLE_OK) {
      LOG_WARNING("http %s request to %s did not complete: %s", method, r->url,
                  io_error[0] ? io_error : curl_easy_strerror(result));
    } else {
      long status = 0;
      curl_easy_getinfo(io_curl, CURLINFO_RESPONSE_CODE, &status);
      code = static_cast<int32_t>(status);
    }
  }
  _io_move_data(r, code);
  async_schedule(_http_invoke_callback, 0, nullptr);
}

void free_request(Request* r) {
  mem_free(r->url);
  mem_free(r->data);
  mem_free(r->content_type);
  std::free(r->header.data);
  std::free(r->body.data);
  mem_free(r);
}

// Main thread: runs the callback of the oldest request, whose response is
// complete (each delivery is scheduled after its own request's transfer).
void _http_invoke_callback(void*) {
  if (shr_data_cs == no_cs) return;
  Request* r = nullptr;
  async_enter_cs(shr_data_cs);
  if (!list_empty(&requests)) {
    r = LIST_RECORD(requests.next, Request, node);
    if (r->done)
      list_remove(&r->node);
    else
      r = nullptr;
  }
  async_leave_cs(shr_data_cs);
  if (!r) return;
  uint32_t header_len = static_cast<uint32_t>(membuf_size(&r->header));
  const char* headers = r->get_header && header_len > 0 ? r->header.data : nullptr;
  if (!headers) header_len = 0;
  uint32_t body_len = static_cast<uint32_t>(membuf_size(&r->body));
  if (r->callback_ex)
    r->callback_ex(r->user, r->code, r->body.data, body_len, headers, header_len);
  else if (r->callback)
    r->callback(r->code, r->body.data, body_len, headers, header_len);
  free_request(r);
}

void _http_start() {
  curl_global_init(CURL_GLOBAL_ALL);
  if (shr_data_cs == no_cs) shr_data_cs = async_make_cs();
  http_initialized = true;
  http_closing = false;
  pthread_mutex_lock(&close_mutex);
  io_closed = false;
  pthread_mutex_unlock(&close_mutex);
  async_run_io(_io_http_init, nullptr);
}

char* clone_bytes(const void* data, uint32_t size) {
  auto* copy = static_cast<char*>(MEM_ALLOC(size + 1));
  if (size) std::memcpy(copy, data, size);
  copy[size] = '\0';
  return copy;
}

uint32_t start_request(HttpMethod method, const char* url, const void* data, uint32_t size,
                       const char* content_type, bool get_header, HttpCallback callback,
                       HttpCallbackEx callback_ex, void* user) {
  if (!http_initialized) _http_start();
  auto* r = static_cast<Request*>(MEM_CALLOC(1, sizeof(Request)));
  r->method = method;
  r->get_header = get_header;
  r->url = STRCLONE(url);
  bool has_body = method == HttpMethod::post || method == HttpMethod::put;
  r->data = has_body ? clone_bytes(data, size) : nullptr;
  r->size = has_body ? size : 0;
  r->content_type = method == HttpMethod::post && content_type ? STRCLONE(content_type) : nullptr;
  r->callback = callback;
  r->callback_ex = callback_ex;
  r->user = user;
  r->max_body = http_max_body;
  r->timeout_ms = http_timeout_ms;
  async_enter_cs(shr_data_cs);
  list_push_back(&requests, &r->node);
  async_leave_cs(shr_data_cs);
  return async_run_io(_io_http_transfer, r);
}

}  // namespace

uint32_t http_get(const char* url, bool get_header, HttpCallback callback) {
  return start_request(HttpMethod::get, url, nullptr, 0, nullptr, get_header, callback, nullptr,
                       nullptr);
}

uint32_t http_post(const char* url, bool get_header, const char* data, const char* content_type,
                   HttpCallback callback) {
  return start_request(HttpMethod::post, url, data, static_cast<uint32_t>(std::strlen(data)),
                       content_type, get_header, callback, nullptr, nullptr);
}

uint32_t http_put(const char* url, const void* data, uint32_t size, bool get_header,
                  HttpCallback callback) {
  return start_request(HttpMethod::put, url, data, size, nullptr, get_header, callback, nullptr,
                       nullptr);
}

uint32_t http_delete(const char* url, bool get_header, HttpCallback callback) {
  return start_request(HttpMethod::del, url, nullptr, 0, nullptr, get_header, callback, nullptr,
                       nullptr);
}

uint32_t http_request_ex(HttpMethod method, const char* url, const void* data, uint32_t size,
                         const char* content_type, bool get_header, HttpCallbackEx callback,
                         void* user) {
  return start_request(method, url, data, size, content_type, get_header, nullptr, callback,
                       user);
}

void http_set_max_body(uint32_t bytes) { http_max_body = bytes; }

void http_set_timeout(uint32_t ms) { http_timeout_ms = ms; }

void _http_check_close() {
  if (!http_initialized) return;
  http_closing = true;
  async_run_io(_io_http_close, nullptr);
  pthread_mutex_lock(&close_mutex);
  while (!io_closed) pthread_cond_wait(&close_cond, &close_mutex);
  pthread_mutex_unlock(&close_mutex);
  // The worker is past every transfer: what is left was dropped or not
  // delivered, and its callback never runs.
  async_enter_cs(shr_data_cs);
  while (!list_empty(&requests))
    free_request(LIST_RECORD(list_pop_front(&requests), Request, node));
  async_leave_cs(shr_data_cs);
  curl_global_cleanup();
  http_initialized = false;
  LOG_INFO("http closed");
}

}  // namespace tarnix
