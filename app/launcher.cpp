#include "launcher.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "content/overlay.hpp"
#include "core/file.hpp"
#include "core/log.hpp"
#include "core/vfs.hpp"
#include "platform/input.hpp"
#include "platform/replay.hpp"
#include "ship.hpp"
#include "watch.hpp"
#include "zelto.hpp"

namespace tarnix {

namespace {

constexpr const char* usage =
    "Usage: tarnix [GAME_DIR | GAME.tnx] [options]\n"
    "       tarnix --pack GAME_DIR -o GAME.tnx\n"
    "       tarnix --fuse GAME_DIR -o EXECUTABLE\n"
    "       tarnix --bundle GAME_DIR -o OUT_DIR\n"
    "\n"
    "Runs the game in GAME_DIR, or in the current folder without it. A game\n"
    "folder holds mirel_scripts/main.lua and the game's data; the runtime works\n"
    "in that folder and writes its log, tarnix.log, there (in the save folder\n"
    "instead when the game's conf.mml names an identity). A game archive\n"
    "(GAME.tnx) runs from the current folder; it saves into\n"
    "$XDG_DATA_HOME/tarnix/IDENTITY/ (~/.local/share/tarnix/IDENTITY/).\n"
    "\n"
    "Shipping (see docs/shipping.md):\n"
    "  --pack        write the game folder into one archive\n"
    "  --fuse        write one executable: the runtime with the archive inside\n"
    "  --bundle      write a folder for players: the executable, the libraries\n"
    "                it needs in lib/, a .desktop file and the game's icon\n"
    "\n"
    "Arguments:\n"
    "  GAME_DIR      the game's folder: a first argument that does not start\n"
    "                with '-' and holds no '='\n"
    "  GAME.tnx      a game archive written by --pack (any file name)\n"
    "  -fsdev        development mode: a data file that cannot be opened is\n"
    "                looked for again under ../../bin/\n"
    "  --watch       restart the game in its window whenever a file of its\n"
    "                folder changes (a script, an image, a sound, a description;\n"
    "                not the log, saves or screenshots the game writes). A script\n"
    "                error shows the error screen until the file is fixed. The\n"
    "                game keeps its place through game_save_reload and\n"
    "                game_load_reload (see docs/hot-reload.md). GAME_DIR may\n"
    "                follow it: tarnix --watch GAME_DIR\n"
    "  --fixed-step  fixed-step clock: every frame advances the clock (time.ms,\n"
    "                time.s, state times, transitions, fades, effect delays) by\n"
    "                exactly 16 ms and the runtime never waits for the next frame,\n"
    "                so the game runs as fast as the machine allows with exact,\n"
    "                repeatable frame times (for tests and recordings)\n"
    "  --overlay     start with the debug overlay on: a panel in the window's\n"
    "                corner with frames per second, frame times, what a frame\n"
    "                draws and the memory it uses; F1 turns it on and off\n"
    "                (see docs/overlay.md)\n"
    "  --record FILE write every input of the run (keys, typed text, mouse,\n"
    "                gamepads, the quit request), frame by frame, with the\n"
    "                random seed and the clock mode, into FILE\n"
    "  --replay FILE run the game on the input recorded in FILE instead of the\n"
    "                window's, on the fixed-step clock: the same frames, the\n"
    "                same screenshots, the same saves (see\n"
    "                docs/testing-your-game.md)\n"
    "  --frames N    end the run after N frames, as a quit request does\n"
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

// Set by --watch: tarnix_main runs the game under the folder's watcher.
bool watch_mode = false;

// Where the game folder or archive is named: the first argument, or the
// one after a leading --watch; 0 for none.
int game_argument(int argc, char** argv) {
  if (argc > 1 && names_game_folder(argv[1])) return 1;
  if (argc > 2 && std::strcmp(argv[1], "--watch") == 0 && names_game_folder(argv[2])) return 2;
  return 0;
}

// TARNIX_FIXED_STEP set to anything but "" or "0" turns the mode on.
bool fixed_step_from_environment() {
  const char* setting = std::getenv("TARNIX_FIXED_STEP");
  return setting && *setting && std::strcmp(setting, "0") != 0;
}

// What a fused game's --help and --version say: the game's name first.
void print_game_help(const std::string& name, const std::string& save_folder) {
  std::printf("Usage: %s [options]\n\n"
              "Runs %s. Its saves and its log go to %s\n\n"
              "Options:\n"
              "  --fixed-step  every frame advances the clock by exactly 16 ms\n"
              "  --overlay     show the debug overlay (F1 turns it on and off)\n"
              "  --record FILE write the run's input into FILE\n"
              "  --replay FILE run on the input recorded in FILE\n"
              "  --frames N    end the run after N frames\n"
              "  --help        show this text\n"
              "  --version     show the version\n"
              "Every argument reaches the game's scripts in the global table argv.\n",
              name.c_str(), name.c_str(), save_folder.c_str());
}

// The options of recording, replaying and ending after a number of frames.
struct RunOptions {
  std::string record;  // absolute paths: the game folder becomes the working folder
  std::string replay;
  uint32_t frames = 0;
};

// Reads the value after option i (moving i past it); false, after saying
// why, when it is missing or bad.
bool read_run_option(int argc, char** argv, int* i, RunOptions* options) {
  const char* option = argv[*i];
  const char* value = *i + 1 < argc ? argv[*i + 1] : nullptr;
  const bool frames = std::strcmp(option, "--frames") == 0;
  if (frames) {
    char* end = nullptr;
    errno = 0;
    const unsigned long n = value ? std::strtoul(value, &end, 10) : 0;
    if (!value || *value < '1' || *value > '9' || *end || errno || n > UINT32_MAX) {
      std::fprintf(stderr, "tarnix: --frames needs a number of frames from 1 to %u\n",
                   UINT32_MAX);
      return false;
    }
    options->frames = static_cast<uint32_t>(n);
  } else {
    if (!value || !*value) {
      std::fprintf(stderr, "tarnix: %s needs a file name\n", option);
      return false;
    }
    std::string path = std::filesystem::absolute(value).string();
    (std::strcmp(option, "--record") == 0 ? options->record : options->replay) = path;
  }
  ++*i;
  return true;
}

void print_version(const char* name) {
  if (name)
    std::printf("%s\n%s\nmade with tarnix %s\n", name, zelto_lua_release(), TARNIX_VERSION);
  else
    std::printf("tarnix %s\n%s\n", TARNIX_VERSION, zelto_lua_release());
}

// Mounts the game archive (or the archive appended to a fused executable)
// and checks it has an entry script. Each failure is fatal and names the
// file.
void mount_archive(const char* argv0, const std::string& archive, bool fused) {
  if (!vfs_mount(argv0, archive.c_str())) {
    if (fused)
      LOG_ERROR("The game inside %s is damaged or cut off (%s): copy the whole file again",
                archive.c_str(), vfs_error());
    LOG_ERROR("Unable to open the game archive %s: %s", archive.c_str(), vfs_error());
  }
  if (!file_exists("mirel_scripts/main.lua"))
    LOG_ERROR("The game archive %s has no mirel_scripts/main.lua", archive.c_str());
}

}  // namespace

bool tarnix_launch(int argc, char** argv, int* status) {
  *status = 0;
  // A fused game: this executable is longer than its ELF image, since the
  // game's archive follows it.
  std::string self = ship_self_path();
  std::error_code error;
  uint64_t image = self.empty() ? 0 : ship_elf_size(self.c_str());
  bool fused = image > 0 && std::filesystem::file_size(self, error) > image && !error;
  if (!fused && ship_command(argc, argv, status)) return false;
  bool fixed_step = fixed_step_from_environment();
  bool overlay = false;
  bool help = false, version = false;
  RunOptions run;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 && !version) help = true;
    if (std::strcmp(argv[i], "--version") == 0 && !help) version = true;
    if (std::strcmp(argv[i], "--fixed-step") == 0) fixed_step = true;
    if (std::strcmp(argv[i], "--watch") == 0 && !fused) watch_mode = true;
    if (std::strcmp(argv[i], "--overlay") == 0) overlay = true;
    if ((std::strcmp(argv[i], "--record") == 0 || std::strcmp(argv[i], "--replay") == 0 ||
         std::strcmp(argv[i], "--frames") == 0) &&
        !read_run_option(argc, argv, &i, &run)) {
      std::fprintf(stderr, "Try 'tarnix --help'.\n");
      *status = 1;
      return false;
    }
  }
  if (!run.record.empty() && !run.replay.empty()) {
    std::fprintf(stderr, "tarnix: --record and --replay cannot be used together\n"
                         "Try 'tarnix --help'.\n");
    *status = 1;
    return false;
  }
  // A recording is one run's input; a restart would start a new game
  // in the middle of it.
  if (watch_mode && (!run.record.empty() || !run.replay.empty())) {
    std::fprintf(stderr, "tarnix: --watch cannot be used with --record or --replay\n"
                         "Try 'tarnix --help'.\n");
    *status = 1;
    return false;
  }
  if (!fused && help) {
    std::fputs(usage, stdout);
    return false;
  }
  if (!fused && version) {
    print_version(nullptr);
    return false;
  }
  // The game: the archive inside this executable, an archive named first,
  // or a folder named first (which becomes the working folder).
  std::string archive;
  if (fused) {
    archive = self;
  } else if (int game = game_argument(argc, argv)) {
    struct stat st;
    if (stat(argv[game], &st) == 0 && S_ISREG(st.st_mode)) {
      if (watch_mode) {
        std::fprintf(stderr, "tarnix: --watch runs a game folder, not an archive (%s)\n",
                     argv[game]);
        *status = 1;
        return false;
      }
      archive = std::filesystem::absolute(argv[game]).string();
    } else if (chdir(argv[game]) != 0) {
      std::fprintf(stderr, "tarnix: cannot run the game in %s: %s\n", argv[game],
                   std::strerror(errno));
      std::fprintf(stderr, "Try 'tarnix --help'.\n");
      *status = 1;
      return false;
    }
  }
  if (!archive.empty()) mount_archive(argv[0], archive, fused);
  GameConf conf = ship_read_conf();
  // A game from an archive saves under its identity, by default the
  // archive's name; a game folder only when its conf.mml names one.
  std::string identity = conf.identity;
  if (!archive.empty() && identity.empty())
    identity = ship_identity_of(std::filesystem::path(archive).filename().string());
  if (archive.empty() && !identity.empty()) {
    std::string folder = std::filesystem::current_path().string();
    if (!vfs_mount(argv[0], folder.c_str()))
      LOG_ERROR("Unable to read the game folder %s: %s", folder.c_str(), vfs_error());
  }
  std::string save_folder = identity.empty() ? std::string() : ship_save_folder(identity);
  if (fused && (help || version)) {
    std::string name = conf.name.empty()
                           ? std::filesystem::path(self).filename().string() : conf.name;
    if (help)
      print_game_help(name, save_folder);
    else
      print_version(name.c_str());
    return false;
  }
  if (!identity.empty()) vfs_set_save_dir(save_folder.c_str());
  // A replay runs on the fixed-step clock, at the recorded frame times.
  time_set_fixed_step(fixed_step || !run.replay.empty());
  system_set_frame_limit(run.frames);
  if (!run.record.empty()) replay_record_start(run.record.c_str(), fixed_step);
  if (!run.replay.empty()) replay_play_start(run.replay.c_str());
  overlay_set(overlay);
  return true;
}

int tarnix_main(int argc, char** argv) {
  if (watch_mode) return tarnix_watch(argc, argv);
  zelto_init();
  zelto_params(argc, argv);
  int result = zelto_states_run("mirel_scripts/main.lua");
  zelto_close();
  return result;
}

}  // namespace tarnix
