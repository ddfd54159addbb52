/*
 * Reduces an output raster to its set of distinct cell values and writes one table row for each
 * pairing of a value with an observer whose bit it holds. WriteRegionTable creates the table
 * first, then ReadRegionValues reads the raster block by block into one shared set through
 * CollectRegionValues, and rows are inserted only once that set is complete. An observer's bit is
 * its tallyCode; RegionRows applies the same test in memory, so the two have to change together.
 * The columns are looked up by the two field name functions, so the field collection passed in
 * must use those names.
 */
#include "GPZUFunctions/viewshed/op/RegionTable.h"

#include "GPZUFunctions/viewshed/op/Observer.h"
#include "platform/basalt/variant.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/function_base.h"

#include <algorithm>
#include <cstring>

using quor::ComPtr;
using quor::host::As;

namespace GPZUViewshed {

const wchar_t* GetRegionFieldName() { return L"Region"; }
const wchar_t* GetObserverFieldName() { return L"Observer"; }

namespace {

// Signed types are sign-extended by the cast: an int8_t cell of -1 becomes 0xFFFFFFFF, with all 32
// bits set. The cell-by-cell path below gives the same result by going through int64_t.
template <class T>
void CollectTyped(const void* data, const uint8_t* mask, size_t cells, std::unordered_set<uint32_t>* values) {
  const auto* v = static_cast<const T*>(data);
  for (size_t i = 0; i < cells; ++i)
    if (quor::data::MaskGet(mask, i)) values->insert(static_cast<uint32_t>(v[i]));
}

}  // namespace

void CollectRegionValues(IPixelBlock* block, std::unordered_set<uint32_t>* values) {
  if (!block || !values) return;
  LONG w = 0, h = 0;
  rstPixelType type = PT_UNKNOWN;
  block->get_Width(&w);
  block->get_Height(&h);
  block->get_PixelType(0, &type);
  // Width and height start at 0, so a size that was never filled in ends here instead of reaching
  // the loops.
  if (type == PT_FLOAT || type == PT_DOUBLE || type < PT_U1 || w <= 0 || h <= 0) return;
  const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
  const void* data = quor::data::PixelData(block, 0);
  const uint8_t* mask = quor::data::PixelMask(block, 0);
  // The direct path needs both the cell buffer and the mask; if either is null the cells are
  // fetched one at a time below.
  if (data && mask) {
    switch (type) {
      // The 1, 2 and 4 bit types are read as one whole byte per cell, the same as PT_UCHAR.
      case PT_U1: case PT_U2: case PT_U4: case PT_UCHAR: CollectTyped<uint8_t>(data, mask, cells, values); return;
      case PT_CHAR: CollectTyped<int8_t>(data, mask, cells, values); return;
      case PT_USHORT: CollectTyped<uint16_t>(data, mask, cells, values); return;
      case PT_SHORT: CollectTyped<int16_t>(data, mask, cells, values); return;
      case PT_ULONG: CollectTyped<uint32_t>(data, mask, cells, values); return;
      case PT_LONG: CollectTyped<int32_t>(data, mask, cells, values); return;
      default: return;
    }
  }
  // A block of another library: cell by cell.
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      Variant v;
      if (FAILED(block->GetVal(0, x, y, &v)) || v.IsEmpty() || v.IsNull()) continue;
      // Signed cells wrap as the unsigned 32-bit value of their bits.
      values->insert(static_cast<uint32_t>(static_cast<int64_t>(v.AsDouble())));
    }
}

// With tally codes 0, 1 and 2, value 5 (binary 101) gives two rows, for codes 0 and 2. Value 0
// gives none, and a value listed twice gives its rows twice.
std::vector<std::pair<uint32_t, int32_t>> RegionRows(const std::vector<uint32_t>& values,
                                                     const std::vector<std::shared_ptr<Observer>>& byObjectId) {
  std::vector<std::pair<uint32_t, int32_t>> rows;
  // The limit is tested before the shift because shifting a 32-bit value by 32 or more is
  // undefined in C++.
  for (uint32_t v : values)
    for (const auto& o : byObjectId)
      if (o->tallyCode < 32 && ((v >> o->tallyCode) & 1u) != 0) rows.emplace_back(v, o->objectId);
  return rows;
}

HRESULT MakeRegionTableFields(IFields** fields) {
  if (!fields) return E_POINTER;
  *fields = nullptr;
  ComPtr<IFieldsEdit> edit;
  HRESULT hr = quor::data::CreateFields(edit.put());
  if (FAILED(hr)) return hr;
  // The field is chosen by comparing pointers, not text. The narrow names spelled out here must
  // match the wide ones, since WriteRegionTable finds the columns by the wide names.
  for (const wchar_t* name : {GetRegionFieldName(), GetObserverFieldName()}) {
    ComPtr<IField> f;
    // Wide enough for every 32-bit value with its sign.
    if (FAILED(hr = quor::data::CreateField(name == GetRegionFieldName() ? "Region" : "Observer",
                                            quorFieldTypeInteger, f.put(), 11)) ||
        FAILED(hr = edit->AddField(f.get())))
      return hr;
  }
  return edit->QueryInterface(uuidof<IFields>(), reinterpret_cast<void**>(fields));
}

namespace {

HRESULT ReadRegionValues(IRasterDataset* output, std::unordered_set<uint32_t>* values) {
  ComPtr<IRaster> raster;
  HRESULT hr = S_OK;
  if (auto full = As<IRasterDataset3>(output)) hr = full->get_Raster(raster.put());
  else hr = output->CreateDefaultRaster(raster.put());
  if (FAILED(hr)) return hr;
  if (!raster) return E_FAIL;
  auto props = As<IRasterProps>(raster.get());
  if (!props) return E_NOINTERFACE;
  LONG columns = 0, rows = 0;
  props->get_Width(&columns);
  props->get_Height(&rows);
  // A raster without cells is a success with no values, which leaves the table empty.
  if (columns <= 0 || rows <= 0) return S_OK;
  LONG bw = columns, bh = rows;
  if (auto blocks = As<IRawBlocks>(output)) GEOUTIL_GetDefaultPBSize(blocks.get(), PT_LONG, 0.5, 1, &bw, &bh);
  // Keeps both steps at 1 or more, since a step of 0 would never advance the loops below, and no
  // larger than the raster.
  bw = std::clamp<LONG>(bw, 1, columns);
  bh = std::clamp<LONG>(bh, 1, rows);
  ComPtr<IPnt> size;
  if (FAILED(hr = quor::data::CreatePnt(bw, bh, size.put()))) return hr;
  ComPtr<IPixelBlock> block;
  if (FAILED(hr = raster->CreatePixelBlock(size.get(), block.put()))) return hr;
  // One block serves all reads. With 1000 columns and bw 256 the origins are 0, 256, 512 and 768;
  // the last block reaches past column 999, and its cells count only where they are marked valid.
  for (LONG r = 0; r < rows; r += bh)
    for (LONG c = 0; c < columns; c += bw) {
      ComPtr<IPnt> at;
      if (FAILED(hr = quor::data::CreatePnt(c, r, at.put())) || FAILED(hr = raster->Read(at.get(), block.get())))
        return hr;
      CollectRegionValues(block.get(), values);
    }
  return S_OK;
}

}  // namespace

HRESULT WriteRegionTable(IRasterDataset* output, IFields* fields, IName* tableName, IGPEnvironmentManager* env,
                         const std::vector<std::shared_ptr<Observer>>& byObjectId, ComPtr<ITable>* table) {
  if (!output || !fields || !tableName || !table) return E_POINTER;
  std::vector<int32_t> fieldMap;
  HRESULT hr = GPFunctionBase::CreateTableFromName(fields, tableName, table->put(), env, &fieldMap, L"");
  if (FAILED(hr)) return hr;

  std::unordered_set<uint32_t> values;
  values.max_load_factor(1.0f);
  values.rehash(8);
  if (FAILED(hr = ReadRegionValues(output, &values))) return hr;

  ComPtr<ICursor> cursor;
  ComPtr<IRowBuffer> buffer;
  if (FAILED(hr = (*table)->Insert(VARIANT_TRUE, cursor.put())) || FAILED(hr = (*table)->CreateRowBuffer(buffer.put())))
    return hr;
  LONG region = -1, observer = -1;
  (*table)->FindField(BString(GetRegionFieldName()), &region);
  (*table)->FindField(BString(GetObserverFieldName()), &observer);
  if (region < 0 || observer < 0) return E_FAIL;
  // The set has no defined order, so regions come out unsorted; within one region the rows follow
  // byObjectId.
  for (uint32_t v : values)
    for (const auto& o : byObjectId) {
      if (o->tallyCode >= 32 || ((v >> o->tallyCode) & 1u) == 0) continue;
      // The cast keeps the bits: 0x80000001 is stored as -2147483647.
      Variant r(static_cast<int32_t>(v));
      Variant id(o->objectId);
      Variant oid;
      // The single row buffer is reused, which works because both fields are overwritten before
      // each insert.
      if (FAILED(hr = buffer->put_Value(region, r)) || FAILED(hr = buffer->put_Value(observer, id)) ||
          FAILED(hr = cursor->InsertRow(buffer.get(), &oid)))
        return hr;
    }
  // A buffered cursor writes on its flush; a failure there is the run's.
  return cursor->Flush();
}

}  // namespace GPZUViewshed
