/*
 * Gives the element type, value range and default NoData of each pixel-type code, and converts
 * single values between double and VARIANT. Where a code has a C++ type of its own, the answer
 * comes from DispatchPixelType and numeric_limits; the bit types are handled apart because they
 * are stored as bytes. MakePixelVariant relies on FitsPixelType to check a value before casting
 * it, and VariantToDouble goes the opposite way. Nothing here keeps state.
 */
#include "platform/host/data/pixel_type.h"

#include <cfloat>
#include <cmath>

namespace quor::data {

VARTYPE PixelVarType(int32_t type) {
  // Stays VT_EMPTY for an unknown code, since the dispatcher then never calls the lambda.
  VARTYPE vt = VT_EMPTY;
  DispatchPixelType(type, [&](auto t) { vt = PixelTraits<decltype(t)>::vt; });
  return vt;
}

double PixelTypeMin(int32_t type) {
  switch (type) {
    case PT_U1: case PT_U2: case PT_U4: return 0;
    default: break;
  }
  double v = 0;
  // lowest() rather than min(), which for floating types is the smallest positive normal value.
  DispatchPixelType(type, [&](auto t) { v = static_cast<double>(std::numeric_limits<decltype(t)>::lowest()); });
  return v;
}

double PixelTypeMax(int32_t type) {
  // The bit types must be answered before the dispatch, which would treat them as uint8_t and give
  // 255. PT_U4 holds 2^4 - 1 = 15.
  switch (type) {
    case PT_U1: return 1;
    case PT_U2: return 3;
    case PT_U4: return 15;
    default: break;
  }
  double v = 0;
  DispatchPixelType(type, [&](auto t) { v = static_cast<double>(std::numeric_limits<decltype(t)>::max()); });
  return v;
}

double DefaultNoData(int32_t type) {
  switch (type) {
    case PT_U1: case PT_U2: case PT_U4: case PT_UCHAR: case PT_USHORT: case PT_ULONG: return PixelTypeMax(type);
    case PT_CHAR: case PT_SHORT: case PT_LONG: return PixelTypeMin(type);
    case PT_FLOAT: return -FLT_MAX;
    case PT_DOUBLE: return -DBL_MAX;
    default: return 0;
  }
}

bool FitsPixelType(int32_t type, double v) {
  if (!IsValidPixelType(type)) return false;
  if (std::isnan(v)) return !IsIntegerPixelType(type);
  if (type == PT_DOUBLE) return true;
  // Infinity is accepted as a float value, but a finite number beyond FLT_MAX is not.
  if (type == PT_FLOAT) return std::isinf(v) || std::fabs(v) <= FLT_MAX;
  // Rounded before the comparison, just as MakePixelVariant rounds when storing: for PT_UCHAR
  // 255.4 becomes 255 and fits, 255.6 becomes 256 and does not.
  double r = std::nearbyint(v);
  return r >= PixelTypeMin(type) && r <= PixelTypeMax(type);
}

HRESULT MakePixelVariant(int32_t type, double v, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  if (!IsValidPixelType(type)) return E_INVALIDARG;
  // Must come before the casts below, because converting an out-of-range double to an integer type
  // is undefined in C++.
  if (!FitsPixelType(type, v)) return DISP_E_OVERFLOW;
  switch (type) {
    case PT_U1: case PT_U2: case PT_U4: case PT_UCHAR: out->vt = VT_UI1; out->bVal = static_cast<BYTE>(std::nearbyint(v)); break;
    case PT_CHAR: out->vt = VT_I1; out->cVal = static_cast<int8_t>(std::nearbyint(v)); break;
    case PT_USHORT: out->vt = VT_UI2; out->uiVal = static_cast<uint16_t>(std::nearbyint(v)); break;
    case PT_SHORT: out->vt = VT_I2; out->iVal = static_cast<int16_t>(std::nearbyint(v)); break;
    case PT_ULONG: out->vt = VT_UI4; out->ulVal = static_cast<ULONG>(std::nearbyint(v)); break;
    case PT_LONG: out->vt = VT_I4; out->lVal = static_cast<LONG>(std::nearbyint(v)); break;
    case PT_FLOAT: out->vt = VT_R4; out->fltVal = static_cast<float>(v); break;
    case PT_DOUBLE: out->vt = VT_R8; out->dblVal = v; break;
  }
  return S_OK;
}

bool VariantToDouble(const VARIANT& v, double* out) {
  if (!out) return false;
  if (v.vt & VT_ARRAY) {
    SAFEARRAY* a = (v.vt & VT_BYREF) ? *static_cast<SAFEARRAY**>(v.byref) : v.parray;
    if (!a || a->cDims != 1 || a->rgsabound[0].cElements == 0) return false;
    VARIANT e;
    VariantInit(&e);
    // Arrays need not start at index 0, so the first element is read at the array's own lower
    // bound.
    LONG idx = a->rgsabound[0].lLbound;
    if (a->vt == VT_VARIANT) {
      if (FAILED(SafeArrayGetElement(a, &idx, &e))) return false;
    } else {
      // A typed array yields a bare element without a tag, so the tag is taken from the array and
      // the bytes go straight into the union.
      e.vt = a->vt;
      if (FAILED(SafeArrayGetElement(a, &idx, &e.llVal))) return false;
    }
    bool ok = VariantToDouble(e, out);
    // Releases what the element copy may own, such as a string, whether or not it converted.
    VariantClear(&e);
    return ok;
  }
  switch (v.vt) {
    case VT_UI1: *out = v.bVal; return true;
    case VT_I1: *out = v.cVal; return true;
    case VT_UI2: *out = v.uiVal; return true;
    case VT_I2: *out = v.iVal; return true;
    case VT_UI4: case VT_UINT: *out = v.ulVal; return true;
    case VT_I4: case VT_INT: *out = v.lVal; return true;
    // A double is exact for integers only up to 2^53; larger 64-bit values are rounded.
    case VT_I8: *out = static_cast<double>(v.llVal); return true;
    case VT_UI8: *out = static_cast<double>(v.ullVal); return true;
    case VT_R4: *out = v.fltVal; return true;
    case VT_R8: *out = v.dblVal; return true;
    // True reads as -1, the numeric value of VARIANT_TRUE.
    case VT_BOOL: *out = v.boolVal ? -1 : 0; return true;
    // Empty values, strings and scalars passed by reference end here and are not converted.
    default: return false;
  }
}

}  // namespace quor::data
