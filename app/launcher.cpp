#include "launcher.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/input.hpp"
#include "zelto.hpp"

namespace tarnix {

namespace {

constexpr const char* usage =
    "Usage: tarnix [GAME_DIR] [options]\n"
    "\n"
    "Runs the game in GAME_DIR, or in the current folder without it. A game\n"
    "folder holds mirel_scripts/main.lua and the game's data; the runtime works\n"
    "in that folder and writes its log, tarnix.log, there.\n"
    "\n"
    "Arguments:\n"
    "  GAME_DIR      the game's folder: a first argument that does not start\n"
    "                with '-' and holds no '='\n"
    "  -fsdev        development mode: a data file that cannot be opened is\n"
    "                looked for again under ../../bin/\n"
    "  --fixed-step  fixed-step clock: every frame advances the clock (time.ms,\n"
    "                time.s, state times, transitions, fades, effect delays) by\n"
    "                exactly 16 ms and the runtime never waits for the next frame,\n"
    "                so the game runs as fast as the machine allows with exact,\n"
    "                repeatable frame times (for tests and recordings)\n"
    "  --help        show this text\n"
    "  --version     show the version and the Lua interpreter it runs\n"
    "Every argument, GAME_DIR included, reaches the game's scripts in the\n"
    "global table argv (argv[1] is the program); games read their own options\n"
    "from it, for example name=value pairs.\n"
    "\n"
    "Environment:\n"
    "  TARNIX_ERROR_SCREEN=0  no error screen: a script error ends the game at\n"
    "                         once (the screen is also off without DISPLAY)\n"
    "  TARNIX_FIXED_STEP=1    the fixed-step clock, as --fixed-step (0 or unset:\n"
    "                         the real clock)\n"
    "  ALSOFT_DRIVERS         OpenAL Soft's audio outputs to try, in order, e.g.\n"
    "                         \"pulse\", \"alsa\", or \"null\" for no sound\n"
    "  ALSOFT_CONF            an OpenAL Soft configuration file to use\n"
    "  DISPLAY                the X display for the window\n";

// The first argument names the game folder unless it is an option ("-...")
// or a game's own name=value option.
bool names_game_folder(const char* arg) {
  return arg[0] != '-' && std::strchr(arg, '=') == nullptr;
}

// TARNIX_FIXED_STEP set to anything but "" or "0" turns the mode on.
bool fixed_step_from_environment() {
  const char* setting = std::getenv("TARNIX_FIXED_STEP");
  return setting && *setting && std::strcmp(setting, "0") != 0;
}

}  // namespace

bool tarnix_launch(int argc, char** argv, int* status) {
  *status = 0;
  bool fixed_step = fixed_step_from_environment();
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(usage, stdout);
      return false;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tarnix %s\n%s\n", TARNIX_VERSION, zelto_lua_release());
      return false;
    }
    if (std::strcmp(argv[i], "--fixed-step") == 0) fixed_step = true;
  }
  if (argc > 1 && names_game_folder(argv[1]) && chdir(argv[1]) != 0) {
    std::fprintf(stderr, "tarnix: cannot run the game in %s: %s\n", argv[1],
                 std::strerror(errno));
    std::fprintf(stderr, "Try 'tarnix --help'.\n");
    *status = 1;
    return false;
  }
  time_set_fixed_step(fixed_step);
  return true;
}

int tarnix_main(int argc, char** argv) {
  zelto_init();
  zelto_params(argc, argv);
  int result = zelto_states_run("mirel_scripts/main.lua");
  zelto_close();
  return result;
}

}  // namespace tarnix
