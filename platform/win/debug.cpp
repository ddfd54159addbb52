/*
 * Sends debug text to the place the environment names. Every entry point ends in emit, which
 * opens, appends to and closes a named file on each call, so no descriptor is kept between calls.
 */
#include "platform/win/debug.h"

#include "platform/com/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

// One write per call, so lines of different threads do not interleave.
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      // Interrupted before any byte was written, so the same write is tried again; other errors
      // drop the rest.
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void emit(const char* text, size_t n) {
  const char* where = std::getenv("GPZU_DEBUG_LOG");
  if (!where || !*where || n == 0) return;
  if (std::strcmp(where, "1") == 0 || std::strcmp(where, "stderr") == 0) {
    write_all(STDERR_FILENO, text, n);
    return;
  }
  int fd = ::open(where, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;  // debug output never fails its caller
  write_all(fd, text, n);
  ::close(fd);
}

}  // namespace

void OutputDebugStringA(LPCSTR s) {
  if (s) emit(s, std::strlen(s));
}

void OutputDebugStringW(LPCWSTR s) {
  if (!s) return;
  std::string u = quor::ToUtf8Lossy(s);
  emit(u.data(), u.size());
}

void OutputDebugMark(LPCSTR what) {
  // Tested here as well as in emit, to skip the clock and formatting when output is off.
  const char* where = std::getenv("GPZU_DEBUG_LOG");
  if (!where || !*where || !what) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char line[256];
  const int n = std::snprintf(line, sizeof line, "mark %lld.%06ld %s\n", static_cast<long long>(now.tv_sec),
                              now.tv_nsec / 1000, what);
  // snprintf returns the untruncated length: for 300, only the 255 characters that line holds are
  // sent.
  if (n > 0) emit(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
}
