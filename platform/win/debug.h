#pragma once
// Debugger output. Where it goes is chosen by GPZU_DEBUG_LOG at each call:
// "1" or "stderr" writes to standard error, any other non-empty value names
// a file the text is appended to, unset or empty drops it. The text is
// written as given (callers end their lines with "\n").
#include "platform/win/types.h"

void OutputDebugStringA(LPCSTR lpOutputString);
void OutputDebugStringW(LPCWSTR lpOutputString);

// A line "mark SECONDS WHAT" with the wall clock's seconds since the epoch,
// to the same place: where a run's time goes, step by step, can be read
// from the log beside the moment the process was started.
void OutputDebugMark(LPCSTR what);
