#include "platform/host/data/error.h"

#include <cpl_error.h>

#include <mutex>

namespace quor::data {

namespace {
thread_local std::string g_last;
// Workers of a run fail on threads of their own; the run's thread reads this.
std::mutex g_runLock;
std::string g_runLast;
}

HRESULT Fail(HRESULT hr, std::string message) {
  g_last = std::move(message);
  std::lock_guard lock(g_runLock);
  g_runLast = g_last;
  return hr;
}

std::string LastRunErrorMessage() {
  std::lock_guard lock(g_runLock);
  return g_runLast;
}

void ClearRunError() {
  std::lock_guard lock(g_runLock);
  g_runLast.clear();
}

const std::string& LastErrorMessage() { return g_last; }

void ClearError() { g_last.clear(); }

std::string GdalErrorText(const char* fallback) {
  const char* msg = CPLGetLastErrorMsg();
  if (msg && *msg) return msg;
  return fallback ? fallback : "";
}

}  // namespace quor::data
