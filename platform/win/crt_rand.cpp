/*
 * Steps a per-thread linear generator modulo 2^32 by unsigned wraparound; seed 1 first yields 41.
 */
#include "platform/win/crt_rand.h"

#include <cstdint>

namespace quor {
namespace {
thread_local uint32_t t_state = 1;
}

int crt_rand() {
  t_state = t_state * 214013u + 2531011u;
  return static_cast<int>((t_state >> 16) & 0x7fffu);
}

void crt_srand(unsigned int seed) { t_state = seed; }

}  // namespace quor
