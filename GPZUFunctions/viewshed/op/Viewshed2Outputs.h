#pragma once
// Where the viewshed tool makes its outputs and how they reach their final
// names: temporary names beside the final ones, datasets on the run's
// grid, and the clean-up of what a failed run made.
#include "platform/com/ptr.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/interfaces.h"

#include <string>
#include <vector>

struct IRasterAnalysisEnvironment;

namespace GPZUViewshed {

// Deletes what a failed or cancelled run made, so no partial output is
// left behind: the datasets and the table in the result slots, and outputs
// already saved into another coordinate system.
struct OutputCleanup {
  HRESULT hr = E_FAIL;
  quor::ComPtr<IRasterDataset>* rasters[2];
  quor::ComPtr<ITable>* table;
  std::vector<std::string> saved;
  ~OutputCleanup() {
    if (SUCCEEDED(hr)) return;
    // The run has said why it failed; what closing its outputs to delete
    // them meets (their last writes, on a full disk) is not said again.
    const quor::data::WriteWatch unsaid;
    for (auto* slot : rasters) {
      if (!*slot) continue;
      if (auto ds = slot->As<IDataset>()) ds->Delete();
      *slot = nullptr;
    }
    if (*table) {
      if (auto ds = table->As<IDataset>()) ds->Delete();
      *table = nullptr;
    }
    for (const std::string& path : saved) quor::data::DeleteDatasetFiles(path);
  }
};

// Where an output is made: at its own path, or under a temporary name in
// the default folder when it is saved into another coordinate system
// afterwards.
HRESULT OutputPath(IDataElement* element, bool inPlace, const wchar_t* prefix, std::string* path);

// A dataset on the run's grid at the path.
HRESULT CreateOutput(const std::string& path, IRasterAnalysisEnvironment* env, LONG bands, rstPixelType type,
                     double noData, quor::ComPtr<IRasterDataset>* out);

// Moves an output made under its temporary name to its final one, side
// files with it. Hard-linked, so that of two runs writing one output at
// once the first wins whole and the second fails.
HRESULT CommitOutput(const std::string& temp, const std::string& final);

// The raster of a dataset made for the run, on the run's grid.
HRESULT RasterOnGrid(IRasterDataset* dataset, IRasterAnalysisEnvironment* env, quor::ComPtr<IRaster>* raster);

}  // namespace GPZUViewshed
