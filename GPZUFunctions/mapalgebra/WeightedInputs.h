#pragma once
// What the weighted overlay and weighted sum tools and raster functions
// share: the table values the tools read, the remap of a weighted overlay
// row, the prepared inputs of a run and the run over the block tasks.
#include "GPZUFunctions/mapalgebra/WeightedTasks.h"
#include "platform/basalt/variant.h"
#include "platform/com/ptr.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/interfaces.h"
#include "platform/host/gp/weighted_values.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct IField;

// ---- the remap of a weighted overlay row (the table values are the host's)

// A remap keyed by text: entries of a from-text to a value or NoData.
struct ITextRemap : IUnknown {
  QUOR_IID("{442B3AC4-95DE-4FE0-A3D4-2B1A9755D276}");
  virtual HRESULT QueryEntry(LONG index, BSTR* from, LONG* to, VARIANT_BOOL* toNoData) = 0;
  virtual HRESULT MapText(BSTR from, LONG to) = 0;
  virtual HRESULT MapTextToNoData(BSTR from) = 0;

 protected:
  ~ITextRemap() = default;
};

// A new text remap (empty, or parsed from "from=to, from=NODATA, ...").
// E_INVALIDARG, with the position in *errorAt, when the text is no remap.
HRESULT CreateTextRemap(const wchar_t* text, IUnknown** out, size_t* errorAt = nullptr);

// Turns a table's remap into the remap a filter applies: numeric keys for
// field types 0 and 1 (a from-text that is no number is refused), text
// keys for type 4; entries from "NODATA" are the NoData mapping, carried
// over as such.
HRESULT ReadWeightedOverlayRemap(IUnknown* tableRemap, int32_t fieldType, IUnknown** out);

// The field of the raster's first band's attribute table, or, without a
// table, a field "VALUE" of type 1 when the name is "VALUE" (any case).
// E_FAIL when there is no such field.
HRESULT ResolveRasterField(IRaster* raster, const std::wstring& name, IField** field, int32_t* type);

// ---- prepared inputs

// A folder of the run for what it makes on the way (rasterized features),
// removed with the last reference.
class WeightedScratch {
 public:
  ~WeightedScratch();
  // The folder, made the first time it is asked for (throws WeightedFailure).
  const std::string& Folder();

 private:
  std::string folder_;
};

struct WeightedOverlayInputs {
  // First, so that it goes last, after every raster read from it.
  std::shared_ptr<WeightedScratch> scratch = std::make_shared<WeightedScratch>();
  std::vector<quor::ComPtr<IRaster2>> rasters;
  std::vector<double> weights;
  std::vector<SharedFilter> filters;
  int32_t exclusionValue = 0;
  rstPixelType pixelType = PT_UCHAR;
  Variant noData;
  quor::ComPtr<IRasterAnalysisEnvironment> environment;
  quor::ComPtr<IUnknown> preparer;
};

struct WeightedSumInputs {
  std::shared_ptr<WeightedScratch> scratch = std::make_shared<WeightedScratch>();
  std::vector<quor::ComPtr<IRaster2>> rasters;
  std::vector<double> weights;
  std::vector<SharedFilter> filters;  // null: the raster's values unchanged
  quor::ComPtr<IUnknown> preparer;
  quor::ComPtr<IRasterAnalysisEnvironment> environment;
};

// A failure of the preparation, carried out as its HRESULT.
struct WeightedFailure {
  int32_t hr;
};

// The output type and NoData of an evaluation scale: the range 0 to 16
// while the exclusion value is 0 or more and the upper end below 16, else
// the exclusion value to the upper end.
rstPixelType WeightedOverlayOutputType(int32_t exclusionValue, double upper, Variant* noData);

// Prepares the rows of a table value (throws WeightedFailure). tracker,
// when given, shows what the preparation is doing.
void PrepareWeightedOverlayInputs(IGPWeightedOverlayTable* table, IRasterAnalysisEnvironment* env,
                                  WeightedOverlayInputs* inputs, ITrackCancel* tracker = nullptr);
void PrepareWeightedSumInputs(IGPWeightedSumTable* table, IRasterAnalysisEnvironment* env,
                              WeightedSumInputs* inputs);

// The analysis mask as a raster on the grid of the environment: the
// environment's raster mask, or the feature class the mask setting names,
// rasterized into the scratch folder first (with message 3012 on the
// tracker when one is given). Null without a mask.
HRESULT PrepareWeightedMask(IRasterAnalysisEnvironment* env, IGPEnvironmentManager* settings, IUnknown* preparer,
                            WeightedScratch* scratch, ITrackCancel* tracker, IRaster** mask);

// Widens a raster to the pixel type that holds the filter's value range
// too (for fields other than the cell value).
HRESULT WidenToFieldRange(IRaster* raster, RasterTableFilter* filter);

// A weight cell as a number; false when it is none.
bool WeightedCellNumber(IGPValue* cell, double* number);

// The workers of a run: the processor count the settings leave, at most
// the pool's threads, never below 1.
int32_t WeightedWorkerCount(int32_t processors, int32_t poolThreads);
