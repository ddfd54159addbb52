/*
 * Runs raster reductions block by block over a set of tasks, and maps cell values through a
 * raster's attribute table and an optional remap. ParallelReduceRasters checks its arguments, then
 * a Reduction reads each block's inputs and mask, lets the tasks fill the output block and writes
 * it. Tasks either take whole blocks from a shared counter or split the rows of one block between
 * them. RasterTableFilter must be bound and then initialised before it filters; after that,
 * filtering only reads its state, and clears the mask bit of a cell that gets no value.
 */
#include "platform/tessel/tessel.h"

#include "platform/host/data/geometry.h"
#include "platform/host/rasterops/op_interfaces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace Zu {

using quor::ComPtr;

void PBTaskWithPBResult::Init(uint32_t taskIndex, uint32_t taskCount, rstPixelType pixelType, const VARIANT& noData) {
  m_taskIndex = taskIndex;
  // A count of 0 is taken as 1, so the rows can be divided by it.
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
  // Without an output block, or with a negative size, the block counts as 0 by 0.
  m_blockWidth = static_cast<uint32_t>(std::max<LONG>(w, 0));
  m_blockHeight = static_cast<uint32_t>(std::max<LONG>(h, 0));
}

void PBTaskWithPBResult::s_TaskRowRange(uint32_t blockHeight, uint32_t blockWidth, uint32_t taskIndex,
                                        uint32_t taskCount, uint32_t* firstRow, uint32_t* rowCount,
                                        uint8_t* maskBits) {
  if (taskCount == 0) taskCount = 1;
  // Both ends are rounded down from the same formula, so neighbouring tasks meet without a gap or
  // an overlap. With 10 rows and 3 tasks the ranges are rows 0 to 2, 3 to 5 and 6 to 9. The
  // products are 64-bit so that they can't overflow. An index past the last task gets an empty
  // range at the block's end.
  uint64_t first = taskIndex >= taskCount ? blockHeight : uint64_t{blockHeight} * taskIndex / taskCount;
  uint64_t end = taskIndex >= taskCount ? blockHeight : uint64_t{blockHeight} * (taskIndex + 1) / taskCount;
  if (firstRow) *firstRow = static_cast<uint32_t>(first);
  if (rowCount) *rowCount = static_cast<uint32_t>(end - first);
  if (!maskBits) return;
  const uint64_t cells = uint64_t{blockHeight} * blockWidth;
  // Bits inside the range keep the caller's value and the others are cleared. For rows 3 to 5 of a
  // block 4 cells wide, cells 12 to 23 are kept.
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

// Runs job 0 to count - 1 and returns once they have ended, with the caller's runner or with
// threads of its own. count must be at least 1, since job 0 runs on the calling thread. A runner
// must not return while a job is still running, because the jobs refer to locals of this call and
// of its callers.
HRESULT RunEach(const ParallelRunner& runner, int32_t count, const std::function<HRESULT(int32_t)>& job) {
  // An exception that leaves a std::thread's function ends the process, so each job turns its own
  // into E_FAIL.
  auto guarded = [&job](int32_t i) -> HRESULT {
    try {
      return job(i);
    } catch (...) {
      return E_FAIL;
    }
  };
  if (runner) return runner(count, guarded);
  if (count == 1) return guarded(0);
  std::vector<HRESULT> results(static_cast<size_t>(count), S_OK);
  std::vector<std::thread> threads;
  try {
    // Each job writes only its own slot, and the slots are read after the joins, so they need no
    // lock.
    for (int32_t i = 1; i < count; ++i) threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = guarded(i); });
  } catch (...) {
    // Destroying a thread that is still joinable ends the process, so those already started are
    // waited for first. Job 0 has not run in this case.
    for (auto& t : threads) t.join();
    return E_OUTOFMEMORY;
  }
  results[0] = guarded(0);
  for (auto& t : threads) t.join();
  // The failure with the lowest job index is reported, which need not be the one that came first.
  for (HRESULT r : results)
    if (FAILED(r)) return r;
  return S_OK;
}

// One output block: where it lies, its inputs and mask, read.
struct BlockFrame {
  ComPtr<IPnt> topLeft, size;
  // held owns the input blocks; inputs lists the same blocks as plain pointers, the form
  // BeginBlock takes. The pointers are good until the next Read into this frame.
  std::vector<ComPtr<IPixelBlock>> held;
  std::vector<IPixelBlock*> inputs;
  ComPtr<IPixelBlock> mask, output;
};

// Cuts the output into blocks of bw by bh cells, numbered row by row from the top left. A raster
// 1000 by 600 with blocks of 256 by 256 has 4 across and 3 down, 12 in all. A width or height of 0
// gives no blocks, so Read never divides by an across_ of 0.
class Reduction {
 public:
  Reduction(const std::vector<IRaster*>& inputs, IRaster* output, IRaster* mask, LONG width, LONG height, LONG bw,
            LONG bh, const ReduceOptions& options)
      : inputs_(inputs), output_(output), edit_(ComPtr<IRaster>(output).As<IRasterEdit>()), mask_(mask),
        width_(width), bw_(bw), bh_(bh), across_((width + bw - 1) / bw), blocks_(across_ * ((height + bh - 1) / bh)),
        height_(height), options_(options) {}

  int64_t Blocks() const { return blocks_; }

  // The frame of block k, read.
  HRESULT Read(int64_t k, BlockFrame* f) const {
    // With 4 blocks of 256 across, block 7 lies in column 3 of row 1, so it starts at (768, 256).
    // In a raster 1000 wide it is cut to 232 cells, so no block reaches past the edge.
    const LONG x0 = static_cast<LONG>(k % across_) * bw_, y0 = static_cast<LONG>(k / across_) * bh_;
    HRESULT hr = quor::data::CreatePnt(x0, y0, f->topLeft.put());
    if (SUCCEEDED(hr))
      hr = quor::data::CreatePnt(std::min(bw_, width_ - x0), std::min(bh_, height_ - y0), f->size.put());
    if (FAILED(hr)) return hr;
    f->held.assign(inputs_.size(), nullptr);
    f->inputs.assign(inputs_.size(), nullptr);
    for (size_t i = 0; i < inputs_.size(); ++i) {
      if (FAILED(hr = ReadBlock(inputs_[i], f->topLeft.get(), f->size.get(), &f->held[i]))) return hr;
      f->inputs[i] = f->held[i].get();
    }
    f->mask = nullptr;
    if (mask_ && FAILED(hr = ReadBlock(mask_, f->topLeft.get(), f->size.get(), &f->mask))) return hr;
    // The output block is newly created for each frame; what the output raster already holds there
    // is not read into it.
    return output_->CreatePixelBlock(f->size.get(), f->output.put());
  }
  // In ByWholeBlocks several workers call this at the same time, each for a block of its own.
  HRESULT Write(const BlockFrame& f) const { return edit_->Write(f.topLeft.get(), f.output.get()); }

  // S_OK to go on with the next block, E_ABORT once the caller's check
  // has said stop (it is not asked again).
  HRESULT BeforeBlock() {
    if (!options_.beforeBlock) return S_OK;
    // The lock keeps the caller's check from being run by two workers at once, and guards
    // stopped_.
    std::lock_guard lock(checkMu_);
    stopped_ = stopped_ || options_.beforeBlock();
    return stopped_ ? E_ABORT : S_OK;
  }

  // Each task on its worker takes the next free block until none is left
  // or one of them failed.
  HRESULT ByWholeBlocks(const std::vector<IPBReduceTask*>& tasks) {
    // The counter hands out each block number once. A failure doesn't interrupt blocks in
    // progress: the other workers finish theirs and see the flag before the next. Blocks already
    // written stay in the output.
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
    return RunEach(options_.runner, static_cast<int32_t>(tasks.size()), [&](int32_t w) -> HRESULT {
      IPBReduceTask* task = tasks[static_cast<size_t>(w)];
      BlockFrame f;
      for (int64_t k = next++; k < blocks_ && !failed.load(); k = next++) {
        HRESULT hr = BeforeBlock();
        if (SUCCEEDED(hr)) hr = Read(k, &f);
        // The task is passed as a list of one, so it begins, runs and ends the block without the
        // others, and each worker has its own frame.
        if (SUCCEEDED(hr)) hr = task->BeginBlock(1, &task, nullptr, f.inputs, f.output.get(), f.mask.get());
        if (SUCCEEDED(hr)) hr = task->Run(nullptr, nullptr);
        if (SUCCEEDED(hr)) hr = task->EndBlock(1, &task);
        if (SUCCEEDED(hr)) hr = Write(f);
        if (FAILED(hr)) {
          failed = true;
          return hr;
        }
      }
      return S_OK;
    });
  }

  // Every block in turn, its rows shared by all tasks.
  HRESULT ByRows(std::vector<IPBReduceTask*> list) {
    const int32_t n = static_cast<int32_t>(list.size());
    BlockFrame f;
    for (int64_t k = 0; k < blocks_; ++k) {
      HRESULT hr = BeforeBlock();
      if (SUCCEEDED(hr)) hr = Read(k, &f);
      // The first task opens and closes the block on behalf of all. RunEach returns only when each
      // task's Run has ended, so EndBlock and Write see the finished rows.
      if (SUCCEEDED(hr)) hr = list[0]->BeginBlock(n, list.data(), nullptr, f.inputs, f.output.get(), f.mask.get());
      if (SUCCEEDED(hr))
        hr = RunEach(options_.runner, n,
                     [&](int32_t t) { return list[static_cast<size_t>(t)]->Run(nullptr, nullptr); });
      if (SUCCEEDED(hr)) hr = list[0]->EndBlock(n, list.data());
      if (SUCCEEDED(hr)) hr = Write(f);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

 private:
  // Held by reference, like options_: the caller's vector and options must outlive the Reduction.
  const std::vector<IRaster*>& inputs_;
  IRaster* output_;
  ComPtr<IRasterEdit> edit_;
  IRaster* mask_;
  LONG width_, bw_, bh_;
  // across_ must stay declared before blocks_, which is computed from it; members are initialised
  // in order of declaration.
  int64_t across_, blocks_;
  LONG height_;
  const ReduceOptions& options_;
  std::mutex checkMu_;
  bool stopped_ = false;
};

}  // namespace

HRESULT ParallelReduceRasters(const std::vector<IRaster*>& inputs, IRaster* output, IRaster* mask,
                              IRasterDataset* outputDataset, int32_t statisticsAction, IPnt* blockSize,
                              const std::vector<IPBReduceTask*>& tasks, const ReduceOptions& options) {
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

  // Whole blocks are handed out only if each task derives from PBTaskWithPBResult and agrees to
  // it. A single other task sends the whole run through ByRows.
  bool wholeBlocks = true;
  for (IPBReduceTask* t : tasks) {
    auto* base = dynamic_cast<PBTaskWithPBResult*>(t);
    wholeBlocks = wholeBlocks && base && base->TakesWholeBlocks();
  }
  Reduction reduction(inputs, output, mask, std::max<LONG>(width, 0), std::max<LONG>(height, 0), bw, bh, options);
  HRESULT hr = wholeBlocks ? reduction.ByWholeBlocks(tasks) : reduction.ByRows(tasks);
  if (FAILED(hr)) return hr;
  hr = edit->Refresh();
  if (FAILED(hr)) return hr;
  // Statistics come after the writes and the Refresh. They are skipped for action 0 or without a
  // dataset, and a band that can't be fetched is passed over.
  if (statisticsAction != 0 && outputDataset) {
    auto bands = ComPtr<IRasterDataset>(outputDataset).As<IRasterBandCollection>();
    LONG count = 0;
    if (bands) bands->get_Count(&count);
    for (LONG b = 0; b < count; ++b) {
      ComPtr<IRasterBand> band;
      if (SUCCEEDED(bands->Item(b, band.put())) && band) {
        hr = quor::data::ComputeStatsAndHistInParallel(band.get(), static_cast<int>(tasks.size()), options.cancelled);
        if (FAILED(hr)) return hr;
      }
    }
  }
  return S_OK;
}

}  // namespace Zu

using quor::ComPtr;

namespace {

// Compares without regard to case; the length check lets the loop index the name directly.
bool IsValueName(const std::wstring& name) {
  if (name.size() != 5) return false;
  const wchar_t* v = L"value";
  for (size_t i = 0; i < 5; ++i)
    if (std::towlower(static_cast<wint_t>(name[i])) != static_cast<wint_t>(v[i])) return false;
  return true;
}

// A missing field or name gives an empty string, which BindByName refuses.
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
  // Refused before the conversion, which would turn an empty variant into 0 and a text such as
  // "12" into a number.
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
  // For the field named "value" the cell itself is the answer, so InitFilter reads no table. Any
  // other name needs the table, and a new binding has to be initialised again.
  cellValues_ = IsValueName(fieldName);
  initialised_ = false;
  return S_OK;
}

HRESULT RasterTableFilter::SetRemap(IUnknown* remap, VARIANT_BOOL apply) {
  // The former remap is dropped first. A null remap with apply false is thus the way to remove
  // one; with apply true it is an error.
  lookup_ = nullptr;
  ranges_.clear();
  useRemap_ = false;
  if (!remap) return apply ? E_POINTER : S_OK;
  useRemap_ = apply != VARIANT_FALSE;
  // An object with its own lookup is asked for each value and is the only kind that can map texts.
  // For others the ranges are copied here, so later changes to that remap don't show until the
  // next SetRemap.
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
    // A range that maps to NoData keeps an empty target, so MapValue gives no value for its cells.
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
  // Only S_OK will do: another success code also counts as having no table.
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
  // The field's type decides which map is filled, texts_ or numbers_; both are keyed by the row's
  // Value as a double.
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
    // Rows whose key isn't a number are skipped. A null in a numeric field is stored as an empty
    // entry, while a null in a text field gets none; MapValue gives no value for either. When a
    // number key repeats, the later row wins.
    if (NumberOfVariant(key, &k)) {
      if (textField_) {
        if (value.vt == VT_BSTR) texts_[k] = std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
      } else {
        double v = 0;
        numbers_[k] = NumberOfVariant(value, &v) ? std::optional<double>(v) : std::nullopt;
      }
    }
    // Frees any string the two variants hold before the next row is read.
    VariantClear(&key);
    VariantClear(&value);
  }
  return S_OK;
}

HRESULT RasterTableFilter::GetValueRange(int32_t, double* minimum, double* maximum, VARIANT_BOOL* integer, void*,
                                         void*, void*) {
  if (!minimum || !maximum || !integer) return E_POINTER;
  if (!initialised_) return E_UNEXPECTED;
  // The range comes from the table's numbers before any remap, so cell values and text fields have
  // none to offer.
  if (cellValues_ || textField_) return E_INVALIDARG;
  bool any = false, whole = true;
  double lo = 0, hi = 0;
  for (const auto& [k, v] : numbers_) {
    // Null entries don't count. For 3, null and 7.5 the result is 3 to 7.5, not integer. The
    // outputs are set only if at least one number was found.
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

// An empty result means that the cell is to be masked. After the first choice exactly one of
// number and text is set. The table is searched for the cell's exact value, so a cell without a
// row has no result.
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
    // Success codes other than S_OK also mean no match.
    if (hr != S_OK || toNoData) return std::nullopt;
    return static_cast<double>(value);
  }
  if (text) return std::nullopt;
  // Both ends belong to the range and the first match wins. With 0 to 10 giving 1 and 10 to 20
  // giving 2, a 10 becomes 1; a number in no range gets no value.
  for (const Range& r : ranges_)
    if (*number >= r.low && *number <= r.high) return r.to;
  return std::nullopt;
}

// Works on band 0 and changes the block in place, so a second pass over the same rows would map
// the mapped values again.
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
  // The sum is 64-bit and is cut to the block's height, so a range that runs past the end stops
  // there, and one that starts past it does nothing.
  const uint64_t end = std::min<uint64_t>(uint64_t{firstRow} + rowCount, static_cast<uint64_t>(std::max<LONG>(h, 0)));
  const uint64_t c0 = uint64_t{firstRow} * static_cast<uint64_t>(w), c1 = end * static_cast<uint64_t>(w);
  // Class rasters hold few distinct values: a small direct-mapped cache of
  // this call's own keeps each value's answer (the new cell, or none when
  // it has no value or the value does not fit the block's type), so the
  // table, the remap and the conversion are met once per value (the filter
  // stays read-only, so tasks still share it).
  bool known = quor::data::DispatchPixelType(type, [&](auto tag) {
    using T = decltype(tag);
    struct Cached {
      T cell{};
      T value{};
      bool ok = false;
      // Tells an unused slot from one that holds the answer for a cell of 0.
      bool filled = false;
    };
    auto answer = [this, type](T cell) {
      Cached e{cell, T{}, false, true};
      const std::optional<double> v = MapValue(static_cast<double>(cell));
      // The fit is tested before the cast, because casting a double outside an integer type's
      // range is undefined. Integer types round halves away from zero: 2.5 becomes 3 and -2.5
      // becomes -3.
      if (v && quor::data::FitsPixelType(type, *v)) {
        e.value = std::is_integral_v<T> ? static_cast<T>(std::llround(*v)) : static_cast<T>(*v);
        e.ok = true;
      }
      return e;
    };
    std::array<Cached, 256> cache{};
    T* cells = static_cast<T*>(data);
    for (uint64_t c = c0; c < c1; ++c) {
      uint8_t& byte = maskBits[c >> 3];
      const uint8_t bit = Zu::s_Bit[c & 7];
      // A cell already masked out is neither looked up nor changed.
      if (!(byte & bit)) continue;
      const T cell = cells[c];
      std::size_t slot;
      if constexpr (std::is_integral_v<T>) {
        // The low eight bits pick the slot. 44 and 300 share slot 44 and displace each other,
        // which costs another lookup but never gives a wrong answer.
        slot = static_cast<std::size_t>(static_cast<uint64_t>(cell) & 255u);
      } else {
        const double d = static_cast<double>(cell);
        uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        // Small whole numbers stored as doubles have only zeros in their low bits, so those would
        // all share a slot. The multiplication carries the differences upwards, and the top eight
        // bits give a slot from 0 to 255.
        slot = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 56);
      }
      Cached& entry = cache[slot];
      // Bitwise equality, so that a NaN cell finds its own answer too.
      if (!entry.filled || std::memcmp(&entry.cell, &cell, sizeof cell) != 0) entry = answer(cell);
      if (!entry.ok) {
        // Only the mask tells that the cell has no value; its old content stays in the block.
        byte &= static_cast<uint8_t>(~bit);
        continue;
      }
      cells[c] = entry.value;
    }
  });
  // A pixel type that the dispatch doesn't know leaves block and mask unchanged.
  return known ? S_OK : E_INVALIDARG;
}
