#pragma once
// Typed masked copy and merge of pixel blocks: the step of the output
// writers that moves one block of a sparse raster's cells into a block of
// the output, converting each valid source cell to the destination's cell
// type. Cells that the source does not mark valid stay as they were; a
// destination mask bit is only ever set, never cleared.
//
// Each entry decides both cell types once per block (destination first)
// and runs one loop made for that pair. Results: S_OK; DISP_E_TYPEMISMATCH
// when the entry does not handle a block's pixel type; E_INVALIDARG when
// the blocks differ in cell count or lack a plane the entry needs; E_POINTER
// when a needed plane has no storage.
#include "GPZUFunctions/viewshed/tally/PixelBuffer.h"

namespace Zu {

// Plane 0, integer codes 0 to 8.
HRESULT CopyPixelBlock(PixelBlockView& dst, const PixelBlockView& src);
// Plane 0, codes 0 to 10; the value is the source times the scale (single
// precision), converted.
HRESULT CopyPixelBlockScaled(PixelBlockView& dst, const PixelBlockView& src, const float& scale);
// Plane 0, codes 0 to 10.
HRESULT CopyPixelBlockAllTypes(PixelBlockView& dst, const PixelBlockView& src);
// Planes 0 to 2, codes 0 to 10; the source's plane-0 mask decides for all
// three planes.
HRESULT CopyPixelBlockThreePlane(PixelBlockView& dst, const PixelBlockView& src);

// Merges of one observer group's block into what earlier groups left. A
// cell valid only in the source takes the source value; a cell valid in
// both is combined: the smaller value (compared in the destination type),
// the sum or the bitwise OR in the destination's width, the interval whose
// plane-0 value is smaller (compared before conversion), or the sum with the
// scaled source.
HRESULT MergePixelBlockMin(PixelBlockView& dst, const PixelBlockView& src);        // codes 0 to 10
HRESULT MergePixelBlockAdd(PixelBlockView& dst, const PixelBlockView& src);        // codes 0 to 8
HRESULT MergePixelBlockOr(PixelBlockView& dst, const PixelBlockView& src);         // codes 0 to 8
HRESULT MergePixelBlockInterval(PixelBlockView& dst, const PixelBlockView& src);   // codes 0 to 10, 3 planes
HRESULT MergePixelBlockScaledAdd(PixelBlockView& dst, const PixelBlockView& src, const float& scale);  // 0 to 10

}  // namespace Zu
