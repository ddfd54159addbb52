#pragma once
// What the tool base asks of a raster named by a parameter value: the
// raster itself and its cell size. Stands where the host's raster helper
// stands.
#include "platform/com/ptr.h"
#include "platform/host/gp/interfaces.h"

namespace GPZUFunc {

// The default raster of the dataset the data element names.
HRESULT RasterOfDataElement(IUnknown* element, IUnknown** raster);
// The mean cell size (x) of that dataset; S_FALSE and 0 when it has none.
HRESULT RasterCellSize(IUnknown* element, double* size);

}  // namespace GPZUFunc
