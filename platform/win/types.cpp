/*
 * Holds the last error in a thread-local that starts at 0.
 */
#include "platform/win/types.h"

namespace {
thread_local DWORD t_last_error = 0;
}

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD err) { t_last_error = err; }
