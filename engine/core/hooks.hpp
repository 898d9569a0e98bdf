// Close hooks: a service that others keep things of (the window's textures,
// the sound service's sources) lets them register a release function, which
// it calls before it closes, so nobody keeps what the service takes away.
#pragma once

#include <array>

#include "core/log.hpp"

namespace tarnix {

struct CloseHooks {
  std::array<void (*)(), 8> release;
};

// Registers release (a second registration is ignored); more than eight is
// fatal, naming the service.
inline void hooks_add(CloseHooks* hooks, void (*release)(), const char* service) {
  for (auto& hook : hooks->release) {
    if (hook == release) return;
    if (!hook) {
      hook = release;
      return;
    }
  }
  LOG_ERROR("Too many pools registered for %s", service);
}

// Calls every release function, in registration order.
inline void hooks_run(const CloseHooks* hooks) {
  for (auto* release : hooks->release)
    if (release) release();
}

}  // namespace tarnix
