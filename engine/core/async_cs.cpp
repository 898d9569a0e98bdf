// Critical sections: plain non-recursive pthread mutexes that are never
// destroyed, so they stay usable while the process exits.
#include "core/async_cs.hpp"

#include <pthread.h>

#include "core/log.hpp"

namespace tarnix {

namespace {
pthread_mutex_t critical_sections[async_max_cs];
uint32_t n_critical_sections = 4;
}  // namespace

void _async_init_cs() {
  for (pthread_mutex_t& m : critical_sections) pthread_mutex_init(&m, nullptr);
}

uint32_t async_make_cs() {
  async_enter_cs(0);
  uint32_t index = n_critical_sections;
  if (index < async_max_cs) n_critical_sections++;
  async_leave_cs(0);
  if (index >= async_max_cs)
    LOG_ERROR("Out of critical sections: all %u are in use", async_max_cs);
  return index;
}

void async_enter_cs(uint32_t index) { pthread_mutex_lock(&critical_sections[index]); }

void async_leave_cs(uint32_t index) { pthread_mutex_unlock(&critical_sections[index]); }

}  // namespace tarnix
