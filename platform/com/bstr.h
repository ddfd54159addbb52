#pragma once
// BSTR: a length-prefixed wchar_t buffer (the 4-byte prefix holds the byte
// length, as on the original platform), terminated by a NUL that the length
// does not count. A null BSTR is an empty string.
#include "platform/com/types.h"

BSTR SysAllocString(const wchar_t* s);
BSTR SysAllocStringLen(const wchar_t* s, uint32_t len);
// Takes its byte length from the argument; a trailing odd byte is dropped.
BSTR SysAllocStringByteLen(const char* s, uint32_t bytes);
int SysReAllocString(BSTR* b, const wchar_t* s);
void SysFreeString(BSTR b);
uint32_t SysStringLen(BSTR b);
uint32_t SysStringByteLen(BSTR b);

void* CoTaskMemAlloc(size_t bytes);
void* CoTaskMemRealloc(void* p, size_t bytes);
void CoTaskMemFree(void* p);
