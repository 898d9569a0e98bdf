// Game states: a registry of named states (script tables or native callback
// records), the state stack with timed transitions, and the main loop.
#pragma once

#include <lua.hpp>

namespace tarnix {

// Callbacks of a native state; any may be null.
struct StateDesc {
  void (*init)();
  void (*close)();
  void (*enter)();
  void (*leave)();
  bool (*update)();             // false ends the main loop
  bool (*render)(float progress);  // false ends the main loop outside transitions
};

inline constexpr int max_states = 32;
inline constexpr int max_stack = 16;
inline constexpr int max_state_name = 15;

void zt_states_init();
void zt_states_close();

// Registers a native state. The name is kept as given, not copied.
void zelto_states_register(const char* name, const StateDesc* desc);
void zelto_states_push(const char* name);
void zelto_states_replace(const char* name);
void zelto_states_pop();
void zelto_states_set_transition_len(float seconds);
float zelto_states_transition_len();
// Running time of the named state (nullptr: the top state) in seconds.
float zelto_state_time(const char* name);

void zelto_states_start();
bool zelto_states_step();
void zelto_states_end();
void zt_states_run();

// For the script module: registry and stack queries, and the script-side
// registration (the table is stored by the module itself).
int _states_find(const char* name);  // first registered index, or -1
int _states_stack_size();
// Raises a Lua error naming function while a state's leave runs: a push,
// replace or pop from there would act on a half-changed stack.
void _states_check_change(lua_State* L, const char* function);
bool _states_add_name(const char* name);  // false when the registry is full
void _states_call_init(const char* name);
bool _states_in_mainloop();
// The registry reference of the `states` table, set by its opener.
extern int states_table_ref;

}  // namespace tarnix
