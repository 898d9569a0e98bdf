// HTTP requests on libcurl. A request is started on the main thread; its
// transfer runs on the "io" worker, after the transfers started before it;
// its callback then runs on the main thread from async_process_schedule (the
// event pump). Each request keeps its own copies of the URL, the body and the
// content type, so the caller's buffers may go at once, and any number of
// requests may be in flight.
//
// Only http and https URLs are fetched (redirects are not followed). A
// transfer that does not complete (no connection, refused scheme, timeout, a
// response over the size limit) logs a WARNING naming the URL and the reason
// and reaches its callback with code -1.
#pragma once

#include <cstdint>

namespace tarnix {

// code: the HTTP status, or -1 when the transfer did not complete. body and
// headers are valid only during the call; body is followed by a NUL byte
// (which body_len does not count). headers is null (length 0) unless they
// were asked for and received; they never appear in the body.
using HttpCallback = void (*)(int32_t code, const char* body, uint32_t body_len,
                              const char* headers, uint32_t headers_len);
// The same with the caller's pointer given to the request.
using HttpCallbackEx = void (*)(void* user, int32_t code, const char* body, uint32_t body_len,
                                const char* headers, uint32_t headers_len);

enum class HttpMethod : uint8_t { get, post, put, del };

// Each returns the task id of the transfer on the io worker.
uint32_t http_get(const char* url, bool get_header, HttpCallback callback);
// data: text sent as the body; content_type: a "Content-Type" header line's
// value, or null for none. A content type longer than 113 characters is
// refused: the callback gets -1.
uint32_t http_post(const char* url, bool get_header, const char* data, const char* content_type,
                   HttpCallback callback);
uint32_t http_put(const char* url, const void* data, uint32_t size, bool get_header,
                  HttpCallback callback);
uint32_t http_delete(const char* url, bool get_header, HttpCallback callback);
// Any method; data and size are the body of a POST or PUT (ignored for GET
// and DELETE), content_type is used by POST only.
uint32_t http_request_ex(HttpMethod method, const char* url, const void* data, uint32_t size,
                         const char* content_type, bool get_header, HttpCallbackEx callback,
                         void* user);

// The limits given to the requests started from now on: the most bytes a
// response body (and, when asked for, its headers) may hold, and the most
// milliseconds a whole request may take (0: no limit).
inline constexpr uint32_t http_default_max_body = 64u << 20;
inline constexpr uint32_t http_default_timeout_ms = 60000;
void http_set_max_body(uint32_t bytes);
void http_set_timeout(uint32_t ms);

// Shuts the client down if it was started: aborts the running transfer and
// drops the queued ones (their callbacks never run), then releases libcurl.
// The process entry calls it before _async_close; a later request starts the
// client again.
void _http_check_close();

}  // namespace tarnix
