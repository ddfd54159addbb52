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

}  // namespace quor::data

// Failures with a cause that callers may test for.
constexpr HRESULT QUOR_E_FILE_NOT_FOUND = HRESULT_FROM_WIN32(2);   // ERROR_FILE_NOT_FOUND
constexpr HRESULT QUOR_E_PATH_NOT_FOUND = HRESULT_FROM_WIN32(3);   // ERROR_PATH_NOT_FOUND
constexpr HRESULT QUOR_E_ALREADY_EXISTS = HRESULT_FROM_WIN32(183); // ERROR_ALREADY_EXISTS
constexpr HRESULT QUOR_E_BAD_FORMAT = HRESULT_FROM_WIN32(11);      // ERROR_BAD_FORMAT
constexpr HRESULT QUOR_E_WRITE_FAULT = HRESULT_FROM_WIN32(29);     // ERROR_WRITE_FAULT
constexpr HRESULT QUOR_E_NO_SPATIAL_REFERENCE = hr_code(0x80041001);
