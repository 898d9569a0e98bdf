// The launcher: the command line before the services start (--help,
// --version, the game folder, the clock), then the game through the script host.
#pragma once

namespace tarnix {

// Handles what comes before the log opens: "--help" and "--version" print
// and end, a first argument that names a game folder becomes the working
// folder (so the game's files and its log are found there), and
// "--fixed-step" or TARNIX_FIXED_STEP choose the clock. Returns true
// when the game should run; otherwise *status is the exit status.
bool tarnix_launch(int argc, char** argv, int* status);

int tarnix_main(int argc, char** argv);

}  // namespace tarnix
