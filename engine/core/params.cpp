// Command-line arguments as stored by the process entry.
#include "core/params.hpp"

#include <cstring>

namespace tarnix {

namespace {
int largc = 0;
char** largv = nullptr;
}  // namespace

void params_init(int argc, char** argv) {
  largc = argc;
  largv = argv;
}

int params_count() { return largc > 0 ? largc - 1 : 0; }

const char* params_get(int i) { return largv[i + 1]; }

int params_find(const char* text) {
  for (int i = 0; i < params_count(); i++)
    if (std::strcmp(params_get(i), text) == 0) return i;
  return -1;
}

}  // namespace tarnix
