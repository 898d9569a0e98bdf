// The game's files: where the engine's reads look and where its writes go.
//
// A game run from its folder has no mount: paths go to the operating system
// as given, relative to the working directory (the game folder), and writes
// land there too. A game run from an archive (or a fused executable), or one
// whose conf.mml names an identity, is mounted: a relative path is looked up
// in PhysicsFS's search path, the save folder first, then the archive or the
// game folder; writes of relative paths go to the save folder. Paths the
// search path cannot take (absolute ones, ones that climb out with "..") go
// to the operating system in either case.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarnix {

// Starts PhysicsFS and mounts `source` (an archive, a fused executable or a
// folder) at the root of the search path. False, with PhysicsFS's reason in
// vfs_error(), when it cannot be read as an archive or folder.
bool vfs_mount(const char* argv0, const char* source);
// Puts `folder` (absolute, ending in '/') in front of the search path, for
// reads, and makes it the folder of writes. It is created when missing, as
// far as the file system allows: a folder that cannot be made only fails
// the writes into it.
void vfs_set_save_dir(const char* folder);
// Unmounts everything and stops PhysicsFS (at exit).
void vfs_unmount();

bool vfs_mounted();
// The save folder ("" without one).
const char* vfs_save_dir();
// PhysicsFS's reason for the last failure.
const char* vfs_error();

// For a mounted game, the search path's name of `path` ("./a//b.png" is
// "a/b.png"): false for a path that goes to the operating system instead
// (no mount, absolute, or with ".." in it).
bool vfs_path(const char* path, std::string* name);
// A file of the search path (a name from vfs_path) as a read-only stdio
// stream, or null when no mounted place has it. A failed read from the
// stream (a damaged archive) is fatal and names the file.
FILE* vfs_open(const std::string& name);
bool vfs_exists(const std::string& name);

// Where a write of `path` goes: under the save folder for a relative path of
// a game with one, else `path` itself. The save folder is made on the way.
// Remembers the file it names as one the runtime writes (see vfs_wrote).
std::string vfs_write_path(const char* path);
// Whether the runtime wrote (or was asked where to write) the file at
// absolute_path: the log, memory dumps, screenshots, the game's own saves,
// and "NAME.tmp" of a file replaced through one. The game folder's watcher
// (tarnix --watch) leaves these out, so a game does not restart itself. The
// latest 64 names are kept.
bool vfs_wrote(const char* absolute_path);

}  // namespace tarnix
