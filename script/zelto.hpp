// The script host: the one Lua state of the process, the engine modules
// installed in it, the entry script and the game's init/close hooks.
#pragma once

#include <lua.hpp>

#include "core/darray.hpp"

namespace tarnix {

void zelto_init();
void zelto_close();
void zelto_params(int argc, char** argv);
// Runs the script at path once; an error is reported (the log, standard
// output) and the result is 1 instead of 0.
int zelto_run_ex(const char* path);
// The entry script, game_init, the state loop and game_close. The result is
// 1 when the entry script failed (the game then still starts, and the error
// screen follows its end); errors that the game did not catch end the
// process (zelto_call).
int zelto_states_run(const char* path);
int zelto_states_init(const char* path);
void zelto_states_close();
lua_State* zelto_lua_state();

// One run of the game under the folder's watcher (tarnix --watch), in the
// state zelto_init made: the entry script, game_init, game_load_reload with
// the kept table (when there is one), the states' loop until the game ends
// (an update or render returned false, the stack emptied, the window's
// close request: ended) or changed() returns true (polled after each frame:
// then game_save_reload fills kept, and the run is left as at an end:
// leave, close, game_close). An error the game did not catch, in any of
// these or raised as a fatal error from a binding, ends the run with
// failed (zelto_failure has it) instead of the process.
enum class WatchedEnd : uint8_t { ended, changed, failed };
WatchedEnd zelto_run_watched(const char* path, bool (*changed)(), DArray* kept);
// Whether the current watched run has failed, and its message and traceback.
bool zelto_failed();
void zelto_failure(const char** message, const char** traceback);
// Calls the function below the nargs arguments on the stack, as lua_call
// does. An error the game did not catch ends the process with a failure
// status after reporting the message and the failing call's traceback;
// in a watched run it ends the run instead: the call leaves false for each
// result, and later calls of the run call nothing (zelto_run_watched).
void zelto_call(lua_State* L, int nargs, int nresults);
void zelto_register(void (*fn)(lua_State*));
void zelto_run(const char* path);
// The interpreter the runtime was built with, as its own headers name it:
// "Lua 5.1.5" or "LuaJIT 2.1.0-beta3".
const char* zelto_lua_release();

}  // namespace tarnix
