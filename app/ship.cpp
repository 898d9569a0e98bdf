// --pack, --fuse and --bundle, and the pieces of a shipped game the launcher
// reads. Archives are written with libzip (Debian's libzip-dev): it writes
// into a temporary file that it renames over the output only when the whole
// archive is written, so a failed pack never leaves half an archive; PhysicsFS
// reads them back at run time.
#include "ship.hpp"

#include <elf.h>
#include <fnmatch.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/file.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "mml/mml.hpp"

extern char** environ;

namespace tarnix {

namespace fs = std::filesystem;

namespace {

// Left out of every archive: what runs leave in a game folder (the log, the
// memory dumps, the temporary files of interrupted saves).
constexpr const char* always_left_out[] = {"tarnix.log", "memory.txt", "mem.txt", "*.tmp"};

// Libraries a desktop Linux install has, which the bundle does not copy
// (matched at the start of the library's name), nor anything they need: the
// C and C++ runtime (a copy could not replace the system's own loader, and
// an older libstdc++ breaks newer OpenGL drivers), OpenGL (the machine's
// driver), the X11 and Wayland client libraries, the sound servers' client
// libraries and the desktop session's.
constexpr const char* system_libraries[] = {
    "linux-vdso", "ld-linux", "libc.so", "libm.so", "libdl.so", "libpthread.so", "librt.so",
    "libresolv.so", "libutil.so", "libstdc++.so", "libgcc_s.so", "libz.so",
    "libGL.so", "libGLX", "libGLdispatch", "libEGL", "libOpenGL", "libdrm", "libgbm",
    "libX", "libxcb", "libxkbcommon", "libwayland-", "libICE", "libSM",
    "libasound", "libpulse", "libjack", "libpipewire", "libsndio",
    "libdbus-1", "libsystemd", "libudev"};

[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

void fail(const char* format, ...) {
  std::fputs("tarnix: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool left_out(const std::string& relative, const GameConf& conf) {
  for (const char* pattern : always_left_out)
    if (fnmatch(pattern, relative.c_str(), 0) == 0) return true;
  for (const std::string& pattern : conf.leave_out)
    if (fnmatch(pattern.c_str(), relative.c_str(), 0) == 0) return true;
  return false;
}

// The game's files to pack, relative to game_dir, sorted: hidden files and
// folders (".git"), what runs leave behind and conf.mml's leave_out
// patterns are left out, and so is `output` when it is inside the folder.
std::vector<std::string> game_files(const fs::path& game_dir, const GameConf& conf,
                                    const fs::path& output) {
  std::vector<std::string> files;
  std::error_code error;
  auto options = fs::directory_options::follow_directory_symlink;
  for (auto it = fs::recursive_directory_iterator(game_dir, options, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) fail("cannot read %s: %s", game_dir.c_str(), error.message().c_str());
    std::string name = it->path().filename().string();
    if (name[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::string relative = it->path().lexically_relative(game_dir).generic_string();
    if (left_out(relative, conf)) continue;
    if (fs::exists(output) && fs::equivalent(it->path(), output, error)) continue;
    files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Files that are compressed already are stored as they are: deflating them
// again saves nothing and costs time at every read.
bool stored(const std::string& name) {
  for (const char* ext : {".png", ".ogg", ".jpg", ".jpeg", ".gz", ".zst"}) {
    size_t n = std::strlen(ext);
    if (name.size() >= n && name.compare(name.size() - n, n, ext) == 0) return true;
  }
  return false;
}

// Reads the conf.mml of a game folder (not through the file layer: the
// packer runs without a game).
GameConf folder_conf(const fs::path& game_dir) {
  std::string here = fs::current_path().string();
  if (chdir(game_dir.c_str()) != 0) fail("cannot read %s: %s", game_dir.c_str(), std::strerror(errno));
  GameConf conf = ship_read_conf();
  if (chdir(here.c_str()) != 0) fail("cannot return to %s", here.c_str());
  return conf;
}

fs::path checked_game_dir(const char* dir) {
  fs::path game_dir = dir;
  if (!fs::is_directory(game_dir)) fail("%s is not a game folder", dir);
  if (!fs::is_regular_file(game_dir / "mirel_scripts" / "main.lua"))
    fail("%s has no mirel_scripts/main.lua", dir);
  return fs::canonical(game_dir);
}

// Writes the archive of game_dir to output; returns the number of files.
size_t pack(const fs::path& game_dir, const GameConf& conf, const std::string& output) {
  int code = 0;
  zip_t* archive = zip_open(output.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail("cannot write %s: %s", output.c_str(), reason.c_str());
  }
  std::vector<std::string> files = game_files(game_dir, conf, fs::absolute(output));
  for (const std::string& name : files) {
    std::string path = (game_dir / name).string();
    zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);
    zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      std::string reason = zip_strerror(archive);
      zip_discard(archive);
      fail("cannot add %s to %s: %s", path.c_str(), output.c_str(), reason.c_str());
    }
    if (stored(name)) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) {
    std::string reason = zip_strerror(archive);
    zip_discard(archive);
    fail("cannot write %s: %s", output.c_str(), reason.c_str());
  }
  return files.size();
}

// Writes the runtime's own ELF image followed by the archive of game_dir
// into output, an executable file.
void fuse(const fs::path& game_dir, const GameConf& conf, const std::string& output) {
  std::string self = ship_self_path();
  uint64_t image = ship_elf_size(self.c_str());
  if (image == 0) fail("cannot read the runtime %s", self.c_str());
  std::string archive_path = output + ".tnx.tmp";
  pack(game_dir, conf, archive_path);
  std::string runtime = read_file(self).substr(0, image);
  std::string archive = read_file(archive_path);
  fs::remove(archive_path);
  std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(runtime.data(), static_cast<std::streamsize>(runtime.size()));
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    if (!out.flush()) {
      fs::remove(temporary);
      fail("cannot write %s", output.c_str());
    }
  }
  std::error_code error;
  fs::permissions(temporary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec, error);
  fs::rename(temporary, output, error);
  if (error) {
    fs::remove(temporary);
    fail("cannot write %s: %s", output.c_str(), error.message().c_str());
  }
}

// The shared libraries the dynamic loader finds for the file at path, as
// ldd lists them: name -> resolved path.
std::map<std::string, std::string> libraries_of(const std::string& path) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) fail("cannot run ldd: %s", std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const char* args[] = {"ldd", path.c_str(), nullptr};
  pid_t pid;
  int spawned = posix_spawnp(&pid, "ldd", &actions, nullptr, const_cast<char**>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) fail("cannot run ldd: %s", std::strerror(spawned));
  std::string listing;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) listing.append(buffer, n);
  close(pipe_fds[0]);
  int status;
  waitpid(pid, &status, 0);
  std::map<std::string, std::string> libraries;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // "\tlibfoo.so.1 => /usr/lib/x86_64-linux-gnu/libfoo.so.1 (0x...)"
    size_t arrow = line.find(" => ");
    if (arrow == std::string::npos) continue;
    std::string name = line.substr(line.find_first_not_of(" \t"), arrow - line.find_first_not_of(" \t"));
    std::string target = line.substr(arrow + 4);
    if (target.rfind("not found", 0) == 0) fail("%s needs %s, which is not installed", path.c_str(), name.c_str());
    target = target.substr(0, target.find(" ("));
    libraries[name] = target;
  }
  return libraries;
}

bool system_library(const std::string& name) {
  for (const char* prefix : system_libraries)
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// Copies into lib/ the libraries of the runtime that are not the system's
// nor needed by the system's; returns their names.
std::vector<std::string> copy_libraries(const fs::path& lib) {
  std::map<std::string, std::string> all = libraries_of(ship_self_path());
  std::set<std::string> system;
  for (const auto& [name, path] : all) {
    if (!system_library(name)) continue;
    system.insert(name);
    for (const auto& [needed, ignored] : libraries_of(path)) system.insert(needed);
  }
  std::vector<std::string> copied;
  for (const auto& [name, path] : all) {
    if (system.count(name)) continue;
    std::error_code error;
    fs::copy_file(fs::canonical(path), lib / name, fs::copy_options::overwrite_existing, error);
    if (error) fail("cannot copy %s into %s: %s", path.c_str(), lib.c_str(), error.message().c_str());
    copied.push_back(name);
  }
  return copied;
}

// The .desktop file of a bundle. Exec runs the executable beside the file
// wherever the folder was unpacked (%k is the file's own path), since
// desktop files take no relative paths.
void write_desktop_file(const fs::path& path, const std::string& executable,
                        const GameConf& conf, const std::string& icon) {
  std::ofstream out(path, std::ios::trunc);
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << (conf.name.empty() ? executable : conf.name) << "\n"
      << "Exec=sh -c \"exec \\\\\"\\\\$(dirname \\\\\"\\\\$0\\\\\")/" << executable << "\\\\\"\" %k\n";
  if (!icon.empty()) out << "Icon=" << icon << "\n";
  out << "Terminal=false\n"
      << "Categories=Game;\n";
  if (!out.flush()) fail("cannot write %s", path.c_str());
}

void bundle(const fs::path& game_dir, const GameConf& conf, const fs::path& out_dir) {
  std::error_code error;
  fs::create_directories(out_dir / "lib", error);
  if (error) fail("cannot make %s: %s", out_dir.c_str(), error.message().c_str());
  std::string executable =
      conf.identity.empty() ? ship_identity_of(game_dir.filename().string()) : conf.identity;
  fuse(game_dir, conf, (out_dir / executable).string());
  std::vector<std::string> libraries = copy_libraries(out_dir / "lib");
  // The runtime's own data (the error screen's font) beside the executable.
  fs::path data = fs::path(ship_self_path()).parent_path() / "data";
  if (fs::is_directory(data))
    fs::copy(data, out_dir / "data",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
  if (error) fail("cannot copy %s: %s", data.c_str(), error.message().c_str());
  std::string icon;
  if (!conf.icon.empty()) {
    fs::path source = game_dir / conf.icon;
    icon = executable + source.extension().string();
    fs::copy_file(source, out_dir / icon, fs::copy_options::overwrite_existing, error);
    if (error) fail("cannot copy the icon %s: %s", source.c_str(), error.message().c_str());
  }
  write_desktop_file(out_dir / (executable + ".desktop"), executable, conf, icon);
  std::printf("Bundled %s into %s: %s, %zu libraries in lib/\n", game_dir.c_str(),
              out_dir.c_str(), executable.c_str(), libraries.size());
}

}  // namespace

GameConf ship_read_conf() {
  GameConf conf;
  if (!file_exists("conf.mml")) return conf;
  char* text = txtfile_read("conf.mml");
  MMLDocument doc;
  bool ok = mml_deserialize(&doc, text);
  mem_free(text);
  if (!ok) LOG_ERROR("Unable to read conf.mml: %s", mml_last_error(&doc));
  NodeIdx root = mml_root(&doc);
  for (NodeIdx n = mml_get_first_child(&doc, root); n != 0; n = mml_get_next(&doc, n)) {
    std::string name = mml_get_name(&doc, n);
    std::string value = mml_getval_str(&doc, n);
    if (name == "name") conf.name = value;
    if (name == "identity") conf.identity = value;
    if (name == "icon") conf.icon = value;
    if (name == "leave_out") conf.leave_out.push_back(value);
  }
  mml_free(&doc);
  bool usable = !conf.identity.empty() && conf.identity[0] != '.';
  for (char c : conf.identity)
    usable = usable && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_.", c));
  if (!conf.identity.empty() && !usable)
    LOG_ERROR("The identity in conf.mml, \"%s\", is not a folder name: use letters, digits, "
              "'-', '_' and '.'", conf.identity.c_str());
  return conf;
}

std::string ship_self_path() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

uint64_t ship_elf_size(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  // Entry i of the table at `offset` whose entries are `size` bytes apart.
  auto read_entry = [f](uint64_t offset, unsigned i, uint16_t size, void* entry, size_t length) {
    return std::fseek(f, static_cast<long>(offset + i * uint64_t{size}), SEEK_SET) == 0 &&
           std::fread(entry, length, 1, f) == 1;
  };
  Elf64_Ehdr header;
  uint64_t end = 0;
  if (std::fread(&header, sizeof header, 1, f) == 1 &&
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64) {
    end = std::max<uint64_t>(header.e_shoff + uint64_t{header.e_shnum} * header.e_shentsize,
                             header.e_phoff + uint64_t{header.e_phnum} * header.e_phentsize);
    Elf64_Shdr section;
    for (unsigned i = 0; i < header.e_shnum &&
                         read_entry(header.e_shoff, i, header.e_shentsize, &section, sizeof section);
         i++)
      if (section.sh_type != SHT_NOBITS)
        end = std::max<uint64_t>(end, section.sh_offset + section.sh_size);
    Elf64_Phdr segment;
    for (unsigned i = 0; i < header.e_phnum &&
                         read_entry(header.e_phoff, i, header.e_phentsize, &segment, sizeof segment);
         i++)
      end = std::max<uint64_t>(end, segment.p_offset + segment.p_filesz);
  }
  std::fclose(f);
  return end;
}

std::string ship_save_folder(const std::string& identity) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data_home && data_home[0] == '/') {
    base = data_home;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* user = getpwuid(getuid());
      home = user ? user->pw_dir : "/tmp";
    }
    base = std::string(home) + "/.local/share";
  }
  if (base.back() != '/') base += '/';
  return base + "tarnix/" + identity + "/";
}

std::string ship_identity_of(const std::string& file_name) {
  std::string stem = fs::path(file_name).stem().string();
  for (char& c : stem)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-_.", c)) c = '_';
  if (stem.empty() || stem[0] == '.') stem = "game" + stem;
  return stem;
}

bool ship_command(int argc, char** argv, int* status) {
  if (argc < 2) return false;
  std::string command = argv[1];
  if (command != "--pack" && command != "--fuse" && command != "--bundle") return false;
  if (argc != 5 || std::strcmp(argv[3], "-o") != 0)
    fail("usage: tarnix %s GAME_DIR -o %s", argv[1], command == "--bundle" ? "OUT_DIR" : "OUTPUT");
  fs::path game_dir = checked_game_dir(argv[2]);
  GameConf conf = folder_conf(game_dir);
  std::string output = argv[4];
  if (command == "--pack") {
    size_t files = pack(game_dir, conf, output);
    std::printf("Packed %zu files of %s into %s\n", files, game_dir.c_str(), output.c_str());
  } else if (command == "--fuse") {
    fuse(game_dir, conf, output);
    std::printf("Fused %s into %s\n", game_dir.c_str(), output.c_str());
  } else {
    bundle(game_dir, conf, output);
  }
  *status = 0;
  return true;
}

}  // namespace tarnix
