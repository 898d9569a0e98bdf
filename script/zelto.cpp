// The script host: creates the interpreter with every engine module, runs the
// entry script, calls game_init/game_close around the state loop, and reports
// errors that escape to the interpreter's panic handler.
#include "zelto.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "content/error_screen.hpp"
#include "core/file.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "core/params.hpp"
#include "core/path.hpp"
#include "core/vfs.hpp"
#include "modules.hpp"
#include "reload.hpp"
#include "states.hpp"

// LuaJIT's luaL_openlibs opens its own `bit`; Lua 5.1 takes LuaBitOp's, which
// has the same functions.
#ifndef LUAJIT_VERSION
extern "C" {
#include <lua-bitop.h>
}
#endif

namespace tarnix {

namespace {

lua_State* lua_state = nullptr;
int zt_argc = 0;
char** zt_argv = nullptr;

// Engine modules, opened in this order after the standard libraries.
constexpr void (*module_openers[])(lua_State*) = {
    zelto_open_vec2, zelto_open_rect, zelto_open_colors, zelto_open_misc,   zelto_open_rand,
    zelto_open_log,  zelto_open_file, zelto_open_mml,    zelto_open_states, zelto_open_system,
    zelto_open_sprsheet,
    zelto_open_mfx,
    zelto_open_coldet,
    zelto_open_http,
    zelto_open_json,
};

// Writes "stack traceback:" and a "\n\t<where>: in <what>" line for every
// active call from `first_level` up (level 0 is the running function), like
// debug.traceback, without calling into Lua.
void format_traceback(lua_State* L, int first_level, char* out, size_t size) {
  size_t len = std::snprintf(out, size, "stack traceback:");
  lua_Debug ar;
  for (int level = first_level; len < size && lua_getstack(L, level, &ar); level++) {
    lua_getinfo(L, "Sln", &ar);
    char where[LUA_IDSIZE + 16];
    if (ar.currentline > 0)
      std::snprintf(where, sizeof where, "%s:%d:", ar.short_src, ar.currentline);
    else
      std::snprintf(where, sizeof where, "%s:", ar.short_src);
    if (*ar.namewhat != '\0')
      len += std::snprintf(out + len, size - len, "\n\t%s in function '%s'", where, ar.name);
    else if (*ar.what == 'm')
      len += std::snprintf(out + len, size - len, "\n\t%s in main chunk", where);
    else if (*ar.what == 'C' || *ar.what == 't')
      len += std::snprintf(out + len, size - len, "\n\t%s ?", where);
    else
      len += std::snprintf(out + len, size - len, "\n\t%s in function <%s:%d>", where,
                           ar.short_src, ar.linedefined);
  }
}

// The traceback of the latest failed callback, taken by the message handler
// while the failing call's stack still exists.
char traceback[8192];

int traceback_handler(lua_State* L) {
  format_traceback(L, 1, traceback, sizeof traceback);
  return 1;  // the error object, unchanged
}

// Set while an error is being reported, so the fatal error that ends the
// report adds no second traceback and no second error screen.
bool reporting = false;

// A watched run (zelto_run_watched): script errors end the run, not the
// process. The first one is kept for the error screen; after it no script
// code of the run is called any more.
bool catching = false;
bool failed = false;
char failure_message[4096];
char failure_traceback[sizeof traceback];

// A failed call of a watched run gives false for each result, so that an
// update or render that failed reads as one that ended the game.
void push_failed_results(lua_State* L, int nresults) {
  for (int i = 0; i < nresults; i++) lua_pushboolean(L, 0);
}

void record_failure(const char* message, const char* trace) {
  if (failed) return;
  failed = true;
  std::snprintf(failure_message, sizeof failure_message, "%s", message);
  std::snprintf(failure_traceback, sizeof failure_traceback, "%s", trace);
}

std::thread::id main_thread;

// Fatal errors raised while a script runs (inside any binding call) name the
// innermost script line and carry the traceback, on the ERROR line and on the
// error screen. Outside a script call there is no Lua function on the stack,
// and the message stays as it is; so do fatal errors of worker threads.
void report_fatal(const char* message, char* details, size_t size) {
  lua_State* L = lua_state;
  if (!L || reporting || std::this_thread::get_id() != main_thread) return;
  lua_Debug ar;
  bool in_script = false;
  for (int level = 0; !in_script && lua_getstack(L, level, &ar); level++) {
    lua_getinfo(L, "Sl", &ar);
    in_script = ar.currentline > 0;
  }
  if (!in_script) return;
  // A watched run turns the fatal error into a Lua error of the binding
  // that met it ("main.lua:3: Unable to open ..."), which the script call's
  // protected call catches: the run ends and the process goes on. What the
  // engine held when it failed (an open file, a block) is not released.
  if (catching) luaL_error(L, "%s", message);
  reporting = true;
  // Modules found through package.path are named "./mirel_scripts/...".
  const char* where = std::strncmp(ar.short_src, "./", 2) == 0 ? ar.short_src + 2 : ar.short_src;
  int len = std::snprintf(details, size, "at %s:%d\n", where, ar.currentline);
  if (len > 0 && static_cast<size_t>(len) < size) format_traceback(L, 0, details + len, size - len);
  error_screen_show(message, details);
}

// Reports an error that the game did not catch and ends with a failure
// status: the panic line on standard error, the error screen, then the
// message and the traceback as the fatal ERROR line (which the log also
// echoes on standard error).
[[noreturn]] void report_uncaught(const char* message, const char* trace) {
  reporting = true;
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message);
  std::fflush(stderr);
  error_screen_show(message, trace);
  if (*trace)
    LOG_ERROR("%s\n%s", message, trace);
  else
    LOG_ERROR("%s", message);
}

// The entry script's error, kept for the error screen shown when the game
// has ended.
char entry_message[4096];
char entry_traceback[sizeof traceback];
bool entry_failed = false;

const char* error_text(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  return message ? message : "(error object is not a string)";
}

// Errors outside every protected call; the interpreter has already unwound
// its stack here, so there is no traceback to give.
int panic(lua_State* L) { report_uncaught(error_text(L), ""); }

void set_package_path(lua_State* L, const char* script_path) {
  char* folder = path_get_folder(script_path);
  lua_getglobal(L, "package");
  lua_pushfstring(L, "./%s?.lua", folder ? folder : "");
  mem_free(folder);
  lua_setfield(L, -2, "path");
  lua_pop(L, 1);
}

// Loads the Lua file at path as a chunk named "@path", as luaL_loadfile
// does, but through the game's file layer, so a mounted game's scripts come
// from its archive. A first line starting with '#' is skipped (kept as an
// empty line, so line numbers stay right). Without a mount the interpreter
// reads the file itself.
int load_script(lua_State* L, const char* path) {
  if (!vfs_mounted()) return luaL_loadfile(L, path);
  if (!file_exists(path)) {
    lua_pushfstring(L, "cannot open %s", path);
    return LUA_ERRFILE;
  }
  FILE* f = file_open(path);
  uint32_t size = file_size(f);
  char* text = static_cast<char*>(MEM_ALLOC(size_t{size} + 1));
  file_read(f, text, size);
  file_close(f);
  size_t skip = 0;
  if (size > 0 && text[0] == '#')
    while (skip < size && text[skip] != '\n') skip++;
  lua_pushfstring(L, "@%s", path);
  int status = luaL_loadbuffer(L, text + skip, size - skip, lua_tostring(L, -1));
  lua_remove(L, -2);
  mem_free(text);
  return status;
}

// require's searcher for Lua files of a mounted game: package.path's
// templates tried in order through the game's file layer, with the
// interpreter's own message when none has the module.
int search_lua_module(lua_State* L) {
  const char* module = luaL_checkstring(L, 1);
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "path");
  const char* templates = lua_tostring(L, -1);
  if (!templates) return luaL_error(L, "'package.path' must be a string");
  const char* name = luaL_gsub(L, module, ".", "/");
  luaL_Buffer tried;
  luaL_buffinit(L, &tried);
  for (const char* t = templates; *t;) {
    const char* end = std::strchr(t, ';');
    size_t length = end ? static_cast<size_t>(end - t) : std::strlen(t);
    lua_pushlstring(L, t, length);
    const char* file = luaL_gsub(L, lua_tostring(L, -1), "?", name);
    if (file_exists(file)) {
      if (load_script(L, file) != 0)
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", module, file,
                          lua_tostring(L, -1));
      return 1;
    }
    lua_pushfstring(L, "\n\tno file '%s'", file);
    lua_remove(L, -2);  // the file name
    lua_remove(L, -2);  // the template
    luaL_addvalue(&tried);
    t += length;
    if (*t == ';') t++;
  }
  luaL_pushresult(&tried);
  return 1;
}

// A mounted game's Lua modules are found by search_lua_module, in place of
// the interpreter's searcher of Lua files (package.loaders[2]).
void set_module_searcher(lua_State* L) {
  if (!vfs_mounted()) return;
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "loaders");
  lua_pushcfunction(L, search_lua_module);
  lua_rawseti(L, -2, 2);
  lua_pop(L, 2);
}

void set_argv(lua_State* L) {
  if (!zt_argv) {
    lua_pushnil(L);
  } else {
    lua_createtable(L, zt_argc, 0);
    for (int i = 0; i < zt_argc; i++) {
      if (std::strcmp(zt_argv[i], "-fsdev") == 0) fs_devmode = true;
      lua_pushstring(L, zt_argv[i]);
      lua_rawseti(L, -2, i + 1);
    }
  }
  lua_setglobal(L, "argv");
}

// Calls the global function `name`, if there is one.
void call_global_hook(const char* name) {
  lua_getglobal(lua_state, name);
  if (lua_isfunction(lua_state, -1))
    zelto_call(lua_state, 0, 0);
  else
    lua_pop(lua_state, 1);
}

}  // namespace

void zelto_init() {
  main_thread = std::this_thread::get_id();
  log_set_fatal_reporter(report_fatal);
  lua_state = luaL_newstate();
  lua_atpanic(lua_state, panic);
  luaL_openlibs(lua_state);
#ifndef LUAJIT_VERSION
  luaopen_bit(lua_state);
  lua_pop(lua_state, 1);
#endif
  for (auto open : module_openers) open(lua_state);
  zt_states_init();
}

const char* zelto_lua_release() {
#ifdef LUAJIT_VERSION
  return LUAJIT_VERSION;
#else
  return LUA_RELEASE;
#endif
}

void zelto_close() {
  zt_states_close();
  lua_close(lua_state);
  lua_state = nullptr;
}

void zelto_params(int argc, char** argv) {
  zt_argc = argc;
  zt_argv = argv;
  params_init(argc, argv);
}

void zelto_call(lua_State* L, int nargs, int nresults) {
  if (catching && failed) {
    lua_pop(L, nargs + 1);
    push_failed_results(L, nresults);
    return;
  }
  int function = lua_gettop(L) - nargs;
  lua_pushcfunction(L, traceback_handler);
  lua_insert(L, function);
  traceback[0] = '\0';
  if (lua_pcall(L, nargs, nresults, function) != 0) {
    if (!catching) report_uncaught(error_text(L), traceback);
    record_failure(error_text(L), traceback);
    lua_pop(L, 1);
    push_failed_results(L, nresults);
  }
  lua_remove(L, function);
}

int zelto_run_ex(const char* path) {
  lua_State* L = lua_state;
  set_package_path(L, path);
  set_module_searcher(L);
  set_argv(L);
  lua_pushcfunction(L, traceback_handler);
  traceback[0] = '\0';
  if (load_script(L, path) != 0 || lua_pcall(L, 0, 0, -2) != 0) {
    const char* message = error_text(L);
    LOG_WARNING("error in lua script:\n%s\n", message);
    std::printf("An error occured:\n%s\n", message);
    std::snprintf(entry_message, sizeof entry_message, "%s", message);
    std::memcpy(entry_traceback, traceback, sizeof traceback);
    entry_failed = true;
    if (catching) record_failure(message, traceback);
    lua_pop(L, 2);
    return 1;
  }
  lua_pop(L, 1);
  return 0;
}

int zelto_states_init(const char* path) {
  int result = zelto_run_ex(path);
  call_global_hook("game_init");
  return result;
}

void zelto_states_close() { call_global_hook("game_close"); }

int zelto_states_run(const char* path) {
  int result = zelto_states_init(path);
  zt_states_run();
  zelto_states_close();
  if (entry_failed) error_screen_show(entry_message, entry_traceback);
  return result;
}

WatchedEnd zelto_run_watched(const char* path, bool (*changed)(), DArray* kept) {
  catching = true;
  failed = false;
  entry_failed = false;
  zelto_run_ex(path);
  if (!failed) call_global_hook("game_init");
  // Before the states' init and the first enter, so that they start from
  // the values the game restored.
  if (!failed) zelto_load_reload(lua_state, kept);
  WatchedEnd end = WatchedEnd::ended;
  if (!failed) {
    zelto_states_start();
    while (!failed && zelto_states_step()) {
      if (changed()) {
        end = WatchedEnd::changed;
        zelto_save_reload(lua_state, kept);
        break;
      }
    }
    zelto_states_end();
    zelto_states_close();
  }
  // The stack was left (or the run failed): the next run's states start
  // from nothing, and zelto_close finds no state to warn about.
  zt_states_init();
  return failed ? WatchedEnd::failed : end;
}

bool zelto_failed() { return catching && failed; }

void zelto_failure(const char** message, const char** traceback_text) {
  *message = failure_message;
  *traceback_text = failure_traceback;
}

lua_State* zelto_lua_state() { return lua_state; }

void zelto_register(void (*fn)(lua_State*)) { fn(lua_state); }

void zelto_run(const char* path) {
  zelto_init();
  zelto_run_ex(path);
  zelto_close();
}

}  // namespace tarnix
