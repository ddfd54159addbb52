// Parameter readers for the tools' Execute: inputs that become rasters or
// constants, host values seen through one interface, keywords turned into
// codes, and the defaults of side files and output cell sizes.
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/framework/Keywords.h"
#include "GPZUFunctions/framework/RasterAccess.h"

#include "platform/basalt/string.h"
#include "platform/com/path_text.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <cmath>
#include <filesystem>

using quor::ComPtr;
using quor::host::As;

namespace {

// The new constant goes out as a plain IUnknown with its own reference, which the caller has to
// release.
HRESULT MakeConstant(const VARIANT& value, IUnknown** out) {
  ComPtr<IRasterConstant> constant;
  HRESULT hr = quor::host::CreateByClass(CLSID_RasterConstant, &constant);
  if (FAILED(hr)) return hr;
  Variant v(value);
  constant->put_Value(&v);
  return constant->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(out));
}

// A number, a variant or a raster: what the raster operators take.
HRESULT ValueToRasterOrConstant(IUnknown* value, IUnknown** out) {
  *out = nullptr;
  // A missing value is no raster.
  if (!value) return S_FALSE;
  // The kind is tested first: long and double values become constants here, variant values are
  // tried next, and what is left is taken as a data element.
  int32_t kind = quor::host::ValueKind(As<IGPValue>(value).get());
  if (kind == quorGPValueLong || kind == quorGPValueDouble) {
    Variant v = quor::host::ValueVariant(As<IGPValue>(value).get());
    Variant typed;
    // The constant keeps the number type of the parameter: a long 5 is stored as an integer and a
    // double 5 as a floating-point value.
    if (kind == quorGPValueLong)
      typed = Variant(v.AsInt32(0));
    else
      typed = Variant(v.AsDouble());
    return MakeConstant(typed, out);
  }
  // A variant value says separately whether it stands for an integer, because its number may still
  // be held as a double.
  if (auto variant = As<IGPVariantValue>(value)) {
    Variant v;
    VARIANT_BOOL integer = VARIANT_FALSE;
    variant->get_Value(&v);
    variant->get_IsInteger(&integer);
    // Truncation goes towards zero, so a double 3.9 flagged as integer becomes 3 and -3.9 becomes
    // -3. Values of another variant type pass unchanged.
    if (integer != VARIANT_FALSE && v.vt == VT_R8) v = Variant(static_cast<int32_t>(std::trunc(v.dblVal)));
    return MakeConstant(v, out);
  }
  return GPZUFunc::RasterOfDataElement(value, out);
}

}  // namespace

// The validated values win over the stored records. The record is used when there is no validated
// array, or when its element is missing or can't be unwrapped. The result is null when neither
// source has a value, so callers must test it.
quor::ComPtr<IGPValue> GPZUFuncBase::ValueAt(int32_t index) {
  ComPtr<IGPValue> v;
  if (validatedValues_) {
    ComPtr<IUnknown> e;
    if (SUCCEEDED(validatedValues_->get_Element(index, e.put())) && e) GetGPValue(e.get(), v.put());
  }
  // The range check guards the record array, since index comes straight from the caller.
  if (!v && index >= 0 && index < recordCount_ && records_[index].value) v = records_[index].value;
  return v;
}

// Returns one object for a single value and an array of objects for a multivalue. A parameter
// without a value gives S_FALSE and a null output, which callers must tell apart from S_OK.
HRESULT GPZUFuncBase::GetRasterOrConstantInput(int32_t index, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUnknown> v;
  GetParamValueUnknown(index, v.put());
  if (!v) return S_FALSE;
  if (auto multi = As<IGPMultiValue>(v.get())) {
    auto list = quor::host::MakeArray();
    int32_t n = 0;
    multi->get_Count(&n);
    for (int32_t i = 0; i < n; ++i) {
      ComPtr<IGPValue> member, unwrapped;
      multi->get_Value(i, member.put());
      // Members may be wrapped, so each is unwrapped before its kind is looked at.
      GetGPValue(member.get(), unwrapped.put());
      ComPtr<IUnknown> converted;
      HRESULT hr = ValueToRasterOrConstant(unwrapped.get(), converted.put());
      // A null member converts to S_FALSE, which would leave a gap in the array. It is turned into
      // E_FAIL, so one missing member fails the whole list.
      if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
      list->Add(converted.get());
    }
    return list->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(out));
  }
  return ValueToRasterOrConstant(v.get(), out);
}

// Reads parameter 3 into a variant: a number, a variant value or a raster object. When the
// parameter has no value the result is S_OK and the variant is left untouched, so the caller must
// initialise it beforehand.
HRESULT GPZUFuncBase::GetConFalseInput(VARIANT* out) {
  if (!out) return E_POINTER;
  ComPtr<IUnknown> v;
  GetParamValueUnknown(3, v.put());
  if (!v) return S_OK;
  int32_t kind = quor::host::ValueKind(As<IGPValue>(v.get()).get());
  if (kind == quorGPValueLong || kind == quorGPValueDouble) {
    Variant value = quor::host::ValueVariant(As<IGPValue>(v.get()).get());
    Variant typed = kind == quorGPValueLong ? Variant(value.AsInt32(0)) : Variant(value.AsDouble());
    return typed.Detach(out);
  }
  if (auto variant = As<IGPVariantValue>(v.get())) {
    Variant value;
    VARIANT_BOOL integer = VARIANT_FALSE;
    variant->get_Value(&value);
    variant->get_IsInteger(&integer);
    // The same rule as for raster operands: an integer held as a double is cut towards zero, 7.8
    // to 7.
    if (integer != VARIANT_FALSE && value.vt == VT_R8) value = Variant(static_cast<int32_t>(std::trunc(value.dblVal)));
    return value.Detach(out);
  }
  ComPtr<IUnknown> raster;
  HRESULT hr = GPZUFunc::RasterOfDataElement(v.get(), raster.put());
  if (FAILED(hr)) return hr;
  // A raster travels inside the variant as an object pointer, so the caller has to look at the
  // variant's type before reading a number.
  return Variant(raster.get()).Detach(out);
}

// S_FALSE means that parameter 5 has no value, while E_NOINTERFACE means that it has one of the
// wrong kind.
HRESULT GPZUFuncBase::GetSearchRadiusParam(IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUnknown> v;
  if (GetParamValueUnknown(5, v.put()) != S_OK || !v) return S_FALSE;
  auto radius = As<IGPSearchRadiusValue>(v.get());
  if (!radius) return E_NOINTERFACE;
  return radius->get_SearchRadius(out);
}

// Keeps the same contract as the search radius reader, but for a parameter position given by the
// caller.
HRESULT GPZUFuncBase::GetNeighborhoodParam(int32_t index, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUnknown> v;
  if (GetParamValueUnknown(index, v.put()) != S_OK || !v) return S_FALSE;
  auto n = As<IGPNeighborhoodValue>(v.get());
  if (!n) return E_NOINTERFACE;
  return n->get_Neighborhood(out);
}

// Here a value of another kind is no error: the result is S_OK with a null output, so callers must
// test the pointer as well as the result.
HRESULT GPZUFuncBase::GetSemivariogramParam(IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUnknown> v;
  if (GetParamValueUnknown(3, v.put()) != S_OK || !v) return S_FALSE;
  if (auto s = As<IGPSemivariogramValue>(v.get())) s->get_Semivariogram(out);
  return S_OK;
}

// Hands out the remap of parameter 2 with the value's flag cleared. A value that isn't a remap, or
// no value at all, gives E_FAIL.
HRESULT GPZUFuncBase::GetRemapValue(IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto m = ValueAt(2);
  auto remap = As<IGPRemapValue>(m.get());
  if (!remap) return E_FAIL;
  VARIANT_BOOL flag = VARIANT_FALSE;
  auto second = As<IGPRemapValueFlag>(remap.get());
  if (second) second->get_Flag(&flag);
  if (flag != VARIANT_FALSE) {
    // Work on a copy; the parameter's own value keeps its flag.
    ComPtr<IClone> copy;
    auto clone = As<IClone>(remap.get());
    if (!clone || FAILED(clone->Clone(copy.put())) || !copy) return E_FAIL;
    remap = As<IGPRemapValue>(copy.get());
    auto copyFlag = As<IGPRemapValueFlag>(copy.get());
    if (!remap || !copyFlag || FAILED(copyFlag->put_Flag(VARIANT_FALSE))) return E_FAIL;
  }
  // The remap is read after the flag has been cleared, from the copy if one was made and otherwise
  // from the parameter's own value.
  return remap->get_Remap(out);
}

// Contours are the default: a missing, unreadable or empty parameter 8 answers true, and just the
// keyword SPOT, in upper or lower case, answers false.
HRESULT GPZUFuncBase::IsContourDataType(VARIANT_BOOL* contour) {
  if (!contour) return E_POINTER;
  *contour = VARIANT_TRUE;
  auto v = ValueAt(8);
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (!v || FAILED(v->IsEmpty(&empty)) || empty) return S_OK;
  if (quor::host::ValueText(v.get()).CompareNoCase(L"SPOT") == 0) *contour = VARIANT_FALSE;
  return S_OK;
}

// An absent or empty value gives S_OK with a null text, so callers must test the text too. A
// filled value that is no expression gives E_NOINTERFACE.
HRESULT GPZUFuncBase::GetMapAlgebraExpressionText(int32_t flag, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto v = ValueAt(0);
  auto e = As<IGPExpressionValue>(v.get());
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (!v || FAILED(v->IsEmpty(&empty)) || empty) return S_OK;
  if (!e) return E_NOINTERFACE;
  if (flag != 0) {
    BString text, rewritten;
    e->get_ExpressionText(text.put());
    if (auto r = As<IGPExpressionRewrite>(v.get())) r->Rewrite(text, rewritten.put());
  }
  return e->get_ExpressionText(out);
}

// The code is preset to 3, which is what the caller finds when the keyword can't be read and the
// failure is returned.
HRESULT GPZUFuncBase::GetStatisticsTypeParam(int32_t index, int32_t* code) {
  if (!code) return E_POINTER;
  *code = 3;
  BString keyword;
  HRESULT hr = GetBSTR(index, keyword.put());
  if (FAILED(hr)) return hr;
  VARIANT_BOOL integer = VARIANT_TRUE;
  // A field of type 2 or 3, or a floating-point raster, as the input makes
  // it false; both wait for the field and raster questions of the data
  // layer, so every input counts as integer for now.
  if (!helper()) return E_FAIL;
  return helper()->StatisticsType(keyword, integer, code);
}

// Parameter 2 holds the keyword. The code is preset to 1 and stays so when reading the keyword
// fails.
HRESULT GPZUFuncBase::GetSortTypeParam(int32_t* code) {
  if (!code) return E_POINTER;
  *code = 1;
  BString keyword;
  HRESULT hr = GetBSTR(2, keyword.put());
  if (FAILED(hr)) return hr;
  if (!helper()) return E_FAIL;
  return helper()->SortType(keyword, code);
}

HRESULT GPZUFuncBase::GetOutGraphParam(IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUnknown> v;
  if (GetParamValueUnknown(4, v.put()) != S_OK || !v) return S_FALSE;
  // The graph interface is asked for directly, so a value of another kind returns the failure of
  // QueryInterface.
  return v->QueryInterface(uuidof<IGPGraphValue>(), reinterpret_cast<void**>(out));
}

// For C:\out\grid.tif the result is C:\out. The string is newly allocated and the caller frees it;
// a null path fails without touching the output.
HRESULT GPZUFuncBase::GetDefaultOutputWorkspace(const wchar_t* path, BSTR* out) {
  if (!out) return E_POINTER;
  if (!path) return E_FAIL;
  // The folder that holds the output.
  *out = SysAllocString(quor::WideOfPath(quor::PathOfWide(path).parent_path()).c_str());
  return S_OK;
}

HRESULT GPZUFuncBase::GetSlopeAspectInputType(int32_t index, int32_t* code) {
  // Codes and keywords pair up by position, so FLAT_SURFACE gives 2. A new keyword needs an entry
  // at the same place in both lists.
  static constexpr int32_t kCodes[] = {1, 2, 3};
  if (!code) return E_POINTER;
  *code = 1;
  BString keyword;
  HRESULT hr = GetBSTR(index, keyword.put());
  if (FAILED(hr)) return hr;
  return GPZUFunc::ParseKeywordCode(keyword.c_str(), L"FROM_DEM,FLAT_SURFACE,FROM_POINTS_TABLE", kCodes, code);
}

HRESULT GPZUFuncBase::GetDiffuseModelType(int32_t index, int32_t* code) {
  // These codes follow the order of the keyword list below: UNIFORM_SKY is 1 and
  // STANDARD_OVERCAST_SKY is 2.
  static constexpr int32_t kCodes[] = {1, 2};
  if (!code) return E_POINTER;
  *code = 1;
  BString keyword;
  HRESULT hr = GetBSTR(index, keyword.put());
  if (FAILED(hr)) return hr;
  return GPZUFunc::ParseKeywordCode(keyword.c_str(), L"UNIFORM_SKY,STANDARD_OVERCAST_SKY", kCodes, code);
}

HRESULT GPZUFuncBase::GetSnapCellSizeVariant(int32_t index, VARIANT* value) {
  if (!value) return E_POINTER;
  // Just a parameter with label 3203 gets a default cell size. For others, and for an index out of
  // range, the variant stays as it was and the result is still S_OK.
  if (index < 0 || index >= recordCount_ || records_[index].labelId != 3203) return S_OK;
  double size = GetSnapCellSize();
  // Written as a negated comparison so that NaN falls back to 1 along with zero and negative
  // sizes.
  if (!(size > 0.0)) size = 1.0;
  // The old content is released before the type is overwritten, so the caller must pass an
  // initialised variant.
  VariantClear(value);
  value->vt = VT_R8;
  value->dblVal = size;
  return S_OK;
}
