#pragma once
// Perimeter tallies: after a perimeter pass every point of the observer
// group's tagged grid index carries, per observer slot, the horizons of the
// nearest line on either side (PerimeterTags.h). A tally turns them into what the output stores for the
// point's cell (the number of slots that see it, or the bits of the
// observers that see it), zeroes every tag block and writes the rows back,
// so that the next pass over the index starts from zero weights.
//
// The row source is a template argument: any index with the grid index's
// row walk (BeginRows, EndRows, RowIterator GetRow / Advance / RowNumber and
// copies) and write-back (UpdateRows(first-row iterator, rows begin, rows
// end)), whose rows hold their points in row->data->points.
//
// Failures of the write-back or of a cell update pass out unchanged; cells
// still in the batch and rows still pending are dropped.
#include "GPZUFunctions/viewshed/gridindex/DatumPoint.h"
#include "GPZUFunctions/viewshed/gridindex/PerimeterTags.h"
#include "GPZUFunctions/viewshed/tally/SparseRaster.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace Zu {

using ZuGP::kVisibilitySlots;
// Cells handed to one cell update, so the raster's lock is taken once per
// batch rather than per cell.
inline constexpr uint32_t kTallyBatch = 10;

// The output cell of a grid-index point: the DEM cell it was made from (its
// grid cell id is the index's own frame cell).
template <class IdxT>
inline CellPos<IdxT> OutputCellOf(const ZuGP::TaggedDatumPoint<IdxT>& p) {
  return {p.datum.demColumn, p.datum.demRow};
}

namespace detail {

inline bool SlotSees(const ZuGP::TagBlock& tags, uint32_t slot) { return ZuGP::PerimeterSlotSees(tags, slot); }

// One walk over the index. valueOf(point, &value) says whether the point
// gives an entry (read before its tags are zeroed); update(n, cells, values) takes each batch.
template <class T, class Index, class ValueOf, class Update>
void TallyRows(uint32_t rowBatch, Index& index, ValueOf&& valueOf, Update&& update) {
  using Point = typename Index::PointType;
  using IdxT = typename Point::Index;
  using Iterator = decltype(index.BeginRows());
  using RowPtr = decltype(index.BeginRows().GetRow());
  if (rowBatch < 1) throw std::invalid_argument("perimeter tally: a row batch of at least one row");

  // Allocated before anything is read.
  std::vector<RowPtr> pending(rowBatch);
  uint32_t pendingCount = 0;
  CellPos<IdxT> cells[kTallyBatch];
  T values[kTallyBatch];
  uint32_t batch = 0;

  Iterator it = index.BeginRows();
  const Iterator end = index.EndRows();
  std::optional<Iterator> first;
  auto writeBack = [&] {
    index.UpdateRows(*first, pending.begin(), pending.begin() + pendingCount);
    for (uint32_t i = 0; i < pendingCount; ++i) pending[i] = nullptr;
    pendingCount = 0;
  };

  while (it.RowNumber() != end.RowNumber()) {
    RowPtr row = it.GetRow();
    if (row && row->data) {
      for (Point& p : row->data->points) {
        T value{};
        if (valueOf(static_cast<const Point&>(p), &value)) {
          cells[batch] = OutputCellOf(p);
          values[batch] = value;
          if (++batch == kTallyBatch) {
            update(batch, cells, values);
            batch = 0;
          }
        }
        p.tags = ZuGP::TagBlock{};
      }
    }
    if (pendingCount == 0) {
      if (first)
        *first = it;
      else
        first.emplace(it);
    }
    pending[pendingCount++] = std::move(row);
    if (pendingCount == rowBatch) writeBack();
    it.Advance();
  }
  // Every count reaches the raster before the last rows go back.
  if (batch > 0) update(batch, cells, values);
  if (pendingCount > 0) writeBack();
}

}  // namespace detail

// FREQUENCY: the cell gets the number of slots that see it (added to what
// earlier sub-groups of the group left).
template <class T, class Index>
void TallyVisibleCounts(SparseRaster<T, typename Index::PointType::Index>& counts, uint32_t rowBatch, Index& index) {
  detail::TallyRows<T>(
      rowBatch, index,
      [](const auto& p, T* value) {
        const ZuGP::TagBlock& tags = p.tags;
        uint32_t k = 0;
        for (uint32_t i = 0; i < kVisibilitySlots; ++i) k += detail::SlotSees(tags, i);
        *value = static_cast<T>(k);
        return k > 0;
      },
      [&](uint32_t n, const auto* cells, const T* values) { counts.AddCounts(n, cells, values); });
}

// OBSERVERS: the cell gets bit (n mod 32) of each observer n that sees it,
// cut to the width of T (ORed into what earlier sub-groups left).
// slotOrdinals[i] is the ordinal number of the observer to which the
// sub-group's observer point in slot i belongs; slots past its end never
// count.
template <class T, class Index>
void TallyVisibleObservers(SparseRaster<T, typename Index::PointType::Index>& bits,
                           std::span<const uint8_t> slotOrdinals, uint32_t rowBatch, Index& index) {
  const uint32_t slots = static_cast<uint32_t>(std::min<size_t>(slotOrdinals.size(), kVisibilitySlots));
  detail::TallyRows<T>(
      rowBatch, index,
      [&](const auto& p, T* value) {
        const ZuGP::TagBlock& tags = p.tags;
        bool any = false;
        uint32_t mask = 0;
        for (uint32_t i = 0; i < slots; ++i) {
          if (!detail::SlotSees(tags, i)) continue;
          any = true;
          mask |= uint32_t{1} << (slotOrdinals[i] & 31u);
        }
        *value = static_cast<T>(mask);
        return any;
      },
      [&](uint32_t n, const auto* cells, const T* values) { bits.OrMasks(n, cells, values); });
}

// The tally of an output pixel type and analysis type: 8-bit values for
// codes 3 and 4, 16-bit for 5 and 6, 32-bit for 7 and 8; any other code
// has no tally. Throws std::invalid_argument when the count raster's cells
// are not of that width.
template <class Index>
void TallyPerimeter(ISparseRaster& counts, int32_t outputPixelType, bool frequency,
                    std::span<const uint8_t> slotOrdinals, uint32_t rowBatch, Index& index) {
  using IdxT = typename Index::PointType::Index;
  auto run = [&](auto zero) {
    using T = decltype(zero);
    auto* raster = dynamic_cast<SparseRaster<T, IdxT>*>(&counts);
    if (!raster) throw std::invalid_argument("perimeter tally: the count raster does not match the output");
    if (frequency)
      TallyVisibleCounts<T>(*raster, rowBatch, index);
    else
      TallyVisibleObservers<T>(*raster, slotOrdinals, rowBatch, index);
  };
  switch (outputPixelType) {
    case PT_UCHAR: case PT_CHAR: run(uint8_t{}); break;
    case PT_USHORT: case PT_SHORT: run(uint16_t{}); break;
    case PT_ULONG: case PT_LONG: run(uint32_t{}); break;
    default: break;
  }
}

}  // namespace Zu
