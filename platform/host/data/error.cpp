#include "platform/host/data/error.h"

#include <cpl_error.h>

namespace quor::data {

namespace {
thread_local std::string g_last;
}

HRESULT Fail(HRESULT hr, std::string message) {
  g_last = std::move(message);
  return hr;
}

const std::string& LastErrorMessage() { return g_last; }

void ClearError() { g_last.clear(); }

std::string GdalErrorText(const char* fallback) {
  const char* msg = CPLGetLastErrorMsg();
  if (msg && *msg) return msg;
  return fallback ? fallback : "";
}

}  // namespace quor::data
