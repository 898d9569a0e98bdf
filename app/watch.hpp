// tarnix --watch: runs the game in the working folder and restarts it in the
// same window whenever one of the folder's files changes.
#pragma once

namespace tarnix {

// Runs the game until it ends (0) or the player quits the error screen of a
// failed run (1). The game's saves, log and screenshots do not restart it.
int tarnix_watch(int argc, char** argv);

}  // namespace tarnix
