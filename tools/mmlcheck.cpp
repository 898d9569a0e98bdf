// mmlcheck: reads MML files as the engine does and reports, per file, the node
// count or the reader's message; with --format, rewrites each good file with
// the indented writer (comments are not kept).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/mem.hpp"
#include "mml/mml.hpp"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: mmlcheck [--format] FILE...\n"
               "  Reads each MML file and prints \"FILE: ok (N nodes)\" or the reader's error.\n"
               "  --format  rewrites each file that reads with the indented layout\n"
               "            (comments are dropped); files with errors are left as they are.\n"
               "A NUL byte anywhere in a file is an error: the engine stops reading there.\n"
               "Exit status: 0 when every file reads, 1 when one does not, 2 on bad usage.\n");
}

// The file's bytes, or false with a reason when it cannot be read.
bool read_whole(const std::string& path, std::string* text, std::string* reason) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    *reason = "no such file";
    return false;
  }
  if (!std::filesystem::is_regular_file(path, ec)) {
    *reason = "not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  if (!in) {
    *reason = "cannot be read";
    return false;
  }
  *text = ss.str();
  return true;
}

// Replaces the file through a temporary file in the same folder and a rename,
// so that a failure leaves either the old file or the new one, never half of
// one. The new file keeps the old one's permissions; a symbolic link is
// followed and its target replaced.
bool write_whole(const std::string& path, const char* text) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::canonical(path, ec);
  // A read-only file stays as it is, although its folder would allow the rename.
  if (ec || access(target.c_str(), W_OK) != 0) return false;
  std::string temp = target.string() + ".mmlcheck-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat st;
  size_t length = std::strlen(text);
  bool ok = stat(target.c_str(), &st) == 0 && fchmod(fd, st.st_mode & 07777) == 0;
  for (size_t done = 0; ok && done < length;) {
    ssize_t n = write(fd, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

// Checks (and with format, rewrites) one file; false when it fails.
bool check_file(const std::string& path, bool format) {
  std::string text;
  std::string reason;
  if (!read_whole(path, &text, &reason)) {
    std::printf("%s: %s\n", path.c_str(), reason.c_str());
    return false;
  }
  // The engine reads a text up to its first NUL byte: what follows one would
  // be ignored, and lost by formatting.
  size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    std::printf("%s: NUL byte at offset %zu (the engine reads only the text before it)\n",
                path.c_str(), nul);
    return false;
  }
  tarnix::MMLDocument doc;
  if (!tarnix::mml_deserialize(&doc, text.c_str())) {
    std::printf("%s: %s\n", path.c_str(), tarnix::mml_last_error(&doc));
    return false;
  }
  uint32_t count = doc.nodes.size;
  const char* status = "ok";
  bool ok = true;
  if (format) {
    char* formatted = tarnix::mml_serialize(&doc);
    if (text != formatted) {
      status = "formatted";
      if (!write_whole(path, formatted)) {
        status = "cannot be written";
        ok = false;
      }
    }
    tarnix::mem_free(formatted);
  }
  tarnix::mml_free(&doc);
  if (ok)
    std::printf("%s: %s (%u nodes)\n", path.c_str(), status, count);
  else
    std::printf("%s: %s\n", path.c_str(), status);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool format = false;
  int first = 1;
  for (; first < argc; first++) {
    if (std::strcmp(argv[first], "--format") == 0) {
      format = true;
    } else if (std::strcmp(argv[first], "--") == 0) {
      first++;
      break;
    } else if (argv[first][0] == '-' && argv[first][1] != '\0') {
      std::fprintf(stderr, "mmlcheck: unknown option %s\n", argv[first]);
      usage();
      return 2;
    } else {
      break;
    }
  }
  if (first >= argc) {
    usage();
    return 2;
  }
  bool all_ok = true;
  for (int i = first; i < argc; i++) all_ok = check_file(argv[i], format) && all_ok;
  return all_ok ? 0 : 1;
}
