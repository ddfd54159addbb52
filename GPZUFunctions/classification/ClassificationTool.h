#pragma once
// The frame every classification, segmentation and accuracy tool stands
// on: the COM object over GPFunctionBase that answers IGPFunction (and not
// IGPFunction2: the host validates these tools through Validate), the
// common members, the parameter list built from the tool's table, and the
// skeletons of Validate and Execute. A tool is its table, its checks and
// its run:
//
//   class GPClassifyRaster final : public ClassificationTool {
//    public:
//     explicit GPClassifyRaster(IUnknown* outer) : ClassificationTool(outer, ToolId::ClassifyRaster) {}
//    protected:
//     std::span<const ParamRow> Parameters() const override { return kParams; }
//     HRESULT Run(IArray*, ITrackCancel*, IGPEnvironmentManager*) override;
//   };
#include "GPZUFunctions/classification/shared/RasterPaths.h"
#include "GPZUFunctions/runtime/unknown.h"
#include "platform/basalt/string.h"
#include "platform/com/ptr.h"
#include "platform/host/gp/services.h"
#include "platform/toolwright/function_base.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace ZuClassify {

// The eleven tools of the frame, in the order of their identity table.
enum class ToolId : int32_t {
  ComputeConfusionMatrix,
  CreateAccuracyAssessmentPoints,
  UpdateAccuracyAssessmentPoints,
  ClassifyRaster,
  ComputeSegmentAttributes,
  RemoveRasterSegmentTilingArtifacts,
  SegmentMeanShift,
  TrainIsoClusterClassifier,
  TrainMaximumLikelihoodClassifier,
  TrainRandomTreesClassifier,
  TrainSupportVectorClassifier,
};
inline constexpr int32_t kToolCount = 11;

// What GetClassName, GetCLSID and the base's name answer for a tool.
struct ToolIdentity {
  ToolId id;
  const wchar_t* className;
  CLSID clsid;
  const wchar_t* toolName;
};
const ToolIdentity& IdentityOf(ToolId id);
std::span<const ToolIdentity> ToolIdentities();

// The kinds of parameter value the tools declare.
enum class ParamKind : int32_t {
  RasterInput,          // a raster dataset or layer
  OutputRasterDataset,  // a raster dataset to write
  File,                 // a file (input or output by direction)
  Keyword,              // a string with a keyword domain
  String,
  Long,
  Double,
  Boolean,
  FeatureClass,
  Table,                // a table or feature layer view
  OutputTable,          // a table to write
  RasterOrFeatures,     // a raster dataset or layer, or a feature class
};

// One row of a tool's parameter table.
struct ParamRow {
  const wchar_t* name;
  uint32_t label;             // string id of the display name
  int32_t direction;          // 0 input, 1 output
  int32_t parameterType;      // 0 required, 1 optional, 2 derived
  ParamKind kind;
  const wchar_t* value = nullptr;       // default, as text
  const wchar_t* keywords = nullptr;    // comma-separated keyword domain
  const wchar_t* extensions = nullptr;  // comma-separated file domain
  uint32_t category = 0;                // string id; 0 none
  const CLSID* control = nullptr;       // the host control that edits it; none by default
};

// Host message codes the frame reports.
inline constexpr int32_t kGeneralFailure = 999999;

// The text of the value at a position of the tool's value array; empty
// when there is none.
std::wstring ValueText(IArray* values, int32_t position);
// The number the value at a position holds, NaN and infinities included
// (the host's double values take "nan" and "inf"); none when it is empty or
// holds no number.
std::optional<double> ValueNumber(IArray* values, int32_t position);

class ClassificationTool : public Unknown, public GPFunctionBase {
 public:
  ClassificationTool(IUnknown* outer, ToolId id);
  ~ClassificationTool() override;

  GPZU_DELEGATING_IUNKNOWN()
  HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
  const wchar_t* GetClassName() const override { return identity_.className; }
  HRESULT GetCLSID(CLSID* clsid) override;

  HRESULT get_ParameterInfo(IArray** params) override;
  HRESULT Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env,
                   IGPMessages** messages) final;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                  IGPMessages* messages) final;

  // For tests and diagnostics.
  IArray* parameterInfo() const { return parameterInfo_.get(); }
  IGPMessages* messageSink() const { return messageSink_.get(); }
  IGPUtilities* utilities() const { return gpUtilities_.get(); }

 protected:
  virtual std::span<const ParamRow> Parameters() const = 0;
  // Before the standard validation: default output paths, values written
  // back into the array.
  virtual void PrepareValues(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env);
  // After it: the tool's own checks, entered with ReplaceBadParameter.
  virtual void CheckValues(IArray* values, IGPEnvironmentManager* env, IGPMessages* messages);
  // True for tools whose checks change values the standard validation
  // must see again; its second message set replaces the first.
  virtual bool ValidatesTwice() const { return false; }
  // The tool's work. The status sink and the run's message sink are in
  // place; a failure that the tool reported itself calls ReportedFailure
  // so the general failure message is not added on top.
  virtual HRESULT Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) = 0;

  // A default output path for the output from the input's name (when the
  // update flag is set), then moved out of a read-only folder (raster
  // outputs).
  void DefaultOutput(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env, int32_t output,
                     int32_t input, const wchar_t* extension, bool rasterOutput);

  // Messages into the run's sink; nothing without a sink or utilities.
  void ReportError(int32_t code);
  void ReportError(int32_t code, const std::wstring& insert);
  void ReportWarning(int32_t code);
  void ReportText(int32_t type, const std::wstring& text);
  void ReportedFailure() { reported_ = true; }

  // Whether the input at position lies apart from the input raster
  // (position 0): false while either is not given or cannot be opened,
  // which is refused as such rather than as lying apart.
  bool ApartFromInputRaster(IArray* values, int32_t position);

  // The run's private temporary folder, made on first use and removed,
  // with the files it named, when Execute returns.
  RunTempFolder& TempFolder();

 private:
  HRESULT MakeParameter(const ParamRow& row, int32_t position, IArray* list);

  const ToolIdentity& identity_;
  quor::ComPtr<IGPUtilities> gpUtilities_;
  quor::ComPtr<IArray> parameterInfo_;
  bool checkOutputs_ = true;
  quor::ComPtr<IGPMessages> messageSink_;
  std::unique_ptr<RunTempFolder> temp_;
  bool reported_ = false;
};

// The thread count of the parallel processing factor setting: a number x
// gives x rounded, a percentage p of the n processors p n / 100 rounded,
// at least 1 either way; unset, n - 1 (at least 1). -1 for a setting that
// is no count (a word, a lone "%", a negative number).
int32_t ParallelThreadCount(IGPEnvironmentManager* env);

}  // namespace ZuClassify
