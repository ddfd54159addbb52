#pragma once
// The C runtime generator of the original platform, for code whose results
// are tied to its sequence: x = x * 214013 + 2531011, result (x >> 16) &
// 0x7fff. The state is per thread and starts at seed 1 in every new thread.
// Named apart from libc's rand/srand, which it does not replace.

namespace quor {

constexpr int CRT_RAND_MAX = 0x7fff;

int crt_rand();
void crt_srand(unsigned int seed);

}  // namespace quor
