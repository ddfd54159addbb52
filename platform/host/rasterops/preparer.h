#pragma once
// From the operators' COM inputs to the core's operands: a raster input is
// read as a dataset file and band, a constant as a number; the preparer
// brings the raster inputs onto the analysis grid of the environment
// (extent, cell size, snap raster, output coordinate system) through warped
// virtual rasters, and the mask with them, before the core runs. A feature
// class (or a descriptor of one that names a field) is burnt on that grid
// and read as a raster from then on. Every file it makes lives in a
// temporary folder removed with the preparer.
#include "platform/host/rasterops/op_interfaces.h"
#include "platform/host/rasterops/engine.h"
#include "platform/host/data/vector_input.h"

#include <optional>
#include <string>
#include <vector>

namespace quor::raster {

// One input as an operator received it.
struct OpInput {
  bool isRaster = false;   // a raster, or features that become one
  ComPtr<IRaster> raster;  // on its own grid (the one the caller gave it)
  ComPtr<IUnknown> features;  // set for features: burnt by Prepare
  std::string path;        // the dataset file; empty for a dataset in memory
  int band = 1;
  double constant = 0.0;
  bool integer = true;
  std::optional<std::string> clause;  // a raster seen through a where clause
  std::string Name() const;           // for messages
};

// Throws OpError(E_INVALIDARG) for what is neither a raster, features nor a
// number.
OpInput ReadOpInput(IUnknown* input);
// A number (VT_I2, VT_I4, VT_R4, VT_R8...) or an object (VT_UNKNOWN).
OpInput ReadOpInput(const VARIANT& value);
// The items of an IArray, or the one raster given.
std::vector<OpInput> ReadOpInputList(IUnknown* inputs);

// The layer of a feature or table input for code that reads it through
// OGR: a host feature class or table, or a path as a user names one.
// Throws OpError with the opener's reason.
data::VectorInput ReadFeatureLayer(IUnknown* features, bool update = false);
data::VectorInput ReadFeatureLayer(const std::string& path, bool update = false);

class RasterPreparer {
 public:
  // env may be null: the defaults (the grid of the first raster input).
  explicit RasterPreparer(IRasterAnalysisEnvironment* env);
  ~RasterPreparer();
  RasterPreparer(const RasterPreparer&) = delete;
  RasterPreparer& operator=(const RasterPreparer&) = delete;

  // The operands of the inputs, in order, each raster on the analysis grid,
  // and options.grid and options.mask set from the environment. Features
  // take the rasters' grid; a run without raster inputs takes its grid from
  // the environment's extent and cell size, else from the features. Throws OpError naming the inputs when they cannot be put on
  // one grid (no overlap, a spatial reference missing on one of them).
  std::vector<Operand> Prepare(const std::vector<OpInput>& inputs, RunOptions& options);

  // The analysis grid of the last Prepare.
  const Grid& AnalysisGrid() const { return grid_; }

  // One raster (a data-layer raster, band or dataset, or features burnt
  // with burn, else with their field or object ids) as a file on the grid.
  std::string Place(IUnknown* input, bool nearest, std::optional<double> burn);

 private:
  std::string TempFolder();
  std::string Warp(const OpInput& in, bool nearest);
  std::string Rasterize(IUnknown* features, std::optional<double> burn);
  // The environment's mask: a raster or features set on it, else the
  // features its setting names; null when there is none.
  ComPtr<IUnknown> Mask();

  ComPtr<IRasterAnalysisEnvironment> env_;
  Grid grid_;
  ComPtr<ISpatialReference> sr_;
  std::string temp_;
  int files_ = 0;
};

// Where an output goes: the given path, or a new file in the temporary
// folder. The driver follows the format or the extension.
OutputTarget ChooseOutput(const std::string& path, const std::string& format);
// The written output as the data layer's dataset.
HRESULT OpenOutput(const std::string& path, IGeoDataset** out);

}  // namespace quor::raster
