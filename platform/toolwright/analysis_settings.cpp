/*
 * Carries the run's coordinate system, extent, snap raster and mask from the environment manager
 * into the raster analysis environment a tool works with. The first three are resolved by the host
 * into a temporary environment and copied over from there; the mask is opened here from its text.
 * A second entry point goes the other way and writes the analysis extent into a tool's empty
 * envelope value, so it has a result only once an explicit extent has been set.
 */
#include "platform/toolwright/analysis_settings.h"

#include "platform/basalt/variant.h"
#include "platform/com/text.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/run_environment.h"
#include "platform/toolwright/constants.h"

#include <vector>

namespace quor::toolwright {

namespace {

// The mask setting's text, empty when it is not set.
String MaskText(IGPEnvironmentManager* settings) {
  ComPtr<IGPEnvironment> e;
  // Only S_OK counts as found, so a success code such as S_FALSE also reads as no mask.
  if (settings->FindEnvironment(BString(GPEnvConstants::c_mask), e.put()) != S_OK || !e) return String();
  ComPtr<IGPValue> v;
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (FAILED(e->get_Value(v.put())) || !v || FAILED(v->IsEmpty(&empty)) || empty) return String();
  String text = host::ValueText(v.get());
  text.Trim();
  return text;
}

HRESULT Refuse(std::wstring* error, const std::wstring& why) {
  if (error) *error = why;
  return E_INVALIDARG;
}

}  // namespace

HRESULT ApplyAnalysisSettings(IGPEnvironmentManager* settings, IRasterAnalysisEnvironment* analysis,
                              std::wstring* error) {
  if (!analysis) return E_POINTER;
  if (!settings) return S_OK;
  // The cell size and mask go their own way. Every setting is read before
  // any is applied, so a refused one leaves the environment as it was.
  ComPtr<IRasterAnalysisEnvironment> run;
  std::wstring why;
  HRESULT hr = host::AnalysisEnvironmentOf(
      host::MakeEnvironmentView(settings, {GPEnvConstants::c_outputCoordinateSystem, GPEnvConstants::c_extent,
                                           GPEnvConstants::c_snapRaster})
          .get(),
      run.put(), &why);
  if (FAILED(hr) || !run) return Refuse(error, why.empty() ? L"The environment settings cannot be applied." : why);

  ComPtr<IRasterDataset> mask;
  String maskText = MaskText(settings);
  if (!maskText.IsEmpty()) {
    // The raster reading is tried first. A feature class is opened only to prove that the path is
    // good: mask then stays null and the putref_Mask step is skipped.
    auto utf8 = maskText.ToUtf8();
    ComPtr<IFeatureClass> features;
    if (!utf8 || (FAILED(data::OpenRasterDataset(*utf8, false, mask.put())) &&
                  FAILED(data::OpenFeatureClass(*utf8, features.put()))))
      return Refuse(error, L"The mask setting " + maskText.str() + L" does not open as a raster or feature class.");
  }

  ComPtr<ISpatialReference> sr;
  run->get_OutSpatialReference(sr.put());
  if (sr && FAILED(hr = analysis->putref_OutSpatialReference(sr.get()))) return hr;
  LONG type = quorRasterEnvMinOf;
  ComPtr<IEnvelope> extent;
  // Only an explicit extent is passed on. The starting type fails this test if GetExtent leaves it
  // untouched.
  if (SUCCEEDED(run->GetExtent(&type, extent.put())) && type == quorRasterEnvValue && extent) {
    Variant given(static_cast<IUnknown*>(extent.get()));
    // The snap raster has its own call below, so this argument stays an empty variant.
    Variant noSnap;
    if (FAILED(hr = analysis->SetExtent(quorRasterEnvValue, &given, &noSnap))) return hr;
  }
  ComPtr<IUnknown> snap;
  run->get_SnapRaster(snap.put());
  if (snap && FAILED(hr = analysis->putref_SnapRaster(snap.get()))) return hr;
  if (mask && FAILED(hr = analysis->putref_Mask(mask.get()))) return hr;
  return S_OK;
}

bool FillExtentFromSettings(IRasterAnalysisEnvironment* analysis, IGPValue* value) {
  auto envelope = host::As<IGPEnvelopeValue>(value);
  VARIANT_BOOL empty = VARIANT_FALSE;
  // A value that already has an extent is kept as it is and reported as not filled.
  if (!analysis || !envelope || FAILED(value->IsEmpty(&empty)) || !empty) return false;
  LONG type = quorRasterEnvMinOf;
  ComPtr<IEnvelope> extent;
  if (FAILED(analysis->GetExtent(&type, extent.put())) || type != quorRasterEnvValue || !extent) return false;
  data::Box b = data::BoxOf(extent.get());
  if (b.empty) return false;
  return SUCCEEDED(envelope->SetEnvelope(WKSEnvelope{b.xmin, b.ymin, b.xmax, b.ymax}));
}

}  // namespace quor::toolwright
