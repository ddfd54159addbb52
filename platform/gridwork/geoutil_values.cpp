// Variants, number text, unique tokens, pixel-type choices and the
// progress message.
#include "platform/gridwork/geoutil.h"

#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/gp/interfaces.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

using quor::ComPtr;
using namespace quor::data;

// Shows the text for the lifetime of the object. progressor_ holds a counted reference that the
// destructor releases, and null there means there is nothing to undo, so it must be null whenever
// setup stops early.
GEOUTIL_AutoMsg::GEOUTIL_AutoMsg(const wchar_t* text, ITrackCancel* tracker, bool show) {
  if (!show || !tracker || !text) return;
  if (FAILED(tracker->get_Progressor(&progressor_)) || !progressor_) {
    progressor_ = nullptr;
    return;
  }
  BSTR b = SysAllocString(text);
  progressor_->put_Message(b);
  SysFreeString(b);
  progressor_->Show();
}

// Blanks the message before giving up the reference, on each way out of the caller's scope, early
// returns included.
GEOUTIL_AutoMsg::~GEOUTIL_AutoMsg() {
  if (!progressor_) return;
  BSTR empty = SysAllocString(L"");
  progressor_->put_Message(empty);
  SysFreeString(empty);
  progressor_->Release();
}

HRESULT GEOUTIL_GetVariantDouble(const VARIANT& v, double* value) {
  if (!value) return E_POINTER;
  if (GEOUTIL_IsVariantNothing(v)) return Fail(E_INVALIDARG, "The value is empty");
  if (v.vt == VT_BSTR) {
    // The whole text, in the C locale: "12.5", "-3e2"; not "12 m" or "NODATA".
    auto s = quor::WideToUtf8(v.bstrVal);
    std::string t = s ? *s : std::string();
    // Blanks and tabs at both ends are dropped. Text made of nothing else leaves a at npos and is
    // refused as not a number.
    size_t a = t.find_first_not_of(" \t"), z = t.find_last_not_of(" \t");
    if (s && a != std::string::npos) {
      t = t.substr(a, z - a + 1);
      // std::from_chars does not accept a leading plus sign, so "+5" is read from the 5 onwards.
      const char* first = t.c_str() + (t[0] == '+' ? 1 : 0);
      double d = 0;
      auto [end, ec] = std::from_chars(first, t.c_str() + t.size(), d);
      if (ec == std::errc() && end == t.c_str() + t.size()) return *value = d, S_OK;
    }
    return Fail(E_INVALIDARG, "'" + (s ? *s : std::string("?")) + "' is not a number");
  }
  double d;
  // Booleans and arrays are turned away before VariantToDouble sees them, so True does not become
  // a number.
  if (v.vt != VT_BOOL && (v.vt & VT_ARRAY) == 0 && VariantToDouble(v, &d)) return *value = d, S_OK;
  return Fail(E_INVALIDARG, "The value is not a number (variant type " + std::to_string(v.vt) + ")");
}

// Follows references until it finds an object: a variant that points to another variant is
// unwrapped by calling itself. The result has its own reference, which the caller releases.
HRESULT GEOUTIL_GetVariantUnknown(const VARIANT& v, IUnknown** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IUnknown* u = nullptr;
  if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH)
    u = v.punkVal;
  else if ((v.vt == (VT_UNKNOWN | VT_BYREF) || v.vt == (VT_DISPATCH | VT_BYREF)) && v.byref)
    u = *static_cast<IUnknown**>(v.byref);
  else if (v.vt == (VT_VARIANT | VT_BYREF) && v.byref)
    return GEOUTIL_GetVariantUnknown(*static_cast<VARIANT*>(v.byref), object);
  if (!u) return Fail(E_INVALIDARG, "The value holds no object (variant type " + std::to_string(v.vt) + ")");
  u->AddRef();
  *object = u;
  return S_OK;
}

HRESULT GEOUTIL_DoubleToString(double value, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (!std::isfinite(value)) return Fail(E_INVALIDARG, "The number is not finite");
  char buf[64];
  // std::to_chars writes the shortest text that reads back as the same double, with a point
  // whatever the locale: 0.1 gives "0.1". It adds no closing zero, so the string is built from
  // both ends of the range.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return E_FAIL;
  *text = SysAllocString(quor::FromUtf8Lossy(std::string(buf, end)).c_str());
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT GEOUTIL_CreateSimpleUniqueToken(BSTR prefix, BSTR second, BSTR* token) {
  if (!token) return E_POINTER;
  *token = nullptr;
  std::random_device rd;  // the system's entropy source, so processes never share a sequence
  std::wstring t = std::wstring(prefix ? prefix : L"") + (second ? second : L"");
  for (int i = 0; i < 4; ++i) {
    wchar_t part[9];
    // Eight hexadecimal digits, padded with zeros so the token's random part is 32 characters long
    // whatever the draw: 0x2f becomes "0000002f". The ninth place in part is for the closing zero.
    std::swprintf(part, 9, L"%08x", static_cast<unsigned>(rd()));
    t += part;
  }
  *token = SysAllocString(t.c_str());
  return *token ? S_OK : E_OUTOFMEMORY;
}

rstResamplingTypes GEOUTIL_GetRstResampleType(quorGeoAnalysisResampleEnum method) {
  struct Entry {
    quorGeoAnalysisResampleEnum from;
    rstResamplingTypes to;
  };
  static constexpr Entry kTable[] = {{quorGeoAnalysisResampleNearest, RSP_NearestNeighbor},
                                     {quorGeoAnalysisResampleBilinear, RSP_BilinearInterpolation},
                                     {quorGeoAnalysisResampleCubic, RSP_CubicConvolution},
                                     {quorGeoAnalysisResampleMajority, RSP_Majority}};
  // A method that is not in the table falls back to nearest neighbour, which makes no new cell
  // values.
  for (const Entry& e : kTable)
    if (e.from == method) return e.to;
  return RSP_NearestNeighbor;
}

rstPixelType GEOUTIL_GetPixelTypeFromMinMax2(double lo, double hi, LONG integer, VARIANT* noData, LONG) {
  if (lo > hi) std::swap(lo, hi);
  rstPixelType t = GEOUTIL_GetPixelTypeFromMinMax2(lo, hi, integer != 0);
  // The type's NoData must not be one of the values: widen until it is not.
  if (IsIntegerPixelType(t)) {
    static constexpr rstPixelType kOrder[] = {PT_UCHAR, PT_CHAR, PT_USHORT, PT_SHORT, PT_ULONG, PT_LONG};
    t = PT_DOUBLE;
    // The search starts again at the narrowest type, whatever the first choice was. Unsigned comes
    // before signed of the same width, so a range without negatives takes the unsigned one. If no
    // integer type has both room and a free NoData value, PT_DOUBLE remains.
    for (rstPixelType c : kOrder) {
      double nd = DefaultNoData(c);
      if (lo >= PixelTypeMin(c) && hi <= PixelTypeMax(c) && (nd < lo || nd > hi)) {
        t = c;
        break;
      }
    }
  } else if (t == PT_FLOAT && lo <= DefaultNoData(PT_FLOAT)) {
    t = PT_DOUBLE;
  }
  if (noData) {
    // VariantInit overwrites without freeing, so noData must not own a string, array or object on
    // entry.
    VariantInit(noData);
    double nd = DefaultNoData(t);
    // PT_ULONG needs its own variant type, because its upper half does not fit in a signed LONG.
    if (t == PT_ULONG) {
      noData->vt = VT_UI4, noData->ulVal = static_cast<ULONG>(nd);
    } else if (IsIntegerPixelType(t)) {
      noData->vt = VT_I4, noData->lVal = static_cast<LONG>(nd);
    } else if (t == PT_FLOAT) {
      noData->vt = VT_R4, noData->fltVal = static_cast<float>(nd);
    } else {
      noData->vt = VT_R8, noData->dblVal = nd;
    }
  }
  return t;
}

rstPixelType GEOUTIL_Merge2PixelTypes(rstPixelType a, rstPixelType b, BSTR) { return GEOUTIL_Merge2PixelTypes(a, b); }
