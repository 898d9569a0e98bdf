// The command-line arguments, counted without the program's own name.
#pragma once

namespace tarnix {

void params_init(int argc, char** argv);
int params_count();
const char* params_get(int i);
int params_find(const char* text);  // -1 when absent

}  // namespace tarnix
