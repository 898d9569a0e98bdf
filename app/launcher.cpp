#include "launcher.hpp"

#include "zelto.hpp"

namespace tarnix {

int tarnix_main(int argc, char** argv) {
  zelto_init();
  zelto_params(argc, argv);
  int result = zelto_states_run("mirel_scripts/main.lua");
  zelto_close();
  return result;
}

}  // namespace tarnix
