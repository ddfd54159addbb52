/*
 * Moves pixel blocks between a PixelBuffer and a host raster by way of one host block that is kept
 * and reused. Describe, ReadBlock and WriteBlock start with Prepare, which fetches the interfaces,
 * pixel type, band count and NoData values once. Reading and writing then take the same steps:
 * HostBlockFor fits the host block to the buffer, MoveTo sets the position, and PlaneStorage
 * exposes the raw arrays for copying. The host block and the position are members that each call
 * overwrites, so calls on one object must not overlap.
 */
#include "GPZUFunctions/viewshed/tally/HostRasterSink.h"

#include "platform/basalt/create.h"
#include "platform/basalt/wks.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/geometry.h"

#include <cstring>
#include <limits>

namespace Zu {

namespace {

// Share of the host's block budget and readers: the writer is the one
// reader of its output.
constexpr double kBlockBudgetShare = 0.5;
constexpr LONG kBlockReaders = 1;

template <class I>
HRESULT Ask(IUnknown* of, quor::ComPtr<I>* out) {
  *out = nullptr;
  // A null source becomes an error code, so callers can pass on a pointer they have not tested.
  if (!of) return E_POINTER;
  HRESULT hr = of->QueryInterface(uuidof<I>(), out->put_void());
  // Success with a null pointer is turned into a failure, so after success the result can be used
  // without another check.
  if (SUCCEEDED(hr) && !*out) hr = E_NOINTERFACE;
  return hr;
}

// One value per band; none when the raster has no NoData (VT_EMPTY).
HRESULT NoDataValues(const VARIANT& v, std::vector<double>* out) {
  // An empty list is what later tells WriteBlock to leave the masks as they are.
  out->clear();
  if (v.vt == VT_EMPTY) return S_OK;
  if (!(v.vt & VT_ARRAY)) {
    double d;
    if (!quor::data::VariantToDouble(v, &d)) return DISP_E_TYPEMISMATCH;
    out->push_back(d);
    return S_OK;
  }
  const SAFEARRAY* a = v.parray;
  if (!a || a->cDims != 1) return DISP_E_TYPEMISMATCH;
  const ULONG n = a->rgsabound[0].cElements;
  for (ULONG i = 0; i < n; ++i) {
    VARIANT e;
    VariantInit(&e);
    e.vt = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
    // The element is copied into the 8-byte llVal member, so a larger element would overrun it.
    if (a->cbElements > sizeof(e.llVal)) return DISP_E_TYPEMISMATCH;
    // The members of the VARIANT's union share one address, so copying raw bytes to llVal sets the
    // member that vt names. VariantToDouble can then convert array elements the same way as a
    // single value.
    std::memcpy(&e.llVal, static_cast<const char*>(a->pvData) + static_cast<size_t>(i) * a->cbElements,
                a->cbElements);
    double d;
    if (!quor::data::VariantToDouble(e, &d)) return DISP_E_TYPEMISMATCH;
    out->push_back(d);
  }
  return S_OK;
}

// Valid cells that hold the NoData value become invalid. Mask bytes with
// no valid cell (most of a sparse output) are passed whole.
void MaskNoData(int32_t pixelType, void* values, uint8_t* mask, size_t cells, double noData) {
  quor::data::DispatchPixelType(pixelType, [&](auto t) {
    using T = decltype(t);
    const T* v = static_cast<const T*>(values);
    for (size_t i = 0; i < cells; ++i) {
      // The mask holds one bit per cell, eight cells to a byte. At i = 16 with mask[2] zero,
      // adding 7 and the loop's own increment lands on 24, the start of the next byte.
      if ((i & 7) == 0 && mask[i >> 3] == 0) {
        i += 7;
        continue;
      }
      if (quor::data::MaskGet(mask, i) && static_cast<double>(v[i]) == noData) quor::data::MaskSet(mask, i, false);
    }
  });
}

}  // namespace

HostRasterSink::HostRasterSink(IRasterDataset* dataset, IRaster* raster) : dataset_(dataset), raster_(raster) {}

HRESULT HostRasterSink::Prepare() {
  // The flag is set only after the last step, so a failed attempt is run again in full by the next
  // call.
  if (prepared_) return S_OK;
  if (!raster_) return E_POINTER;
  HRESULT hr = Ask(raster_.get(), &props_);
  if (FAILED(hr)) return hr;
  // The edit interface is required here, so even describing or reading fails on a raster that does
  // not offer it.
  hr = Ask(raster_.get(), &edit_);
  if (FAILED(hr)) return hr;
  hr = props_->get_PixelType(&pixelType_);
  if (FAILED(hr)) return hr;
  LONG bands = 0;
  hr = props_->get_BandCount(&bands);
  if (FAILED(hr)) return hr;
  if (bands < 1 || !quor::data::IsValidPixelType(pixelType_)) return E_INVALIDARG;
  planes_ = static_cast<int32_t>(bands);

  // A dataset open for writing has its NoData applied to written blocks;
  // not offering the edit interface is an answer, not a failure.
  noData_.clear();
  // Without a dataset, or without its edit interface, noData_ stays empty and blocks are written
  // with the caller's masks.
  quor::ComPtr<IRasterDatasetEdit> datasetEdit;
  if (dataset_ && SUCCEEDED(Ask(dataset_.get(), &datasetEdit))) {
    VARIANT v;
    VariantInit(&v);
    hr = props_->get_NoDataValue(&v);
    if (SUCCEEDED(hr)) hr = NoDataValues(v, &noData_);
    // Cleared before the result is tested, so an array in the variant is freed on the failure path
    // too.
    VariantClear(&v);
    if (FAILED(hr)) return hr;
    // WriteBlock indexes this list by plane, so a single value is accepted for one band but
    // refused for three.
    if (!noData_.empty() && noData_.size() != static_cast<size_t>(planes_)) return E_INVALIDARG;
  }

  quor::ComPtr<IUnknown> point;
  hr = BsCreateInstance(CLSID_Pnt, nullptr, 0x17, uuidof<IUnknown>(), point.put_void());
  if (FAILED(hr)) return hr;
  hr = OleRun(point.get());
  if (FAILED(hr)) return hr;
  hr = Ask(point.get(), &topLeft_);
  if (FAILED(hr)) return hr;
  prepared_ = true;
  return S_OK;
}

HRESULT HostRasterSink::Describe(OutputDescription* out) {
  if (!out) return E_POINTER;
  HRESULT hr = Prepare();
  if (FAILED(hr)) return hr;
  // Filled locally and copied out at the end, so the caller's description is untouched when a step
  // fails.
  OutputDescription d;
  d.pixelType = pixelType_;
  d.planes = planes_;
  LONG columns = 0, rows = 0;
  if (FAILED(hr = props_->get_Width(&columns)) || FAILED(hr = props_->get_Height(&rows))) return hr;
  d.columns = columns;
  d.rows = rows;
  quor::ComPtr<IEnvelope> extent;
  if (FAILED(hr = props_->get_Extent(extent.put()))) return hr;
  if (!extent) return E_POINTER;
  if (FAILED(hr = extent->QueryWKSCoords(&d.extent))) return hr;

  quor::ComPtr<IRawBlocks> raw;
  if (FAILED(hr = Ask(props_.get(), &raw))) return hr;
  quor::ComPtr<IRasterInfo> info;
  if (FAILED(hr = raw->get_RasterInfo(info.put()))) return hr;
  if (!info) return E_POINTER;
  LONG alignColumns = 0, alignRows = 0;
  if (FAILED(hr = info->get_BlockWidth(&alignColumns)) || FAILED(hr = info->get_BlockHeight(&alignRows))) return hr;
  d.alignColumns = alignColumns;
  d.alignRows = alignRows;

  // The host gives width, then height.
  LONG width = 0, height = 0;
  hr = GEOUTIL_GetDefaultPBSize(raw.get(), pixelType_, kBlockBudgetShare, kBlockReaders, &width, &height);
  if (FAILED(hr)) return hr;
  d.blockColumns = width;
  d.blockRows = height;
  *out = d;
  return S_OK;
}

HRESULT HostRasterSink::HostBlockFor(const PixelBuffer& block) {
  // Values are later copied as raw bytes without conversion, so pixel type and plane count must
  // match exactly.
  if (block.PixelType() != pixelType_ || block.Planes() != planes_) return E_INVALIDARG;
  // A run of equally sized blocks shares one host block; a new one is made only when the width or
  // height changes, as with a narrower block at an edge.
  if (block_) {
    LONG w = 0, h = 0;
    block_->get_Width(&w);
    block_->get_Height(&h);
    if (w == block.Width() && h == block.Height()) return S_OK;
    // Released before the new block is made, so a failure below leaves no block of the wrong size
    // for the next call.
    block_ = nullptr;
  }
  quor::ComPtr<IPnt> size;
  HRESULT hr = quor::data::CreatePnt(block.Width(), block.Height(), size.put());
  if (FAILED(hr)) return hr;
  quor::ComPtr<IPixelBlock> made;
  hr = raster_->CreatePixelBlock(size.get(), made.put());
  if (FAILED(hr)) return hr;
  return Ask(made.get(), &block_);
}

// The block's own storage of one plane, checked against the sizes the
// buffer holds.
HRESULT HostRasterSink::PlaneStorage(int32_t plane, size_t valueBytes, size_t maskBytes, void** values,
                                     uint8_t** mask) {
  VARIANT v, m;
  VariantInit(&v);
  VariantInit(&m);
  HRESULT hr = block_->get_PixelDataByRef(plane, &v);
  if (FAILED(hr)) return hr;
  hr = block_->get_NoDataMaskByRef(plane, &m);
  if (FAILED(hr)) return hr;
  // By-reference arrays stay the block's; nothing to clear.
  const SAFEARRAY* a = (v.vt & VT_ARRAY) ? v.parray : nullptr;
  const SAFEARRAY* b = (m.vt & VT_ARRAY) ? m.parray : nullptr;
  if (!a || !b || !a->pvData || !b->pvData) return E_POINTER;
  // Multiplying all dimensions gives the cell count whatever their order: 100 by 60 is 6,000
  // cells, or 24,000 bytes at 4 bytes each.
  size_t cells = 1;
  for (uint32_t i = 0; i < a->cDims; ++i) cells *= a->rgsabound[i].cElements;
  // The value array must have exactly the expected size, while the mask array may be longer, since
  // only maskBytes of it are copied.
  if (cells * a->cbElements != valueBytes || b->rgsabound[0].cElements * b->cbElements < maskBytes) return E_INVALIDARG;
  *values = a->pvData;
  *mask = static_cast<uint8_t*>(b->pvData);
  // The returned pointers are borrowed from block_ and must not be used after HostBlockFor
  // replaces it.
  return S_OK;
}

HRESULT HostRasterSink::MoveTo(int64_t column, int64_t row) {
  // The host addresses cells with 32-bit numbers.
  constexpr int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  // Negative positions are accepted because a block may start before the output's first column or
  // row. Each 32-bit integer is exact as a double, so the point loses nothing.
  if (column < lo || column > hi || row < lo || row > hi) return E_INVALIDARG;
  HRESULT hr = topLeft_->put_X(static_cast<double>(column));
  if (SUCCEEDED(hr)) hr = topLeft_->put_Y(static_cast<double>(row));
  return hr;
}

HRESULT HostRasterSink::ReadBlock(int64_t column, int64_t row, PixelBuffer& block) {
  HRESULT hr = Prepare();
  if (FAILED(hr) || FAILED(hr = HostBlockFor(block)) || FAILED(hr = MoveTo(column, row))) return hr;
  // The host block is filled first; the loop then copies each plane's values and mask out of it.
  if (FAILED(hr = raster_->Read(topLeft_.get(), block_.get()))) return hr;
  const size_t valueBytes = block.CellCount() * static_cast<size_t>(quor::data::PixelSize(pixelType_));
  for (int32_t p = 0; p < planes_; ++p) {
    void* values = nullptr;
    uint8_t* mask = nullptr;
    if (FAILED(hr = PlaneStorage(p, valueBytes, block.MaskBytes(), &values, &mask))) return hr;
    std::memcpy(block.Values(p), values, valueBytes);
    std::memcpy(block.Mask(p), mask, block.MaskBytes());
  }
  return S_OK;
}

HRESULT HostRasterSink::WriteBlock(int64_t column, int64_t row, const PixelBuffer& block) {
  HRESULT hr = Prepare();
  if (FAILED(hr) || FAILED(hr = HostBlockFor(block)) || FAILED(hr = MoveTo(column, row))) return hr;
  const size_t valueBytes = block.CellCount() * static_cast<size_t>(quor::data::PixelSize(pixelType_));
  for (int32_t p = 0; p < planes_; ++p) {
    void* values = nullptr;
    uint8_t* mask = nullptr;
    if (FAILED(hr = PlaneStorage(p, valueBytes, block.MaskBytes(), &values, &mask))) return hr;
    std::memcpy(values, block.Values(p), valueBytes);
    std::memcpy(mask, block.Mask(p), block.MaskBytes());
    // Masking works on the host block's copy, so the caller's buffer keeps its own validity bits.
    // It has to follow both copies, because it compares the new values and clears bits in the new
    // mask.
    if (!noData_.empty()) MaskNoData(pixelType_, values, mask, block.CellCount(), noData_[static_cast<size_t>(p)]);
  }
  // One write covers all planes after the loop, so a failure in any plane returns before anything
  // reaches the raster.
  return edit_->Write(topLeft_.get(), block_.get());
}

}  // namespace Zu
