// The script table http: GET, POST, PUT and DELETE requests whose callbacks
// run later on the main thread, from the event pump, as
// callback(status, body, headers).
#include <cmath>
#include <cstdint>

#include "async/http.hpp"
#include "binding.hpp"
#include "modules.hpp"
#include "zelto.hpp"

namespace tarnix {

namespace {

// The request's user pointer carries the callback's registry reference.
void* as_user(int ref) { return reinterpret_cast<void*>(static_cast<intptr_t>(ref)); }

// Runs the script's callback, then releases its reference. An error in the
// callback ends the game with its traceback, as in a state callback.
void deliver(void* user, int32_t code, const char* body, uint32_t body_len, const char* headers,
             uint32_t headers_len) {
  lua_State* L = zelto_lua_state();
  if (!L) return;  // the interpreter is gone: nobody to tell
  int ref = static_cast<int>(reinterpret_cast<intptr_t>(user));
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  lua_pushinteger(L, code);
  lua_pushlstring(L, body, body_len);
  if (headers)
    lua_pushlstring(L, headers, headers_len);
  else
    lua_pushnil(L);
  zelto_call(L, 3, 0);
}

const char* check_body(lua_State* L, int arg, uint32_t* size) {
  size_t length;
  const char* body = check_string(L, arg, &length);
  if (length > UINT32_MAX) arg_error(L, arg, "string longer than 4 GiB");
  *size = static_cast<uint32_t>(length);
  return body;
}

void check_function(lua_State* L, int arg) {
  if (!lua_isfunction(L, arg)) type_error(L, arg, "function");
}

// Starts the request once every argument has been read: the callback at
// index `callback`, followed by the optional header flag.
int start(lua_State* L, HttpMethod method, const char* url, const char* body, uint32_t size,
          const char* content_type, int callback) {
  bool want_headers = lua_toboolean(L, callback + 1) != 0;
  lua_pushvalue(L, callback);
  int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  uint32_t id =
      http_request_ex(method, url, body, size, content_type, want_headers, deliver, as_user(ref));
  lua_pushnumber(L, id);
  return 1;
}

// http.get(url, callback [, want_headers]) and http.delete, alike.
template <HttpMethod method>
int l_no_body(lua_State* L) {
  check_arg_count(L, 2, 3);
  const char* url = check_string(L, 1);
  check_function(L, 2);
  return start(L, method, url, nullptr, 0, nullptr, 2);
}

// http.post(url, body, content_type_or_nil, callback [, want_headers])
int l_post(lua_State* L) {
  check_arg_count(L, 4, 5);
  const char* url = check_string(L, 1);
  uint32_t size;
  const char* body = check_body(L, 2, &size);
  const char* content_type = nullptr;
  if (!lua_isnil(L, 3)) {
    if (!lua_isstring(L, 3)) type_error(L, 3, "string or nil");
    content_type = lua_tostring(L, 3);
  }
  check_function(L, 4);
  return start(L, HttpMethod::post, url, body, size, content_type, 4);
}

// http.put(url, body, callback [, want_headers])
int l_put(lua_State* L) {
  check_arg_count(L, 3, 4);
  const char* url = check_string(L, 1);
  uint32_t size;
  const char* body = check_body(L, 2, &size);
  check_function(L, 3);
  return start(L, HttpMethod::put, url, body, size, nullptr, 3);
}

// http.set_max_body(bytes): the most bytes a response body may hold.
int l_set_max_body(lua_State* L) {
  check_arg_count(L, 1);
  http_set_max_body(static_cast<uint32_t>(check_int(L, 1, 0, UINT32_MAX)));
  return 0;
}

// http.set_timeout(seconds): the most a whole request may take; 0 for no
// limit. Counted in whole milliseconds, rounded up so a limit stays one.
int l_set_timeout(lua_State* L) {
  check_arg_count(L, 1);
  lua_Number seconds = check_range(L, 1, 0, UINT32_MAX / 1000);
  http_set_timeout(static_cast<uint32_t>(std::ceil(seconds * 1000)));
  return 0;
}

const luaL_Reg http_fun[] = {
    {"get", l_no_body<HttpMethod::get>},
    {"post", l_post},
    {"put", l_put},
    {"delete", l_no_body<HttpMethod::del>},
    {"set_max_body", l_set_max_body},
    {"set_timeout", l_set_timeout},
    {nullptr, nullptr},
};

}  // namespace

void zelto_open_http(lua_State* L) { register_module(L, "http", http_fun); }

}  // namespace tarnix
