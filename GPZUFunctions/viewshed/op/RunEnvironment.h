#pragma once
// The analysis environment of one viewshed run. The run analyses the DEM
// in its own coordinate system on the grid the settings ask for (extent,
// cell size, snap raster, mask), and only the finished outputs go into a
// requested output coordinate system.
#include "platform/host/data/analysis_environment.h"
#include "platform/host/gp/interfaces.h"

struct IGPEnvironmentManager;
struct IGPUtilities;

namespace GPZUViewshed {

// Copies the extent, snap raster and output coordinate system settings of
// the run into the tool's environment, where the tool base has left them
// out. A setting that names nothing usable fails the run.
HRESULT ApplyRunSettings(IGPEnvironmentManager* settings, IRasterAnalysisEnvironment* env);

// The environment of the run, from the tool's: the requested output
// coordinate system comes out (null when none is set), an extent given
// without a reference is taken in it, the DEM's reference becomes the
// output reference, and the grid the settings and the DEM give is fixed.
HRESULT DeriveRunEnvironment(IRasterAnalysisEnvironment* toolEnv, IGeoDataset* dem, ISpatialReference** requested,
                             IRasterAnalysisEnvironment** run);

// The mask of the run on its grid, or null when none is set. A feature
// mask is refused by the preparer (it rasterizes rasters only).
HRESULT PrepareRunMask(IRasterAnalysisEnvironment* run, IRaster** mask);

// Saves the dataset at the output's path in the coordinate system: read
// onto the grid the dataset covers there (cells of the same area) by
// nearest neighbour, so counts and observer bits stay whole.
HRESULT SaveInCoordinateSystem(IGPUtilities* utilities, IGPEnvironmentManager* settings, IDataElement* output,
                               IRasterDataset* dataset, ISpatialReference* sr, IGPMessages* messages);

}  // namespace GPZUViewshed
