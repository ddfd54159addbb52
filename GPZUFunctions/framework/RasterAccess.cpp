/*
 * Goes from a data element to its catalog path, opens the dataset there and makes its default
 * raster. RasterCellSize builds on RasterOfDataElement, so each call opens the dataset anew.
 */
#include "GPZUFunctions/framework/RasterAccess.h"

#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/object.h"

using quor::ComPtr;
using quor::host::As;

namespace GPZUFunc {

namespace {

HRESULT OpenDataset(IUnknown* element, ComPtr<IRasterDataset>* out) {
  auto de = As<IDataElement>(element);
  if (!de) return E_NOINTERFACE;
  BString path;
  de->get_CatalogPath(path.put());
  auto utf8 = quor::WideToUtf8(path.view());
  // An empty or unconvertible path is refused before any attempt to open it.
  if (!utf8 || utf8->empty()) return E_INVALIDARG;
  return quor::data::OpenRasterDataset(*utf8, false, out->put());
}

}  // namespace

HRESULT RasterOfDataElement(IUnknown* element, IUnknown** raster) {
  if (!raster) return E_POINTER;
  *raster = nullptr;
  ComPtr<IRasterDataset> rds;
  HRESULT hr = OpenDataset(element, &rds);
  if (FAILED(hr)) return hr;
  ComPtr<IRaster> r;
  hr = rds->CreateDefaultRaster(r.put());
  if (FAILED(hr)) return hr;
  // The caller gets a reference of its own, so the raster outlives the local pointer.
  return r->QueryInterface(uuidof<IUnknown>(), reinterpret_cast<void**>(raster));
}

HRESULT RasterCellSize(IUnknown* element, double* size) {
  if (!size) return E_POINTER;
  *size = 0.0;
  ComPtr<IUnknown> raster;
  HRESULT hr = RasterOfDataElement(element, raster.put());
  if (FAILED(hr)) return hr;
  auto props = As<IRasterProps>(raster.get());
  ComPtr<IPnt> cell;
  // S_FALSE passes a FAILED test; callers that divide by the size must check for S_OK or a
  // positive value.
  if (!props || FAILED(props->get_MeanCellSize(cell.put())) || !cell) return S_FALSE;
  double x = 0.0;
  cell->get_X(&x);
  *size = x;
  return x > 0.0 ? S_OK : S_FALSE;
}

}  // namespace GPZUFunc
