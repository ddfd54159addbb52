/*
 * Turns a density raster on disk into counts per cell by multiplying its cells by one factor, the
 * squared ratio of cell side to area unit side. The raster is walked from the top in full-width
 * blocks, each read, scaled in memory and written back at the same origin. A second run on the
 * same raster would scale it again, so the call belongs once, after the density operator.
 */
#include "GPZUFunctions/catalogue/density/ExpectedCounts.h"

#include "platform/gridwork/geoutil.h"
#include "platform/host/gp/object.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/message_catalogue.h"
#include "platform/host/gp/services.h"

#include <cmath>

using quor::ComPtr;
using quor::host::As;

namespace GPZUFunc {

HRESULT KernelDensityPlanarPostProcess(IGeoDataset* result, IGPMessages* messages, double areaScale) {
  // The scale is a divisor below, so zero is refused before the raster is touched; the message
  // needs a message object, the error code does not.
  if (areaScale == 0.0) {
    if (messages) {
      const std::wstring hundred = L"100";
      messages->Add(quor::host::MakeMessage(quorGPMessageTypeError, 10470,
                                            quor::FormatHostMessage(10470, {&hundred, 1}).c_str())
                        .get());
    }
    return E_INVALIDARG;
  }
  if (!result) return E_POINTER;
  double cell = 0;
  HRESULT hr = GEOUTIL_GetRasterDataCellSize(result, &cell, nullptr);
  if (FAILED(hr)) return hr;
  // The operator's result is opened read-only: its file again, for update.
  const std::string path = quor::data::PathOf(result);
  if (path.empty()) return E_INVALIDARG;
  ComPtr<IRasterDataset> ds;
  if (FAILED(hr = quor::data::OpenRasterDataset(path, true, ds.put()))) return hr;
  ComPtr<IRaster> raster;
  if (FAILED(hr = ds->CreateDefaultRaster(raster.put()))) return hr;
  auto props = As<IRasterProps>(raster.get());
  auto edit = As<IRasterEdit>(raster.get());
  if (!props || !edit) return E_NOINTERFACE;
  // With cells of 50 map units and an area unit 1000 on a side the factor is 0.05 squared, 0.0025:
  // a density of 400 becomes 1 per cell.
  const double f = std::pow(cell / areaScale, 2.0);
  LONG cols = 0, rows = 0;
  props->get_Width(&cols);
  props->get_Height(&rows);
  ComPtr<IPnt> size, origin;
  if (FAILED(hr = quor::data::CreatePnt(cols, rows, size.put())) ||
      FAILED(hr = quor::data::CreatePnt(0, 0, origin.put())))
    return hr;
  for (LONG row = 0; row < rows;) {
    // All remaining rows first, halved while the host refuses.
    LONG h = rows - row;
    ComPtr<IPixelBlock> block;
    for (;;) {
      size->put_Y(h);
      if (SUCCEEDED(raster->CreatePixelBlock(size.get(), block.put())) && block) break;
      h /= 2;
      if (h == 0) return E_OUTOFMEMORY;
    }
    origin->put_Y(row);
    if (FAILED(hr = raster->Read(origin.get(), block.get()))) return hr;
    auto block3 = As<IPixelBlock3>(block.get());
    if (!block3) return E_NOINTERFACE;
    VARIANT v;
    VariantInit(&v);
    if (FAILED(hr = block3->get_PixelDataByRef(0, &v))) return hr;
    SAFEARRAY* a = (v.vt & VT_ARRAY) ? v.parray : nullptr;
    if (!a || !a->pvData) return E_POINTER;
    // The loop below reads the array as floats, so another pixel type has to stop here.
    if ((v.vt & VT_TYPEMASK) != VT_R4) return DISP_E_TYPEMISMATCH;
    float* cells = static_cast<float*>(a->pvData);
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(h);
    for (size_t i = 0; i < n; ++i)
      if (cells[i] != 0.0f) cells[i] = static_cast<float>(static_cast<double>(cells[i]) * f);
    if (FAILED(hr = edit->Write(origin.get(), block.get()))) return hr;
    row += h;
  }
  return edit->Refresh();
}

}  // namespace GPZUFunc
