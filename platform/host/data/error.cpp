#include "platform/host/data/error.h"

#include <cpl_error.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <unistd.h>

namespace quor::data {

namespace {
thread_local std::string g_last;
// Workers of a run fail on threads of their own; the run's thread reads this.
std::mutex g_runLock;
std::string g_runLast;

bool IsNoSpace(int error) { return error == ENOSPC || error == EDQUOT; }

// The system's words for a full disk or quota, and SQLite's for the first.
bool SaysNoSpace(const std::string& said) {
  return said.find(std::strerror(ENOSPC)) != std::string::npos || said.find(std::strerror(EDQUOT)) != std::string::npos ||
         said.find("database or disk is full") != std::string::npos;
}
}  // namespace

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

namespace {
// Whether the device that holds the folder has no room left for this user
// (root may write into the blocks kept back from others).
bool NoRoomLeft(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::space_info room = std::filesystem::space(folder, ec);
  return !ec && (::geteuid() == 0 ? room.free : room.available) == 0;
}
}  // namespace

std::string WriteFailureCause(const std::string& path, int error, const std::string& said) {
  const std::filesystem::path p(path);
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  // A write whose error number was lost on the way (a close that was not
  // checked, the file then read back short) failed for want of room too
  // when none is left.
  if (IsNoSpace(error) || SaysNoSpace(said) || NoRoomLeft(folder))
    return "No space left on the device that holds the folder '" + folder + "'";
  if (!said.empty()) return said;
  if (error != 0) return std::strerror(error);
  return "the file was not written whole";
}

struct WriteWatchHandler {
  static void CPL_STDCALL Handle(CPLErr type, CPLErrorNum, const char* message) {
    const int error = errno;
    auto* watch = static_cast<WriteWatch*>(CPLGetErrorHandlerUserData());
    // A raster's statistics that cannot be saved beside it are only a
    // warning to GDAL; here they are part of the output.
    const bool unsaved = type == CE_Warning && message && std::strstr(message, "Unable to save auxiliary information");
    if (watch && (type >= CE_Failure || unsaved)) watch->Note(error, message);
    errno = error;
  }
};

WriteWatch::WriteWatch() { CPLPushErrorHandlerEx(&WriteWatchHandler::Handle, this); }

WriteWatch::~WriteWatch() { CPLPopErrorHandler(); }

void WriteWatch::Note(int error, const char* said) {
  // The first failure says why; a full disk met later still wins, as what
  // failed before may have been its first sign.
  if (!failed_) {
    error_ = error;
    said_ = said ? said : "";
  } else if (IsNoSpace(error) && !IsNoSpace(error_)) {
    error_ = error;
  }
  failed_ = true;
}

void WriteWatch::NoteFailure(const std::string& said) { Note(errno, said.c_str()); }

std::string WriteWatch::Cause(const std::string& path) const { return WriteFailureCause(path, error_, said_); }

HRESULT WriteWatch::Report(const std::string& lead, const std::string& path) const {
  return Fail(QUOR_E_WRITE_FAULT, lead + ": " + Cause(path) + ".");
}

}  // namespace quor::data
