#pragma once
// What went wrong in the last failed data-access call on this thread, in
// words a user can act on (the path, and the reason). An HRESULT alone
// cannot say which file was missing; callers that report errors to the user
// read this text after a failure.
#include "platform/com/types.h"

#include <string>

namespace quor::data {

// Records the message and returns hr, so a failure reads
//   return Fail(E_FAIL, "Cannot open '" + path + "': ...");
HRESULT Fail(HRESULT hr, std::string message);
// UTF-8; empty when nothing has failed since the last ClearError.
const std::string& LastErrorMessage();
void ClearError();

// The last message any thread recorded since ClearRunError: what a run's
// failure without a message of its own is explained by.
std::string LastRunErrorMessage();
void ClearRunError();

// Turns GDAL's last error into text, or the fallback when GDAL said nothing.
std::string GdalErrorText(const char* fallback);

// Why a write of the file at path failed, from the system's error number
// at the failure and what the library said: a full disk or quota names the
// folder ("No space left on the device that holds the folder '/data'"),
// another error says its own words.
std::string WriteFailureCause(const std::string& path, int error, const std::string& said);

// Watches what GDAL reports on this thread while an output is written,
// flushed or closed, printing nothing: a write error is often only said
// (a call still answers success, and a close answers nothing), and the
// statistics beside a raster fail to be saved only with a warning. The
// first failure is kept with the error number of that moment, so a full
// disk is told apart from other write errors. Scopes nest like GDAL's
// error handlers.
class WriteWatch {
 public:
  WriteWatch();
  ~WriteWatch();
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  bool Failed() const { return failed_; }
  // A failure that a call answered without saying why (a short write, an
  // error code); the error number is taken now.
  void NoteFailure(const std::string& said);
  // Why the writes of the file at path failed: WriteFailureCause.
  std::string Cause(const std::string& path) const;
  // Fails with "<lead>: <cause>." (QUOR_E_WRITE_FAULT), where lead names
  // the output ("Cannot write the output '/data/slope.tif'").
  HRESULT Report(const std::string& lead, const std::string& path) const;

 private:
  friend struct WriteWatchHandler;
  void Note(int error, const char* said);

  bool failed_ = false;
  int error_ = 0;
  std::string said_;
};

}  // namespace quor::data

// Failures with a cause that callers may test for.
constexpr HRESULT QUOR_E_FILE_NOT_FOUND = HRESULT_FROM_WIN32(2);   // ERROR_FILE_NOT_FOUND
constexpr HRESULT QUOR_E_PATH_NOT_FOUND = HRESULT_FROM_WIN32(3);   // ERROR_PATH_NOT_FOUND
constexpr HRESULT QUOR_E_ALREADY_EXISTS = HRESULT_FROM_WIN32(183); // ERROR_ALREADY_EXISTS
constexpr HRESULT QUOR_E_BAD_FORMAT = HRESULT_FROM_WIN32(11);      // ERROR_BAD_FORMAT
constexpr HRESULT QUOR_E_WRITE_FAULT = HRESULT_FROM_WIN32(29);     // ERROR_WRITE_FAULT
constexpr HRESULT QUOR_E_NO_SPATIAL_REFERENCE = hr_code(0x80041001);
