#pragma once
// The geodesic viewshed tool: its twenty parameters, the checks that
// decide from their values, and the run from the DEM and the observer
// features to the output rasters and the observer-region table.
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/viewshed/op/ObserverParameters.h"

#include <thread>

struct IFeatureClass;


class GPZUViewshed2 final : public GPZUFuncBase {
 public:
  // The parameters by position.
  enum Parameter : int32_t {
    kInRaster = 0, kInObservers, kOutRaster, kOutAgl, kAnalysisType, kVerticalError, kRelationshipTable,
    kRefractivity, kSurfaceOffset, kObserverElevation, kObserverOffset, kInnerRadius, kInnerIs3D, kOuterRadius,
    kOuterIs3D, kHorizontalStart, kHorizontalEnd, kVerticalUpper, kVerticalLower, kAnalysisMethod, kCount
  };

  explicit GPZUViewshed2(IUnknown* outer);
  ~GPZUViewshed2() override;
  const wchar_t* GetClassName() const override { return L"GPZUViewshed2"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
  // Keeps the note of the output rasters' datastore check for the end of
  // the run.
  HRESULT ValidateExistence(int32_t index, IGPValue* value, IArray* inputs, IArray* values, IGPMessages* messages,
                            int32_t update, IGPEnvironmentManager* env) override;
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override;
  HRESULT IsOutputInteger(void* extra, IArray* values, VARIANT_BOOL* integer) override;
  HRESULT SetOutDETableProps(int32_t index, IArray* values) override;
  HRESULT Validate(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env, IGPMessages** messages) override;

 private:
  // What the driver takes: the inputs as Execute read them and the run's
  // environment.
  struct RunInputs {
    ISpatialReference* requested = nullptr;  // null: the DEM's
    IRasterAnalysisEnvironment* environment = nullptr;
    IRasterDataset* dem = nullptr;
    std::string demPath;  // its statistics are computed in memory
    IFeatureClass* observers = nullptr;
    std::string observerPath;  // for messages
    IDataElement* outRaster = nullptr;
    IDataElement* outAgl = nullptr;    // null when not given
    IDataElement* outTable = nullptr;  // null when not given
    bool allSightLines = true;
    bool frequency = true;
    IUnknown* verticalError = nullptr;
    IUnknown* slots[GPZUViewshed::kParameterSlots] = {};
    VARIANT_BOOL innerIs3D = VARIANT_FALSE;
    VARIANT_BOOL outerIs3D = VARIANT_FALSE;
    double refraction = 0.13;
  };
  // The driver's results; all empty after a failure (the datasets and the
  // table it made are deleted), and the rasters empty after a save into
  // another coordinate system (the saved outputs are written already).
  struct RunOutputs {
    // Frees the last rows while the outputs are finished; joined last, or
    // kept past a run that succeeded (KeepRowRelease).
    std::jthread rowRelease;
    quor::ComPtr<IRasterDataset> raster;
    quor::ComPtr<IRasterDataset> agl;
    quor::ComPtr<ITable> table;
  };
  HRESULT RunViewshed(const RunInputs& in, RunOutputs* out);
  // Fails the run with text and what the data layer said last.
  HRESULT DataFailure(HRESULT hr, int32_t code, std::wstring text);
  HRESULT ObserverReadFailure(HRESULT hr, const std::string& path);
  HRESULT TableWriteFailure(HRESULT hr, IDataElement* table);

  void BuildDefaults();
  HRESULT CheckInputRasterSpatialReference(IGPValue* value, IGPMessages* messages);
  // A field named by the parameter: it must exist and be of a type the
  // parameter's field domain admits.
  HRESULT CheckObserverField(IArray* values, int32_t parameter, IGPValue* value, const BString& name,
                             IGPMessages* messages);
  void UpdateElevationFields(IArray* values, IGPValue* features);
  // The parameter's label as the dialog shows it.
  BString Label(IArray* values, int32_t index);
  HRESULT CheckParameterPair(IArray* values, int32_t first, int32_t second, bool nonNegative, IGPMessages* messages);
  bool KeywordIs(IArray* values, int32_t index, const wchar_t* keyword);
  void SetEnabled(IArray* values, int32_t index, bool enabled);
  // The relationship table's default path and fields in the dialog.
  HRESULT RelationshipTableDefaults(IArray* values, IGPMessages* messages);

  quor::ComPtr<IGPFieldDomain> fieldDomainA_;
  quor::ComPtr<IGPFieldDomain> fieldDomainB_;
  quor::ComPtr<IGPFieldDomain> fieldDomainC_;
  BString outputNote_;
  BString aglNote_;
  quor::ComPtr<IGPEnvironmentManager> validationSettings_;  // during Validate only
};

namespace GPZUViewshed {

// The name a field value names: a field object, or a value of the field
// kind as the command line makes it.
bool FieldNameOf(IUnknown* value, BString* name);

}  // namespace GPZUViewshed
