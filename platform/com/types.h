/*
 * Supplies the fixed-width aliases, truth values, result codes and creation flags that the COM
 * code is built on. A result is a signed 32-bit number whose top bit marks failure, so SUCCEEDED
 * and FAILED need only test the sign.
 */
#pragma once
// The few COM base types the module is written against, with the widths
// they have on the platform the module was designed for.
#include <cstdint>
#include <cstddef>

using HRESULT = int32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using BOOL = int32_t;
using VARIANT_BOOL = int16_t;
using SCODE = int32_t;
using LCID = uint32_t;
using OLECHAR = wchar_t;
using LPOLESTR = wchar_t*;
using LPCOLESTR = const wchar_t*;
using BSTR = wchar_t*;
using DATE = double;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
// True has all bits set and differs from TRUE, so test a VARIANT_BOOL against zero and do not
// compare it with 1.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Failure codes exceed the int32_t range as written, so they are cast: 0x80004005 becomes
// -2147467259.
constexpr HRESULT hr_code(uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
// Counts as success, so a test for S_OK is stricter than SUCCEEDED.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = hr_code(0x80004001);
constexpr HRESULT E_NOINTERFACE = hr_code(0x80004002);
constexpr HRESULT E_POINTER = hr_code(0x80004003);
constexpr HRESULT E_ABORT = hr_code(0x80004004);
constexpr HRESULT E_FAIL = hr_code(0x80004005);
constexpr HRESULT E_UNEXPECTED = hr_code(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = hr_code(0x80070005);
constexpr HRESULT E_HANDLE = hr_code(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = hr_code(0x8007000E);
constexpr HRESULT E_INVALIDARG = hr_code(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = hr_code(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr_code(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = hr_code(0x80040154);
constexpr HRESULT REGDB_E_READREGDB = hr_code(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = hr_code(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = hr_code(0x80040152);
constexpr HRESULT SELFREG_E_CLASS = hr_code(0x80040201);
constexpr HRESULT DISP_E_TYPEMISMATCH = hr_code(0x80020005);
constexpr HRESULT DISP_E_OVERFLOW = hr_code(0x8002000A);
constexpr HRESULT DISP_E_BADVARTYPE = hr_code(0x80020008);
constexpr HRESULT DISP_E_BADINDEX = hr_code(0x8002000B);
constexpr HRESULT DISP_E_ARRAYISLOCKED = hr_code(0x8002000D);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Win32 error codes turned into HRESULTs (facility 7).
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t err) {
  // Error 5 gives 0x80070005, the value of E_ACCESSDENIED. Zero is handled apart because it would
  // otherwise turn into the failure 0x80070000.
  return err == 0 ? S_OK : static_cast<HRESULT>((err & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

// Class contexts, as passed to object creation.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
// The four flags above combined: 1 + 2 + 4 + 16.
constexpr DWORD CLSCTX_ALL = 23;
