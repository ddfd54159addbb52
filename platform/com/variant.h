#pragma once
// VARIANT and SAFEARRAY with the type codes the module uses.
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

using VARTYPE = uint16_t;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  VARTYPE vt;                   // element type (kept here instead of a hidden prefix)
  SAFEARRAYBOUND rgsabound[1];  // cDims entries, last dimension first
};

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1, wReserved2, wReserved3;
  union {
    int64_t llVal;
    uint64_t ullVal;
    LONG lVal;
    ULONG ulVal;
    BYTE bVal;
    int16_t iVal;
    uint16_t uiVal;
    int8_t cVal;
    int32_t intVal;
    uint32_t uintVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IUnknown* pdispVal;
    SAFEARRAY* parray;
    VARIANT* pvarVal;
    void* byref;
  };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* v);
// Releases what the variant owns (string, interface, array) and empties it.
HRESULT VariantClear(VARIANT* v);
// Deep copy: strings and arrays are duplicated, interfaces get a reference.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
// Conversions between the numeric types, booleans and strings; text is parsed
// with the C locale. Out-of-range numbers give DISP_E_OVERFLOW.
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, uint16_t flags, VARTYPE vt);

SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG count);
HRESULT SafeArrayDestroy(SAFEARRAY* a);
HRESULT SafeArrayCopy(const SAFEARRAY* a, SAFEARRAY** out);
uint32_t SafeArrayGetDim(const SAFEARRAY* a);
uint32_t SafeArrayGetElemsize(const SAFEARRAY* a);
HRESULT SafeArrayGetVartype(const SAFEARRAY* a, VARTYPE* vt);
HRESULT SafeArrayGetLBound(const SAFEARRAY* a, uint32_t dim, LONG* lb);
HRESULT SafeArrayGetUBound(const SAFEARRAY* a, uint32_t dim, LONG* ub);
HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* a);
// Element access by one index per dimension; strings, variants and
// interfaces are copied in and out as VariantCopy would.
HRESULT SafeArrayGetElement(const SAFEARRAY* a, const LONG* indices, void* out);
HRESULT SafeArrayPutElement(SAFEARRAY* a, const LONG* indices, const void* value);
