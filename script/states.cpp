// The state registry, the stack and its transitions, and the main loop. Script
// states live in states.storage[name]; native ones in c_states.
#include "states.hpp"

#include <array>
#include <cstring>

#include "content/overlay.hpp"
#include "core/log.hpp"
#include "platform/input.hpp"
#include "platform/video.hpp"
#include "zelto.hpp"

namespace tarnix {

int states_table_ref = LUA_NOREF;

namespace {

struct CState {
  const char* name;
  StateDesc desc;
};

using StateName = std::array<char, max_state_name + 1>;

std::array<StateName, max_states> state_names;
int n_state_names = 0;
std::array<CState, max_states> c_states;
int n_c_states = 0;
std::array<int, max_stack> state_stack;
int state_stack_size = 0;
std::array<float, max_states> states_enter_t;
std::array<float, max_states> states_acc_t;
int states_from = 0;
int states_to = 0;
// Set by push, replace and pop, cleared when the new top's enter runs. A flag
// of its own, not states_from != states_to: a state replaced by itself (a
// level restarted) leaves and must enter again.
bool transition_pending = false;
float states_transition_t = 0.0f;
bool states_in_mainloop = false;
const char* top_name = nullptr;
bool breakout = false;
// The state whose leave runs now (-1: none). The stack may not change then:
// the operation that called leave is half done.
int leaving = -1;
// Whether the latest script callback returned nil (or nothing).
bool returned_nil = false;

enum class Callback { init, close, enter, leave, update, render };

constexpr const char* callback_names[] = {"init", "close", "enter", "leave", "update", "render"};

const CState* find_c_state(const char* name) {
  for (int i = 0; i < n_c_states; i++)
    if (std::strcmp(c_states[i].name, name) == 0) return &c_states[i];
  return nullptr;
}

bool call_native(const StateDesc& d, Callback cb, float progress) {
  switch (cb) {
    case Callback::update: return d.update ? d.update() : true;
    case Callback::render: return d.render ? d.render(progress) : true;
    case Callback::init: if (d.init) d.init(); return true;
    case Callback::close: if (d.close) d.close(); return true;
    case Callback::enter: if (d.enter) d.enter(); return true;
    case Callback::leave: if (d.leave) d.leave(); return true;
  }
  return false;
}

// Calls callback cb of the named state; render gets the progress as its one
// argument. An error in a script callback ends the process (zelto_call).
bool _call_state_func(const char* name, Callback cb, float progress = 0.0f) {
  returned_nil = false;
  if (const CState* c = find_c_state(name)) return call_native(c->desc, cb, progress);

  const char* cb_name = callback_names[static_cast<int>(cb)];
  lua_State* L = zelto_lua_state();
  lua_rawgeti(L, LUA_REGISTRYINDEX, states_table_ref);
  lua_getfield(L, -1, "storage");
  if (lua_istable(L, -1)) lua_getfield(L, -1, name);
  if (!lua_istable(L, -1))
    LOG_ERROR("Unable to call state func %s.%s! No such state.", name, cb_name);
  lua_getfield(L, -1, cb_name);
  bool result = true;
  if (lua_isfunction(L, -1)) {
    int nargs = 0;
    if (cb == Callback::render) {
      lua_pushnumber(L, progress);
      nargs = 1;
    }
    zelto_call(L, nargs, 1);
    result = lua_toboolean(L, -1) != 0;
    returned_nil = lua_isnil(L, -1);
  }
  lua_pop(L, 4);
  return result;
}

bool call(int index, Callback cb, float progress = 0.0f) {
  return _call_state_func(state_names[index].data(), cb, progress);
}

// Calls update or render of the running state; false ends the game. A
// callback without a return statement ends it too, which surprises: the
// log says which one it was.
bool call_running(const char* name, Callback cb, float progress = 0.0f) {
  bool result = _call_state_func(name, cb, progress);
  if (!result && returned_nil)
    LOG_INFO("%s.%s returned nothing, which ends the game (return true to keep running)", name,
             callback_names[static_cast<int>(cb)]);
  return result;
}

int top() { return state_stack[state_stack_size - 1]; }

// The state on top stops running: leave, and its running time is banked.
void leave_top() {
  int s = top();
  leaving = s;
  call(s, Callback::leave);
  leaving = -1;
  states_acc_t[s] += time_s() - states_enter_t[s];
}

constexpr const char* changed_in_leave = "%s: the state stack cannot change while %s.leave runs";

// Native operations refuse to change the stack while a leave runs.
bool refused_in_leave(const char* operation) {
  if (leaving < 0) return false;
  LOG_WARNING(changed_in_leave, operation, state_names[leaving].data());
  return true;
}

void start_transition(int from, int to) {
  states_from = from;
  states_to = to;
  transition_pending = true;
  states_transition_t = time_s();
}

void push_index(int i) {
  if (state_stack_size == 0) {
    state_stack[0] = i;
    state_stack_size = 1;
    return;
  }
  int s = top();
  leave_top();
  state_stack[state_stack_size++] = i;
  start_transition(s, i);
}

// Looks a name up for the unchecked native operations.
int find_or_warn(const char* name, const char* operation) {
  int i = _states_find(name);
  if (i < 0) LOG_WARNING("%s: no state named %s", operation, name);
  return i;
}

// A clock mark for the debug overlay's figures; read only while it is on.
uint64_t mark(bool timed) { return timed ? overlay_clock_ns() : 0; }

// The interpreter's memory in bytes.
uint64_t script_memory() {
  lua_State* L = zelto_lua_state();
  return uint64_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + uint64_t(lua_gc(L, LUA_GCCOUNTB, 0));
}

}  // namespace

int _states_find(const char* name) {
  for (int i = 0; i < n_state_names; i++)
    if (std::strcmp(state_names[i].data(), name) == 0) return i;
  return -1;
}

int _states_stack_size() { return state_stack_size; }

void _states_check_change(lua_State* L, const char* function) {
  if (leaving >= 0) luaL_error(L, changed_in_leave, function, state_names[leaving].data());
}

bool _states_in_mainloop() { return states_in_mainloop; }

bool _states_add_name(const char* name) {
  if (n_state_names == max_states) return false;
  StateName& slot = state_names[n_state_names++];
  std::strncpy(slot.data(), name, max_state_name);
  slot[max_state_name] = '\0';
  return true;
}

void _states_call_init(const char* name) { _call_state_func(name, Callback::init); }

void zt_states_init() {
  n_c_states = 0;
  n_state_names = 0;
  state_stack_size = 0;
  states_in_mainloop = false;
  transition_pending = false;
  states_enter_t.fill(0.0f);
  states_acc_t.fill(0.0f);
}

void zt_states_close() {
  if (state_stack_size != 0) LOG_WARNING("Closing states subsystem with non-empty stack.");
}

void zelto_states_register(const char* name, const StateDesc* desc) {
  if (std::strlen(name) > max_state_name || n_c_states == max_states ||
      !_states_add_name(name)) {
    LOG_WARNING("Unable to register state %s: name too long or too many states", name);
    return;
  }
  c_states[n_c_states++] = {name, *desc};
  if (states_in_mainloop && desc->init) desc->init();
}

void zelto_states_push(const char* name) {
  if (refused_in_leave("push")) return;
  int i = find_or_warn(name, "push");
  if (i < 0) return;
  if (state_stack_size == max_stack) {
    LOG_WARNING("push: the state stack is full");
    return;
  }
  push_index(i);
}

void zelto_states_replace(const char* name) {
  if (refused_in_leave("replace")) return;
  int i = find_or_warn(name, "replace");
  if (i < 0) return;
  if (state_stack_size == 0) {
    LOG_WARNING("replace: the state stack is empty");
    return;
  }
  int s = top();
  leave_top();
  state_stack[state_stack_size - 1] = i;
  start_transition(s, i);
}

void zelto_states_pop() {
  if (refused_in_leave("pop")) return;
  if (state_stack_size == 0) {
    LOG_WARNING("pop: the state stack is empty");
    return;
  }
  int s = top();
  leave_top();
  state_stack_size--;
  if (state_stack_size != 0) start_transition(s, top());
}

void zelto_states_set_transition_len(float seconds) {
  lua_State* L = zelto_lua_state();
  lua_rawgeti(L, LUA_REGISTRYINDEX, states_table_ref);
  lua_pushnumber(L, seconds);
  lua_setfield(L, -2, "transition_len");
  lua_pop(L, 1);
}

float zelto_states_transition_len() {
  lua_State* L = zelto_lua_state();
  lua_rawgeti(L, LUA_REGISTRYINDEX, states_table_ref);
  lua_getfield(L, -1, "transition_len");
  auto len = static_cast<float>(lua_tonumber(L, -1));  // non-numbers read as 0
  lua_pop(L, 2);
  return len;
}

float zelto_state_time(const char* name) {
  if (!name) {
    if (state_stack_size == 0) return 0.0f;
    int t = top();
    return time_s() - states_enter_t[t] + states_acc_t[t];
  }
  int n = _states_find(name);
  if (n < 0) {
    LOG_WARNING("time: no state named %s", name);
    return 0.0f;
  }
  if (state_stack_size != 0 && top() == n) return time_s() - states_enter_t[n] + states_acc_t[n];
  return 0.0f + states_acc_t[n];
}

void zelto_states_start() {
  if (state_stack_size == 0) {
    LOG_WARNING("Entering main loop with empty state stack");
    return;
  }
  for (int i = 0; i < n_state_names; i++) call(i, Callback::init);
  // An init may have popped every state: then the loop has nothing to run.
  if (state_stack_size == 0) {
    LOG_WARNING("Entering main loop with empty state stack");
    return;
  }
  int t = top();
  states_from = states_to = t;
  transition_pending = false;
  top_name = state_names[t].data();
  states_enter_t[t] = time_s();
  call(t, Callback::enter);
  states_in_mainloop = true;
  breakout = false;
}

bool zelto_states_step() {
  const bool timed = overlay_is_on();
  const uint64_t start = mark(timed);
  uint64_t updated = start, rendered = start, presented = start;
  if (transition_pending) {
    float now = time_s();
    float len = zelto_states_transition_len();
    if (len <= 0.0f || now >= states_transition_t + len) {
      // The transition ends before enter runs, so a push or pop from enter
      // starts a transition of its own.
      int entered = states_to;
      states_from = entered;
      transition_pending = false;
      states_enter_t[entered] = time_s();
      call(entered, Callback::enter);
    } else {
      float p = (now - states_transition_t) / len;
      call(states_from, Callback::render, p);
      call(states_to, Callback::render, p - 1.0f);
      rendered = mark(timed);
      video_present();
      presented = mark(timed);
    }
  } else if (state_stack_size != 0) {
    top_name = state_names[top()].data();
    const bool running = call_running(top_name, Callback::update);
    updated = rendered = presented = mark(timed);
    if (!running) {
      breakout = true;
    } else if (state_stack_size != 0) {
      breakout = !call_running(top_name, Callback::render, 0.0f);
      rendered = mark(timed);
      video_present();
      presented = mark(timed);
    }
  }

  if (!system_update()) {
    breakout = true;
    return false;
  }
  overlay_end_frame({updated - start, rendered - updated, presented - rendered,
                     timed ? script_memory() : 0});
  if (breakout) return false;
  if (state_stack_size != 0) return true;
  return transition_pending;
}

void zelto_states_end() {
  states_in_mainloop = false;
  if (state_stack_size != 0) {
    top_name = state_names[top()].data();
    leaving = top();
    _call_state_func(top_name, Callback::leave);
    leaving = -1;
  }
  for (int i = 0; i < n_state_names; i++) call(i, Callback::close);
}

void zt_states_run() {
  zelto_states_start();
  while (zelto_states_step()) {
  }
  zelto_states_end();
}

}  // namespace tarnix
