#include "platform/win/debug.h"

#include "platform/com/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// One write per call, so lines of different threads do not interleave.
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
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
