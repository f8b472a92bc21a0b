#pragma once
// How many threads are worth starting for work that scales with the cores.

#include <sched.h>

#include <algorithm>
#include <thread>

namespace zel {

// The cores this process may run on (a taskset limits them), at least one.
inline int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, int(std::thread::hardware_concurrency()));
}

}  // namespace zel
