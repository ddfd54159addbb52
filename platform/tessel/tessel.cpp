#include "platform/tessel/tessel.h"

#include "platform/host/data/geometry.h"
#include "platform/host/rasterops/op_interfaces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <exception>
#include <thread>

namespace Zu {

using quor::ComPtr;

void PBTaskWithPBResult::Init(uint32_t taskIndex, uint32_t taskCount, rstPixelType pixelType, const VARIANT& noData) {
  m_taskIndex = taskIndex;
  m_taskCount = taskCount == 0 ? 1 : taskCount;
  m_pixelType = pixelType;
  m_noData = noData;
}

void PBTaskWithPBResult::SetNextBlock(IPixelBlock* output, IPixelBlock* mask) {
  m_outputBlock = output;
  m_maskBlock = mask;
  LONG w = 0, h = 0;
  if (output) {
    output->get_Width(&w);
    output->get_Height(&h);
  }
  m_blockWidth = static_cast<uint32_t>(std::max<LONG>(w, 0));
  m_blockHeight = static_cast<uint32_t>(std::max<LONG>(h, 0));
}

void PBTaskWithPBResult::s_TaskRowRange(uint32_t blockHeight, uint32_t blockWidth, uint32_t taskIndex,
                                        uint32_t taskCount, uint32_t* firstRow, uint32_t* rowCount,
                                        uint8_t* maskBits) {
  if (taskCount == 0) taskCount = 1;
  uint64_t first = taskIndex >= taskCount ? blockHeight : uint64_t{blockHeight} * taskIndex / taskCount;
  uint64_t end = taskIndex >= taskCount ? blockHeight : uint64_t{blockHeight} * (taskIndex + 1) / taskCount;
  if (firstRow) *firstRow = static_cast<uint32_t>(first);
  if (rowCount) *rowCount = static_cast<uint32_t>(end - first);
  if (!maskBits) return;
  const uint64_t cells = uint64_t{blockHeight} * blockWidth;
  const uint64_t keep0 = first * blockWidth, keep1 = end * blockWidth;
  for (uint64_t c = 0; c < cells; ++c)
    if (c < keep0 || c >= keep1) maskBits[c >> 3] &= static_cast<uint8_t>(~s_Bit[c & 7]);
}

namespace {

HRESULT ReadBlock(IRaster* raster, IPnt* topLeft, IPnt* size, ComPtr<IPixelBlock>* out) {
  HRESULT hr = raster->CreatePixelBlock(size, out->put());
  if (FAILED(hr)) return hr;
  return raster->Read(topLeft, out->get());
}

}  // namespace

HRESULT ParallelReduceRasters(const std::vector<IRaster*>& inputs, IRaster* output, IRaster* mask,
                              IRasterDataset* outputDataset, int32_t statisticsAction, IPnt* blockSize,
                              const std::vector<IPBReduceTask*>& tasks) {
  if (!output || !blockSize || tasks.empty()) return E_POINTER;
  for (IPBReduceTask* t : tasks)
    if (!t) return E_POINTER;
  for (IRaster* r : inputs)
    if (!r) return E_POINTER;
  ComPtr<IRasterProps> props = ComPtr<IRaster>(output).As<IRasterProps>();
  ComPtr<IRasterEdit> edit = ComPtr<IRaster>(output).As<IRasterEdit>();
  if (!props || !edit) return E_INVALIDARG;
  LONG width = 0, height = 0;
  props->get_Width(&width);
  props->get_Height(&height);
  double bx = 0, by = 0;
  quor::data::ReadPnt(blockSize, &bx, &by);
  const LONG bw = static_cast<LONG>(bx), bh = static_cast<LONG>(by);
  if (bw <= 0 || bh <= 0) return E_INVALIDARG;

  std::vector<IPBReduceTask*> list(tasks);
  const int32_t n = static_cast<int32_t>(list.size());
  for (LONG y0 = 0; y0 < height; y0 += bh) {
    for (LONG x0 = 0; x0 < width; x0 += bw) {
      ComPtr<IPnt> tl, size;
      quor::data::CreatePnt(x0, y0, tl.put());
      quor::data::CreatePnt(std::min(bw, width - x0), std::min(bh, height - y0), size.put());
      std::vector<ComPtr<IPixelBlock>> held(inputs.size());
      std::vector<IPixelBlock*> blocks(inputs.size());
      for (size_t i = 0; i < inputs.size(); ++i) {
        HRESULT hr = ReadBlock(inputs[i], tl.get(), size.get(), &held[i]);
        if (FAILED(hr)) return hr;
        blocks[i] = held[i].get();
      }
      ComPtr<IPixelBlock> maskBlock, outBlock;
      if (mask) {
        HRESULT hr = ReadBlock(mask, tl.get(), size.get(), &maskBlock);
        if (FAILED(hr)) return hr;
      }
      HRESULT hr = output->CreatePixelBlock(size.get(), outBlock.put());
      if (FAILED(hr)) return hr;
      hr = list[0]->BeginBlock(n, list.data(), nullptr, blocks, outBlock.get(), maskBlock.get());
      if (FAILED(hr)) return hr;

      // Task 0 runs here; the others each on a worker of their own.
      std::vector<HRESULT> results(list.size(), S_OK);
      std::vector<std::thread> workers;
      try {
        for (size_t t = 1; t < list.size(); ++t)
          workers.emplace_back([&, t] {
            try {
              results[t] = list[t]->Run(nullptr, nullptr);
            } catch (...) {
              results[t] = E_FAIL;
            }
          });
      } catch (...) {
        for (auto& w : workers) w.join();
        return E_OUTOFMEMORY;
      }
      try {
        results[0] = list[0]->Run(nullptr, nullptr);
      } catch (...) {
        results[0] = E_FAIL;
      }
      for (auto& w : workers) w.join();
      for (HRESULT r : results)
        if (FAILED(r)) return r;

      hr = list[0]->EndBlock(n, list.data());
      if (FAILED(hr)) return hr;
      hr = edit->Write(tl.get(), outBlock.get());
      if (FAILED(hr)) return hr;
    }
  }
  HRESULT hr = edit->Refresh();
  if (FAILED(hr)) return hr;
  if (statisticsAction != 0 && outputDataset) {
    auto bands = ComPtr<IRasterDataset>(outputDataset).As<IRasterBandCollection>();
    LONG count = 0;
    if (bands) bands->get_Count(&count);
    for (LONG b = 0; b < count; ++b) {
      ComPtr<IRasterBand> band;
      if (SUCCEEDED(bands->Item(b, band.put())) && band) {
        hr = band->ComputeStatsAndHist();
        if (FAILED(hr)) return hr;
      }
    }
  }
  return S_OK;
}

}  // namespace Zu

using quor::ComPtr;

namespace {

bool IsValueName(const std::wstring& name) {
  if (name.size() != 5) return false;
  const wchar_t* v = L"value";
  for (size_t i = 0; i < 5; ++i)
    if (std::towlower(static_cast<wint_t>(name[i])) != static_cast<wint_t>(v[i])) return false;
  return true;
}

std::wstring FieldName(IField* field) {
  BSTR b = nullptr;
  if (field) field->get_Name(&b);
  std::wstring s(b ? b : L"", b ? SysStringLen(b) : 0);
  SysFreeString(b);
  return s;
}

bool NumberOfVariant(const VARIANT& v, double* out) {
  VARIANT d;
  VariantInit(&d);
  if (v.vt == VT_NULL || v.vt == VT_EMPTY || v.vt == VT_BSTR) return false;
  if (FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return false;
  *out = d.dblVal;
  return true;
}

}  // namespace

HRESULT RasterTableFilter::Bind(IRaster* raster, IField* field) {
  if (!raster || !field) return E_POINTER;
  return BindByName(raster, FieldName(field));
}

HRESULT RasterTableFilter::BindByName(IRaster* raster, const std::wstring& fieldName) {
  if (!raster) return E_POINTER;
  if (fieldName.empty()) return E_INVALIDARG;
  raster_ = raster;
  field_ = fieldName;
  cellValues_ = IsValueName(fieldName);
  initialised_ = false;
  return S_OK;
}

HRESULT RasterTableFilter::SetRemap(IUnknown* remap, VARIANT_BOOL apply) {
  lookup_ = nullptr;
  ranges_.clear();
  useRemap_ = false;
  if (!remap) return apply ? E_POINTER : S_OK;
  useRemap_ = apply != VARIANT_FALSE;
  if ((lookup_ = ComPtr<IUnknown>(remap).As<IRemapLookup>())) return S_OK;
  auto numbers = ComPtr<IUnknown>(remap).As<INumberRemap>();
  auto base = ComPtr<IUnknown>(remap).As<IRemap>();
  if (!numbers || !base) return E_INVALIDARG;
  LONG count = 0;
  base->get_Count(&count);
  for (LONG i = 0; i < count; ++i) {
    Range r{};
    LONG value = 0;
    VARIANT_BOOL toNoData = VARIANT_FALSE;
    HRESULT hr = numbers->QueryRange(i, &r.low, &r.high, &value, &toNoData);
    if (FAILED(hr)) return hr;
    if (!toNoData) r.to = value;
    ranges_.push_back(r);
  }
  // The lower range keeps a shared end.
  std::stable_sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.low < b.low; });
  return S_OK;
}

HRESULT RasterTableFilter::SetSourceObjects(IUnknown* second, IUnknown* first) {
  second_ = second;
  first_ = first;
  return S_OK;
}

HRESULT RasterTableFilter::InitFilter() {
  if (!raster_) return E_UNEXPECTED;
  numbers_.clear();
  texts_.clear();
  textField_ = false;
  initialised_ = true;
  if (cellValues_) return S_OK;
  auto bands = raster_.As<IRasterBandCollection>();
  ComPtr<IRasterBand> band;
  if (!bands || FAILED(bands->Item(0, band.put())) || !band) return E_INVALIDARG;
  ComPtr<ITable> table;
  if (band->get_AttributeTable(table.put()) != S_OK || !table) return E_FAIL;
  BSTR valueName = SysAllocString(L"Value");
  BSTR fieldName = SysAllocString(field_.c_str());
  LONG vi = -1, fi = -1;
  table->FindField(valueName, &vi);
  table->FindField(fieldName, &fi);
  SysFreeString(valueName);
  SysFreeString(fieldName);
  if (vi < 0 || fi < 0) return E_FAIL;
  ComPtr<IFields> fields;
  table->get_Fields(fields.put());
  ComPtr<IField> field;
  if (fields) fields->get_Field(fi, field.put());
  int32_t type = 0;
  if (field) field->get_Type(&type);
  textField_ = type == quorFieldTypeString;
  ComPtr<ICursor> cursor;
  HRESULT hr = table->Search(nullptr, VARIANT_FALSE, cursor.put());
  if (FAILED(hr) || !cursor) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IRow> row;
  while (cursor->NextRow(row.put()) == S_OK && row) {
    VARIANT key, value;
    VariantInit(&key);
    VariantInit(&value);
    row->get_Value(vi, &key);
    row->get_Value(fi, &value);
    double k = 0;
    if (NumberOfVariant(key, &k)) {
      if (textField_) {
        if (value.vt == VT_BSTR) texts_[k] = std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
      } else {
        double v = 0;
        numbers_[k] = NumberOfVariant(value, &v) ? std::optional<double>(v) : std::nullopt;
      }
    }
    VariantClear(&key);
    VariantClear(&value);
  }
  return S_OK;
}

HRESULT RasterTableFilter::GetValueRange(int32_t, double* minimum, double* maximum, VARIANT_BOOL* integer, void*,
                                         void*, void*) {
  if (!minimum || !maximum || !integer) return E_POINTER;
  if (!initialised_) return E_UNEXPECTED;
  if (cellValues_ || textField_) return E_INVALIDARG;
  bool any = false, whole = true;
  double lo = 0, hi = 0;
  for (const auto& [k, v] : numbers_) {
    if (!v) continue;
    lo = any ? std::min(lo, *v) : *v;
    hi = any ? std::max(hi, *v) : *v;
    whole = whole && *v == std::trunc(*v);
    any = true;
  }
  if (!any) return E_FAIL;
  *minimum = lo;
  *maximum = hi;
  *integer = whole ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

std::optional<double> RasterTableFilter::MapValue(double cell) const {
  std::optional<double> number;
  const std::wstring* text = nullptr;
  if (cellValues_) {
    number = cell;
  } else if (textField_) {
    auto it = texts_.find(cell);
    if (it == texts_.end()) return std::nullopt;
    text = &it->second;
  } else {
    auto it = numbers_.find(cell);
    if (it == numbers_.end() || !it->second) return std::nullopt;
    number = it->second;
  }
  if (!useRemap_) {
    if (text) return std::nullopt;  // a text has no place in a numeric block
    return number;
  }
  if (lookup_) {
    LONG value = 0;
    VARIANT_BOOL toNoData = VARIANT_FALSE;
    HRESULT hr;
    if (text) {
      BSTR b = SysAllocString(text->c_str());
      hr = lookup_->LookupText(b, &value, &toNoData);
      SysFreeString(b);
    } else {
      hr = lookup_->LookupNumber(*number, &value, &toNoData);
    }
    if (hr != S_OK || toNoData) return std::nullopt;
    return static_cast<double>(value);
  }
  if (text) return std::nullopt;
  for (const Range& r : ranges_)
    if (*number >= r.low && *number <= r.high) return r.to;
  return std::nullopt;
}

HRESULT RasterTableFilter::FilterRowRange(uint32_t firstRow, uint32_t rowCount, IPixelBlock* block,
                                          uint8_t* maskBits) const {
  if (!block || !maskBits) return E_POINTER;
  if (!initialised_) return E_UNEXPECTED;
  LONG w = 0, h = 0;
  block->get_Width(&w);
  block->get_Height(&h);
  rstPixelType type = PT_UNKNOWN;
  block->get_PixelType(0, &type);
  void* data = quor::data::PixelData(block, 0);
  if (!data) return E_INVALIDARG;
  const uint64_t end = std::min<uint64_t>(uint64_t{firstRow} + rowCount, static_cast<uint64_t>(std::max<LONG>(h, 0)));
  const uint64_t c0 = uint64_t{firstRow} * static_cast<uint64_t>(w), c1 = end * static_cast<uint64_t>(w);
  // Class rasters hold few distinct values: a small direct-mapped cache of
  // this call's own saves the table and remap lookups of repeated values
  // (the filter stays read-only, so tasks still share it).
  struct Cached {
    double cell;
    std::optional<double> value;
    bool filled = false;
  };
  std::array<Cached, 256> cache{};
  bool known = quor::data::DispatchPixelType(type, [&](auto tag) {
    using T = decltype(tag);
    T* cells = static_cast<T*>(data);
    for (uint64_t c = c0; c < c1; ++c) {
      uint8_t& byte = maskBits[c >> 3];
      const uint8_t bit = Zu::s_Bit[c & 7];
      if (!(byte & bit)) continue;
      const double cell = static_cast<double>(cells[c]);
      std::size_t slot;
      if constexpr (std::is_integral_v<T>) {
        slot = static_cast<std::size_t>(static_cast<uint64_t>(cells[c]) & 255u);
      } else {
        uint64_t bits = 0;
        std::memcpy(&bits, &cell, sizeof bits);
        slot = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 56);
      }
      Cached& entry = cache[slot];
      if (!entry.filled || entry.cell != cell) entry = Cached{cell, MapValue(cell), true};
      const std::optional<double>& v = entry.value;
      if (!v || !quor::data::FitsPixelType(type, *v)) {
        byte &= static_cast<uint8_t>(~bit);
        continue;
      }
      cells[c] = std::is_integral_v<T> ? static_cast<T>(std::llround(*v)) : static_cast<T>(*v);
    }
  });
  return known ? S_OK : E_INVALIDARG;
}
