// The launcher: runs the game in the working folder through the script host.
#pragma once

namespace tarnix {

int tarnix_main(int argc, char** argv);

}  // namespace tarnix
