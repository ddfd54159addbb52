/*
 * Creates, deep-copies, converts and releases VARIANT values and the SAFEARRAYs they can hold. The
 * two halves call each other: a variant holding an array is cleared and copied through
 * SafeArrayDestroy and SafeArrayCopy, which return to VariantClear and VariantCopy for arrays of
 * variants. Ownership follows the vt tag, so tag and payload must agree, and VT_BYREF values are
 * borrowed: their bits are copied and nothing is released. VariantCopy and VariantChangeType clear
 * their destination, so it must have been initialised first.
 */
#include "platform/com/variant.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>
#include <string>

// Overwrites without releasing, so a variant that already owns something needs VariantClear
// instead.
void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!(v->vt & VT_BYREF)) {
    // VT_ARRAY is a flag added to the element type, so it is tested before the switch, which
    // matches plain tags only.
    if (v->vt & VT_ARRAY) {
      SafeArrayDestroy(v->parray);
    } else {
      switch (v->vt) {
        case VT_BSTR: SysFreeString(v->bstrVal); break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
          if (v->punkVal) v->punkVal->Release();
          break;
        default: break;
      }
    }
  }
  // With the tag back at VT_EMPTY, a second clear finds nothing to release.
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (dst == src) return S_OK;
  VARIANT tmp;
  // Starts as a bitwise copy; the branches below then replace or add a reference to whatever the
  // source owns.
  std::memcpy(&tmp, src, sizeof tmp);
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      tmp.parray = nullptr;
      if (src->parray) {
        HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (src->vt == VT_BSTR) {
      tmp.bstrVal = nullptr;
      if (src->bstrVal) {
        // Copying by stored length keeps any NUL inside the text.
        tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!tmp.bstrVal) return E_OUTOFMEMORY;
      }
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  // dst is cleared only once the copy is complete, so a failure leaves it unchanged, and src may
  // even lie inside an array that dst owns.
  VariantClear(dst);
  std::memcpy(dst, &tmp, sizeof tmp);
  return S_OK;
}

namespace {

// Tags carrying the VT_BYREF or VT_ARRAY flag match no case, so VariantChangeType rejects them as
// sources.
bool is_numeric(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
    case VT_R4: case VT_R8: case VT_BOOL: case VT_DATE: case VT_ERROR:
      return true;
    default:
      return false;
  }
}

double as_double(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_INT: return v.intVal;
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    case VT_UI8: return static_cast<double>(v.ullVal);
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;
    // Any nonzero boolVal counts as -1, so true converts to -1 in signed types and overflows in
    // unsigned ones.
    case VT_BOOL: return v.boolVal ? -1.0 : 0.0;
    case VT_ERROR: return v.scode;
    default: return 0;
  }
}

// Excludes only the floating types, so callers must already know that the tag is numeric.
bool is_integer_type(VARTYPE vt) {
  return vt != VT_R4 && vt != VT_R8 && vt != VT_DATE;
}

// Exact 64-bit value of an integer-typed variant (so large VT_I8 values
// survive a conversion between integer types).
bool as_int64(const VARIANT& v, int64_t& out) {
  switch (v.vt) {
    case VT_I8: out = v.llVal; return true;
    case VT_UI8:
      // The upper half of the unsigned range has no int64_t value; int_into deals with it after
      // this returns false.
      if (v.ullVal > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
      out = static_cast<int64_t>(v.ullVal);
      return true;
    default: {
      if (!is_integer_type(v.vt)) return false;
      // The remaining integer types have at most 32 bits, which a double holds exactly.
      out = static_cast<int64_t>(as_double(v));
      return true;
    }
  }
}

template <class T>
HRESULT round_into(double d, T& out) {
  if (std::isnan(d)) return DISP_E_OVERFLOW;
  // Conversions to integers round half to even, as the platform did.
  double r = std::nearbyint(d);
  // The range is tested after rounding: 255.4 fits an unsigned byte as 255, while 255.5 rounds to
  // 256 and overflows.
  if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
      r > static_cast<double>(std::numeric_limits<T>::max()))
    return DISP_E_OVERFLOW;
  out = static_cast<T>(r);
  return S_OK;
}

template <class T>
HRESULT int_into(const VARIANT& src, T& out) {
  int64_t i;
  if (is_integer_type(src.vt) && as_int64(src, i)) {
    // The upper limit is compared as unsigned because the uint64_t maximum would turn into -1 as
    // an int64_t. The i > 0 test keeps negative values out of that cast.
    if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
      return DISP_E_OVERFLOW;
    out = static_cast<T>(i);
    return S_OK;
  }
  // A VT_UI8 above the signed maximum is copied whole here, since a trip through double would lose
  // its low digits.
  if (src.vt == VT_UI8 && std::is_same_v<T, uint64_t>) {
    out = static_cast<T>(src.ullVal);
    return S_OK;
  }
  return round_into(as_double(src), out);
}

// Accepts exactly one number with optional blanks around it. " 12 " gives 12, while "12 px" and
// blank text fail, so an empty string does not become zero.
bool parse_number(const wchar_t* s, double& out) {
  if (!s) return false;
  while (*s == L' ' || *s == L'\t') ++s;
  if (!*s) return false;
  wchar_t* end = nullptr;
  errno = 0;
  double d = std::wcstod(s, &end);
  if (end == s) return false;
  while (*end == L' ' || *end == L'\t') ++end;
  if (*end) return false;
  out = d;
  return true;
}

std::wstring format_number(const VARIANT& v) {
  wchar_t buf[64];
  switch (v.vt) {
    case VT_R4: std::swprintf(buf, 64, L"%.9g", static_cast<double>(v.fltVal)); break;
    case VT_R8:
    case VT_DATE: std::swprintf(buf, 64, L"%.17g", v.dblVal); break;
    case VT_BOOL: return v.boolVal ? L"True" : L"False";
    case VT_I8: std::swprintf(buf, 64, L"%lld", static_cast<long long>(v.llVal)); break;
    case VT_UI8: std::swprintf(buf, 64, L"%llu", static_cast<unsigned long long>(v.ullVal)); break;
    default: std::swprintf(buf, 64, L"%.0f", as_double(v)); break;
  }
  // Shortest text that reads back to the same double.
  if (v.vt == VT_R8) {
    // Tries rising precision until the text reads back equal: 0.1 stops at once as "0.1", where 17
    // digits would give 0.10000000000000001. NaN equals nothing, so it falls through to buf.
    for (int prec = 1; prec <= 17; ++prec) {
      wchar_t t[64];
      std::swprintf(t, 64, L"%.*g", prec, v.dblVal);
      if (std::wcstod(t, nullptr) == v.dblVal) return t;
    }
  }
  return buf;
}

}  // namespace

// Reduces the source to a number in from, converts that into out, and replaces dst only on
// success. dst and src may be the same variant, because src is fully read before dst is cleared.
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, uint16_t /*flags*/, VARTYPE vt) {
  if (!dst || !src) return E_INVALIDARG;
  if (src->vt == vt) return VariantCopy(dst, src);
  VARIANT out;
  VariantInit(&out);
  out.vt = vt;

  // Text sources are parsed first, so the rest only sees numbers.
  VARIANT num;
  VariantInit(&num);
  const VARIANT* from = src;
  if (src->vt == VT_BSTR && vt != VT_BSTR) {
    const wchar_t* s = src->bstrVal ? src->bstrVal : L"";
    // The two words are understood in either case for a boolean target only. Other text must parse
    // as a number, so "2.5" gives true and "yes" is a type mismatch.
    if (vt == VT_BOOL && (!wcscasecmp(s, L"true") || !wcscasecmp(s, L"false"))) {
      out.boolVal = !wcscasecmp(s, L"true") ? VARIANT_TRUE : VARIANT_FALSE;
      VariantClear(dst);
      *dst = out;
      return S_OK;
    }
    double d;
    if (!parse_number(s, d)) return DISP_E_TYPEMISMATCH;
    num.vt = VT_R8;
    num.dblVal = d;
    from = &num;
  } else if (src->vt == VT_EMPTY) {
    // An empty source acts as the integer 0, giving "0" as text and false as a boolean.
    num.vt = VT_I4;
    num.lVal = 0;
    from = &num;
  } else if (!is_numeric(src->vt)) {
    // Null, interface, array and by-reference sources end here, with dst untouched.
    return DISP_E_TYPEMISMATCH;
  }

  HRESULT hr = S_OK;
  switch (vt) {
    case VT_EMPTY: break;
    case VT_I1: hr = int_into(*from, out.cVal); break;
    case VT_I2: hr = int_into(*from, out.iVal); break;
    case VT_I4: hr = int_into(*from, out.lVal); break;
    case VT_INT: hr = int_into(*from, out.intVal); break;
    case VT_I8: hr = int_into(*from, out.llVal); break;
    case VT_UI1: hr = int_into(*from, out.bVal); break;
    case VT_UI2: hr = int_into(*from, out.uiVal); break;
    case VT_UI4: hr = int_into(*from, out.ulVal); break;
    case VT_UINT: hr = int_into(*from, out.uintVal); break;
    case VT_UI8: hr = int_into(*from, out.ullVal); break;
    case VT_R4: {
      double d = as_double(*from);
      // Only finite values can overflow; infinity and NaN carry over into the float.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) hr = DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(d);
      break;
    }
    case VT_R8: out.dblVal = as_double(*from); break;
    case VT_DATE: out.date = as_double(*from); break;
    case VT_BOOL: out.boolVal = as_double(*from) != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_ERROR: hr = int_into(*from, out.scode); break;
    case VT_BSTR: {
      std::wstring t = format_number(*from);
      out.bstrVal = SysAllocString(t.c_str());
      if (!out.bstrVal) hr = E_OUTOFMEMORY;
      break;
    }
    default: hr = DISP_E_BADVARTYPE; break;
  }
  if (FAILED(hr)) return hr;
  // The assignment below hands any string in out over to dst, so out must not be cleared
  // afterwards.
  VariantClear(dst);
  *dst = out;
  return S_OK;
}

// ---- SAFEARRAY ----

namespace {

// Zero means the type cannot be an element, and SafeArrayCreate refuses it.
size_t element_size(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// One dimension of length zero makes the whole count zero, so element loops do nothing.
size_t element_count(const SAFEARRAY* a) {
  size_t n = 1;
  for (uint32_t i = 0; i < a->cDims; ++i) n *= a->rgsabound[i].cElements;
  return n;
}

SAFEARRAY* allocate(uint32_t dims) {
  // The struct already has room for one bound, so three dimensions need two more. Zeroed memory
  // also starts the lock count at 0.
  size_t bytes = sizeof(SAFEARRAY) + (dims > 1 ? (dims - 1) * sizeof(SAFEARRAYBOUND) : 0);
  auto* a = static_cast<SAFEARRAY*>(std::calloc(1, bytes));
  return a;
}

// Frees what the elements own but not pvData itself, and needs the bounds and vt still intact.
void release_elements(SAFEARRAY* a) {
  size_t n = element_count(a);
  switch (a->vt) {
    case VT_BSTR:
      for (size_t i = 0; i < n; ++i) SysFreeString(static_cast<BSTR*>(a->pvData)[i]);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      for (size_t i = 0; i < n; ++i)
        if (auto* p = static_cast<IUnknown**>(a->pvData)[i]) p->Release();
      break;
    case VT_VARIANT:
      for (size_t i = 0; i < n; ++i) VariantClear(&static_cast<VARIANT*>(a->pvData)[i]);
      break;
    default: break;
  }
}

// Offset of an element. indices[0] is the first dimension, which varies
// fastest; the bounds are stored last dimension first.
HRESULT offset_of(const SAFEARRAY* a, const LONG* idx, size_t& off) {
  if (!a || !idx) return E_INVALIDARG;
  size_t o = 0;
  for (uint32_t d = 0; d < a->cDims; ++d) {
    const SAFEARRAYBOUND& b = a->rgsabound[d];
    // For dimensions of 3 and 4 elements with lower bound 0, the stored order is 4, 3. Indices {2,
    // 1} give o = 1, then 1 * 3 + 2 = 5, which is byte offset 40 for doubles.
    LONG i = idx[a->cDims - 1 - d] - b.lLbound;
    if (i < 0 || static_cast<ULONG>(i) >= b.cElements) return DISP_E_BADINDEX;
    o = o * b.cElements + static_cast<size_t>(i);
  }
  off = o * a->cbElements;
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, const SAFEARRAYBOUND* bounds) {
  size_t es = element_size(vt);
  if (!es || dims == 0 || dims > 0xFFFF || !bounds) return nullptr;
  SAFEARRAY* a = allocate(dims);
  if (!a) return nullptr;
  a->cDims = static_cast<uint16_t>(dims);
  a->cbElements = static_cast<ULONG>(es);
  a->vt = vt;
  // Stored with the last given dimension first, as the platform does.
  for (uint32_t i = 0; i < dims; ++i) a->rgsabound[i] = bounds[dims - 1 - i];
  size_t n = element_count(a);
  // Zeroed slots read as null strings, null interfaces or empty variants, so an array that was
  // never filled can still be destroyed. An empty array gets one spare element, so a null pvData
  // means failure.
  a->pvData = std::calloc(n ? n : 1, es);
  if (!a->pvData) {
    std::free(a);
    return nullptr;
  }
  return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG count) {
  SAFEARRAYBOUND b{count, lbound};
  return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (!a) return S_OK;
  // A pointer from SafeArrayAccessData may still be in use, so a locked array is left whole.
  if (a->cLocks) return DISP_E_ARRAYISLOCKED;
  release_elements(a);
  std::free(a->pvData);
  std::free(a);
  return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* a, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!a) return S_OK;
  SAFEARRAY* c = allocate(a->cDims);
  if (!c) return E_OUTOFMEMORY;
  std::memcpy(c, a, sizeof(SAFEARRAY) + (a->cDims > 1 ? (a->cDims - 1) * sizeof(SAFEARRAYBOUND) : 0));
  // The header copy brought along the source's lock count, but nobody holds a lock on the new
  // array.
  c->cLocks = 0;
  size_t n = element_count(a);
  c->pvData = std::calloc(n ? n : 1, a->cbElements);
  if (!c->pvData) {
    std::free(c);
    return E_OUTOFMEMORY;
  }
  switch (a->vt) {
    case VT_BSTR:
      for (size_t i = 0; i < n; ++i) {
        BSTR s = static_cast<BSTR*>(a->pvData)[i];
        static_cast<BSTR*>(c->pvData)[i] = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
      }
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      for (size_t i = 0; i < n; ++i) {
        IUnknown* p = static_cast<IUnknown**>(a->pvData)[i];
        // The copy holds its own reference, which release_elements later gives back.
        if (p) p->AddRef();
        static_cast<IUnknown**>(c->pvData)[i] = p;
      }
      break;
    case VT_VARIANT:
      // The target slots are zeroed, so VariantCopy finds nothing to release when it clears them.
      for (size_t i = 0; i < n; ++i)
        VariantCopy(&static_cast<VARIANT*>(c->pvData)[i], &static_cast<const VARIANT*>(a->pvData)[i]);
      break;
    default: std::memcpy(c->pvData, a->pvData, n * a->cbElements); break;
  }
  *out = c;
  return S_OK;
}

uint32_t SafeArrayGetDim(const SAFEARRAY* a) { return a ? a->cDims : 0; }
uint32_t SafeArrayGetElemsize(const SAFEARRAY* a) { return a ? a->cbElements : 0; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* a, VARTYPE* vt) {
  if (!a || !vt) return E_INVALIDARG;
  *vt = a->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* a, uint32_t dim, LONG* lb) {
  if (!a || !lb) return E_INVALIDARG;
  // Dimensions count from 1 and the bounds are stored in reverse, so dimension 1 of 2 is
  // rgsabound[1].
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  *lb = a->rgsabound[a->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* a, uint32_t dim, LONG* ub) {
  if (!a || !ub) return E_INVALIDARG;
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = a->rgsabound[a->cDims - dim];
  *ub = b.lLbound + static_cast<LONG>(b.cElements) - 1;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
  if (!a || !data) return E_INVALIDARG;
  // Each successful call needs a matching SafeArrayUnaccessData, or SafeArrayDestroy will refuse
  // the array.
  ++a->cLocks;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  // An unmatched call is refused, as the decrement would take the count below zero.
  if (a->cLocks == 0) return E_UNEXPECTED;
  --a->cLocks;
  return S_OK;
}

// Gives the caller its own copy: a string to free, a reference to release or a variant to clear.
// Whatever out held before is overwritten without being released.
HRESULT SafeArrayGetElement(const SAFEARRAY* a, const LONG* indices, void* out) {
  size_t off;
  if (!out) return E_INVALIDARG;
  HRESULT hr = offset_of(a, indices, off);
  if (FAILED(hr)) return hr;
  const char* p = static_cast<const char*>(a->pvData) + off;
  switch (a->vt) {
    case VT_BSTR: {
      BSTR s = *reinterpret_cast<const BSTR*>(p);
      *static_cast<BSTR*>(out) = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* u = *reinterpret_cast<IUnknown* const*>(p);
      if (u) u->AddRef();
      *static_cast<IUnknown**>(out) = u;
      return S_OK;
    }
    case VT_VARIANT:
      VariantInit(static_cast<VARIANT*>(out));
      return VariantCopy(static_cast<VARIANT*>(out), reinterpret_cast<const VARIANT*>(p));
    default: std::memcpy(out, p, a->cbElements); return S_OK;
  }
}

// For strings and interfaces, value is the pointer itself, not the address of a variable holding
// it as out is in SafeArrayGetElement. For other types it points to the data.
HRESULT SafeArrayPutElement(SAFEARRAY* a, const LONG* indices, const void* value) {
  size_t off;
  HRESULT hr = offset_of(a, indices, off);
  if (FAILED(hr)) return hr;
  char* p = static_cast<char*>(a->pvData) + off;
  switch (a->vt) {
    case VT_BSTR: {
      BSTR& slot = *reinterpret_cast<BSTR*>(p);
      auto src = static_cast<const wchar_t*>(value);
      // Copied before the old string is freed, so value may be the text already in this slot.
      BSTR n = src ? SysAllocString(src) : nullptr;
      SysFreeString(slot);
      slot = n;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown*& slot = *reinterpret_cast<IUnknown**>(p);
      auto* u = static_cast<IUnknown*>(const_cast<void*>(value));
      // Adding the new reference first keeps an object alive when it is stored again over its own
      // last reference.
      if (u) u->AddRef();
      if (slot) slot->Release();
      slot = u;
      return S_OK;
    }
    case VT_VARIANT:
      // VariantCopy also releases the slot's previous contents.
      return VariantCopy(reinterpret_cast<VARIANT*>(p), static_cast<const VARIANT*>(value));
    default: std::memcpy(p, value, a->cbElements); return S_OK;
  }
}
