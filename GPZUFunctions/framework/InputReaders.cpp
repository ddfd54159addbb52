// Readers of the tool base for inputs that several tool families share: a
// raster seen through a where clause, a list of rasters, the output
// data-type keyword, and a value's emptiness; and the store of a value
// into a parameter.
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/framework/RasterAccess.h"
#include "platform/toolwright/function_base.h"

#include "platform/com/text.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/op_interfaces.h"

using quor::ComPtr;
using quor::host::As;

namespace GPZUFunc {

// Doubt counts as empty: a null value, a failing IsEmpty call, or one that leaves the flag
// untouched all give true.
bool IsEmptyValue(IGPValue* value) {
  VARIANT_BOOL empty = VARIANT_TRUE;
  return !value || FAILED(value->IsEmpty(&empty)) || empty != VARIANT_FALSE;
}

// Writes through the parameter object when the array element is one and the tool has its
// utilities; otherwise the static packer stores the value into the array by index.
HRESULT StoreParamValue(GPRasterFuncBase& tool, IGPValue* value, IArray* values, int32_t index) {
  ComPtr<IUnknown> element;
  values->get_Element(index, element.put());
  auto param = As<IGPParameter>(element.get());
  if (param && tool.utilities()) return tool.utilities()->PackGPValue(value, param.get());
  return GPFunctionBase::PackGPValue(value, values, index);
}

// Without a clause, a data element is opened from its catalog path and anything else is asked for
// the interface directly. With a clause, a data element is first turned into a raster, which is
// then wrapped. On the early failures out stays null.
HRESULT GeoDatasetWithClause(IUnknown* input, const wchar_t* clause, IGeoDataset** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!input) return E_INVALIDARG;
  if (!clause || !*clause) {
    if (auto de = As<IDataElement>(input)) {
      BString path;
      de->get_CatalogPath(path.put());
      auto utf8 = quor::WideToUtf8(path.view());
      // A path that is empty or cannot be converted to UTF-8 is refused before the open is tried.
      if (!utf8 || utf8->empty()) return E_INVALIDARG;
      ComPtr<IRasterDataset> rds;
      HRESULT hr = quor::data::OpenRasterDataset(*utf8, false, rds.put());
      if (FAILED(hr)) return hr;
      return rds->QueryInterface(uuidof<IGeoDataset>(), reinterpret_cast<void**>(out));
    }
    return input->QueryInterface(uuidof<IGeoDataset>(), reinterpret_cast<void**>(out));
  }
  ComPtr<IUnknown> raster;
  if (As<IDataElement>(input)) {
    HRESULT hr = RasterOfDataElement(input, raster.put());
    if (FAILED(hr)) return hr;
  } else {
    raster = input;
  }
  return quor::raster::MakeRasterWithClause(raster.get(), clause, out);
}

}  // namespace GPZUFunc

// Text left empty by GetBSTR is no error: it selects the open without a clause.
HRESULT GPZUFuncBase::GetGeoDatasetAndWhereClause(int32_t index, int32_t clauseIndex, IGeoDataset** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUnknown> value;
  GetParamValueUnknown(index, value.put());
  if (!value) return E_INVALIDARG;
  BString clause;
  GetBSTR(clauseIndex, clause.put());
  return GPZUFunc::GeoDatasetWithClause(value.get(), clause.c_str(), out);
}

// All or nothing: the first member that yields no raster ends the call with its error code, and
// out stays null. The array keeps the order of the list, and an empty list gives an empty array.
HRESULT GPZUFuncBase::GetMultiRaster(int32_t index, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUnknown> value;
  GetParamValueUnknown(index, value.put());
  auto multi = As<IGPMultiValue>(value.get());
  if (!multi) return E_INVALIDARG;
  auto list = quor::host::MakeArray();
  int32_t n = 0;
  multi->get_Count(&n);
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IGPValue> member, unwrapped;
    multi->get_Value(i, member.put());
    // The member is unwrapped before the raster is asked for, since a list item may not be the
    // data element itself.
    GetGPValue(member.get(), unwrapped.put());
    ComPtr<IUnknown> raster;
    HRESULT hr = GPZUFunc::RasterOfDataElement(unwrapped.get(), raster.put());
    if (FAILED(hr)) return hr;
    list->Add(raster.get());
  }
  return list->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(out));
}

// Only FLOAT, in any case, clears the flag: "float" gives false, while "INTEGER" or an unknown
// word gives true. Any read result but S_OK, failures included, becomes S_FALSE, so FAILED does
// not catch it although the flag is set.
HRESULT GPZUFuncBase::GetOutDatatypeBool(int32_t index, VARIANT_BOOL* integer) {
  if (!integer) return E_POINTER;
  BString keyword;
  HRESULT hr = GetBSTR(index, keyword.put());
  *integer = keyword.CompareNoCase(L"FLOAT") == 0 ? VARIANT_FALSE : VARIANT_TRUE;
  return hr == S_OK ? S_OK : S_FALSE;
}
