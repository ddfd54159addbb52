/*
 * Wraps a VARIANT as a value that owns its contents, with constructors that set the type tag and
 * the matching union member together. Copies go through VariantCopy, while moves, Attach and
 * Detach transfer the raw bytes and then reset the source, so each string or interface reference
 * keeps a single owner. The To... methods convert through a temporary in Convert and report an
 * HRESULT; the As... methods call them and substitute a fallback on failure.
 */
#include "platform/basalt/variant.h"

#include <cmath>
#include <cstring>
#include <limits>

Variant::Variant(const VARIANT& v) {
  // VariantCopy first clears its destination, so the fields must be initialised or it would try to
  // free whatever they happened to hold.
  VariantInit(this);
  VariantCopy(this, &v);
}

Variant::Variant(Variant&& v) noexcept {
  std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&v), sizeof(VARIANT));
  // Resets the source without clearing it: its string or interface now belongs to this object, and
  // releasing it here would leave a dangling pointer.
  VariantInit(&v);
}

Variant::Variant(int32_t v) {
  VariantInit(this);
  vt = VT_I4;
  lVal = v;
}
Variant::Variant(int16_t v) {
  VariantInit(this);
  vt = VT_I2;
  iVal = v;
}
Variant::Variant(uint8_t v) {
  VariantInit(this);
  vt = VT_UI1;
  bVal = v;
}
Variant::Variant(double v) {
  VariantInit(this);
  vt = VT_R8;
  dblVal = v;
}
Variant::Variant(float v) {
  VariantInit(this);
  vt = VT_R4;
  fltVal = v;
}
Variant::Variant(bool v) {
  VariantInit(this);
  vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so the bool cannot simply be assigned.
  boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
}
Variant::Variant(const wchar_t* v) {
  VariantInit(this);
  vt = VT_BSTR;
  // Null text is stored as an empty string, not as an empty variant.
  bstrVal = SysAllocString(v ? v : L"");
}
Variant::Variant(const String& v) {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = SysAllocStringLen(v.c_str(), static_cast<uint32_t>(v.Length()));
}
Variant::Variant(const BString& v) {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = SysAllocStringLen(v.c_str(), v.Length());
}
Variant::Variant(IUnknown* v) {
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = v;
  // Takes a reference of its own, because VariantClear releases the pointer of a VT_UNKNOWN. A
  // null pointer keeps the type VT_UNKNOWN.
  if (v) v->AddRef();
}

Variant Variant::FromInt64(int64_t v) {
  Variant r;
  r.vt = VT_I8;
  r.llVal = v;
  return r;
}

// VARIANT_BOOL is a 16-bit integer type, so the plain constructor would store it as VT_I2. Any
// nonzero value is normalised to VARIANT_TRUE.
Variant Variant::FromVariantBool(VARIANT_BOOL v) {
  Variant r;
  r.vt = VT_BOOL;
  r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}

Variant& Variant::operator=(const VARIANT& v) {
  if (&v != static_cast<VARIANT*>(this)) VariantCopy(this, &v);
  return *this;
}

Variant& Variant::operator=(Variant&& v) noexcept {
  if (&v != this) {
    VariantClear(this);
    std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&v), sizeof(VARIANT));
    VariantInit(&v);
  }
  return *this;
}

HRESULT Variant::Copy(const VARIANT* src) {
  if (!src) return E_POINTER;
  return VariantCopy(this, src);
}

HRESULT Variant::Attach(VARIANT* src) {
  if (!src) return E_POINTER;
  // Without this check, attaching a variant to itself would clear the value and lose it.
  if (src == this) return S_OK;
  VariantClear(this);
  std::memcpy(static_cast<VARIANT*>(this), src, sizeof(VARIANT));
  VariantInit(src);
  return S_OK;
}

HRESULT Variant::Detach(VARIANT* dst) {
  if (!dst) return E_POINTER;
  if (dst == this) return S_OK;
  // dst must already be an initialised VARIANT, since its old contents are released here.
  VariantClear(dst);
  std::memcpy(dst, static_cast<VARIANT*>(this), sizeof(VARIANT));
  VariantInit(this);
  return S_OK;
}

// Converts src, or this object when src is null, into a temporary, so a failed conversion leaves
// the current value untouched. On success the temporary's bytes move in, and it must not be
// cleared afterwards.
HRESULT Variant::ChangeType(VARTYPE type, const VARIANT* src) {
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = VariantChangeType(&out, src ? src : this, 0, type);
  if (FAILED(hr)) return hr;
  VariantClear(this);
  std::memcpy(static_cast<VARIANT*>(this), &out, sizeof(VARIANT));
  return S_OK;
}

bool Variant::IsNumeric() const {
  switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
    case VT_R4: case VT_R8: case VT_BOOL:
      return true;
    default:
      return false;
  }
}

namespace {

template <class F>
HRESULT Convert(const VARIANT& v, VARTYPE type, F take) {
  // VariantChangeType would turn an empty variant into 0 or an empty string; refusing it lets
  // callers tell "no value" from a real zero.
  if (v.vt == VT_EMPTY || v.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = VariantChangeType(&out, &v, 0, type);
  // take runs only on success, so the caller's output is untouched on failure. It must copy what
  // it needs, because the temporary and its string are freed right after.
  if (SUCCEEDED(hr)) take(out);
  VariantClear(&out);
  return hr;
}

}  // namespace

HRESULT Variant::ToDouble(double* out) const {
  if (!out) return E_POINTER;
  return Convert(*this, VT_R8, [&](const VARIANT& r) { *out = r.dblVal; });
}

HRESULT Variant::ToInt32(int32_t* out) const {
  if (!out) return E_POINTER;
  return Convert(*this, VT_I4, [&](const VARIANT& r) { *out = r.lVal; });
}

HRESULT Variant::ToBool(bool* out) const {
  if (!out) return E_POINTER;
  return Convert(*this, VT_BOOL, [&](const VARIANT& r) { *out = r.boolVal != VARIANT_FALSE; });
}

HRESULT Variant::ToString(String* out) const {
  if (!out) return E_POINTER;
  // Strings are copied directly and by length, which keeps embedded null characters; a null BSTR
  // reads as empty.
  if (vt == VT_BSTR) {
    *out = String(bstrVal ? bstrVal : L"", SysStringLen(bstrVal));
    return S_OK;
  }
  return Convert(*this, VT_BSTR, [&](const VARIANT& r) {
    *out = String(r.bstrVal ? r.bstrVal : L"", SysStringLen(r.bstrVal));
  });
}

double Variant::AsDouble() const {
  double d;
  // NaN marks a failed conversion and compares unequal even to itself, so test for it with
  // std::isnan.
  return SUCCEEDED(ToDouble(&d)) ? d : std::numeric_limits<double>::quiet_NaN();
}

int32_t Variant::AsInt32(int32_t def) const {
  int32_t i;
  return SUCCEEDED(ToInt32(&i)) ? i : def;
}

bool Variant::AsBool(bool def) const {
  bool b;
  return SUCCEEDED(ToBool(&b)) ? b : def;
}

String Variant::AsString() const {
  String s;
  return SUCCEEDED(ToString(&s)) ? s : String();
}

bool Variant::operator==(const Variant& o) const {
  // Nothing is converted: VT_I4 1 and VT_R8 1.0 are unequal.
  if (vt != o.vt) return false;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_BSTR:
      return std::wstring_view(bstrVal ? bstrVal : L"", SysStringLen(bstrVal)) ==
             std::wstring_view(o.bstrVal ? o.bstrVal : L"", SysStringLen(o.bstrVal));
    case VT_UNKNOWN:
    case VT_DISPATCH: return punkVal == o.punkVal;
    case VT_R8: return dblVal == o.dblVal;
    case VT_R4: return fltVal == o.fltVal;
    case VT_BOOL: return (boolVal != 0) == (o.boolVal != 0);
    case VT_I8:
    // Signed and unsigned types of one size share storage in the union, so comparing one member
    // compares the same bits for both.
    case VT_UI8: return llVal == o.llVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR: return lVal == o.lVal;
    case VT_I2:
    case VT_UI2: return iVal == o.iVal;
    case VT_I1:
    case VT_UI1: return bVal == o.bVal;
    // Types not listed, such as VT_DATE or arrays, compare unequal even to an identical copy.
    default: return false;
  }
}
