#include "GPZUFunctions/catalogue/groundwater/GroundwaterTools.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "platform/com/text.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/workspace.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/preparer.h"
#include "platform/toolwright/constants.h"

#include <filesystem>

using GPZUFunc::ParamRecord;
using GPZUFunc::kDefaultValues;
using quor::ComPtr;
using quor::host::As;

namespace {

using GPZUFunc::Named;
using GPZUFunc::WithDefault;

constexpr ParamRecord InRaster(const wchar_t* name, uint32_t label) {
  return GPZUFunc::RasterOrConstantRecord(name, label);
}
constexpr ParamRecord OutRaster(const wchar_t* name, uint32_t label, int32_t kind) {
  ParamRecord r = Named(GPZUFunc::OutRasterRecord(0.2), name, label);
  r.type = kind;
  return r;
}
constexpr ParamRecord Number(const wchar_t* name, uint32_t label, int32_t kind = 1) {
  return GPZUFunc::DoubleRecord(name, label, kind, true);
}

#define AQUIFER_RECORDS                                                                                    \
  InRaster(L"in_head_raster", 3104), InRaster(L"in_porosity_raster", 3122),                                \
      InRaster(L"in_thickness_raster", 3152), InRaster(L"in_transmissivity_raster", 3155)

const ParamRecord kDarcyFlowRecords[] = {
    AQUIFER_RECORDS,
    OutRaster(L"out_volume_raster", 3257, 0),
    OutRaster(L"out_direction_raster", 3210, 1),
    OutRaster(L"out_magnitude_raster", 3222, 1),
};
const ParamRecord kDarcyVelocityRecords[] = {
    AQUIFER_RECORDS,
    OutRaster(L"out_direction_raster", 3210, 0),
    OutRaster(L"out_magnitude_raster", 3222, 0),
};
#undef AQUIFER_RECORDS

constexpr ParamRecord kSourcePoint{L"source_point", 3299, nullptr, 0, 0, VARIANT_TRUE, &quor::host::CLSID_GPPointType,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0.0, 0};

const ParamRecord kParticleTrackRecords[] = {
    InRaster(L"in_direction_raster", 3088),
    InRaster(L"in_magnitude_raster", 3107),
    kSourcePoint,
    GPZUFunc::FileRecord(L"out_track_file", 3253, 1, 0),
    [] {
      ParamRecord r = Number(L"step_length", 3304);
      r.dependencies = 0x3;
      return r;
    }(),
    Number(L"tracking_time", 3321),
    GPZUFunc::FeatureOutputRecord(L"out_track_polyline_features", 3254, 0.1),
};

const ParamRecord kPorousPuffRecords[] = {
    GPZUFunc::FileRecord(L"in_track_file", 3154, 0, 0),
    InRaster(L"in_porosity_raster", 3122),
    InRaster(L"in_thickness_raster", 3152),
    OutRaster(L"out_raster", 3232, 0),
    Number(L"mass", 3170, 0),
    Number(L"dispersion_time", 3051),
    Number(L"longitudinal_dispersivity", 3167),
    WithDefault(Number(L"dispersivity_ratio", 3052), &kDefaultValues[GPZUFunc::dvDouble3]),
    WithDefault(Number(L"retardation_factor", 3286), &kDefaultValues[GPZUFunc::dvDouble1]),
    WithDefault(Number(L"decay_coefficient", 3048), &kDefaultValues[GPZUFunc::dvDouble0]),
};

#define GROUNDWATER_ROW(NAME, GUID, RECORDS)                                                               \
  constexpr GPZUFunc::CatalogueRow k##NAME##Row{L"GPZU" #NAME, quor::MakeGuid(GUID), GPZUFuncCons::c_##NAME, 1, \
                                                RECORDS, static_cast<int32_t>(std::size(RECORDS)),          \
                                                GPZUFunc::CreatedCheck::None};
GROUNDWATER_ROW(DarcyFlow, "{60201BA0-982A-4BD3-BFB2-CA4869A994B2}", kDarcyFlowRecords)
GROUNDWATER_ROW(DarcyVelocity, "{95C3858C-5350-4C91-B9EE-796A89C03678}", kDarcyVelocityRecords)
GROUNDWATER_ROW(ParticleTrack, "{EDA8727C-8B0F-44A2-A613-1F03AC7025EE}", kParticleTrackRecords)
GROUNDWATER_ROW(PorousPuff, "{10C69D61-EC6E-4F21-9A43-45141A330761}", kPorousPuffRecords)
#undef GROUNDWATER_ROW

HRESULT AddTrackFileTypes(const ParamRecord& r) {
  auto files = As<IGPFileDomain>(r.domain);
  if (!files) return E_NOINTERFACE;
  for (const wchar_t* t : {L"TXT", L"ASC"}) files->AddType(BString(t));
  return S_OK;
}

// An output given by the user that the run must not leave half written:
// removed on failure unless it was there before.
class FreshOutput {
 public:
  explicit FreshOutput(std::string path) : path_(std::move(path)) {
    existed_ = path_.empty() || std::filesystem::exists(path_);
  }
  void Failed() const {
    if (!existed_) quor::data::RemoveOwnOutput(path_);
  }

 private:
  std::string path_;
  bool existed_ = true;
};

std::string PathOf(IDataElement* element) {
  BString path;
  if (element) element->get_CatalogPath(path.put());
  return quor::WideToUtf8(path.view()).value_or("");
}

}  // namespace

// ---- Darcy flow and velocity

GPZUDarcyTool::GPZUDarcyTool(const GPZUFunc::CatalogueRow& row, IUnknown* outer) : GPZUCatalogueTool(row, outer) {
  GPZUFunc::RasterOnlyDomains(*this, {0, 1, 2, 3}, VARIANT_FALSE);
}

HRESULT GPZUDarcyTool::ReadAquifer(ComPtr<IGeoDataset> (&rasters)[4]) {
  for (int32_t i = 0; i < 4; ++i) {
    HRESULT hr = S_OK;
    rasters[i] = InputRaster(i, &hr);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT GPZUDarcyTool::ConnectItems(IUnknown* result, std::initializer_list<IDataElement*> outputs) {
  auto bands = As<IRasterBandCollection>(result);
  if (!bands) return E_NOINTERFACE;
  LONG item = 0;
  HRESULT hr = S_OK;
  for (IDataElement* output : outputs) {
    if (!output) continue;
    ComPtr<IRasterBand> band;
    hr = bands->Item(item++, band.put());
    if (FAILED(hr)) return hr;
    // The band's dataset, opened as the written file it is.
    auto dataset = As<IRasterDataset>(band.get());
    BString path;
    if (dataset) dataset->get_CompleteName(path.put());
    ComPtr<IGeoDataset> raster;
    hr = quor::raster::OpenOutput(quor::WideToUtf8(path.view()).value_or(""), raster.put());
    if (FAILED(hr)) return hr;
    hr = Connect(S_OK, raster, output);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

GPZUDarcyFlow::GPZUDarcyFlow(IUnknown* outer) : GPZUDarcyTool(kDarcyFlowRow, outer) {}

HRESULT GPZUDarcyFlow::Run() {
  ComPtr<IGeoDataset> aquifer[4];
  HRESULT hr = ReadAquifer(aquifer);
  if (FAILED(hr)) return hr;
  auto volume = OutputElement(4);
  auto direction = WantedOutput(5), magnitude = WantedOutput(6);
  ComPtr<IGroundwaterOp> op;
  hr = quor::host::CreateByClass(CLSID_RasterGroundwaterOp, &op);
  if (FAILED(hr)) return hr;
  SendOutputNamesToOp(op.get(), volume.get(), direction.get(), magnitude.get());
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> result;
  hr = op->DarcyFlow(aquifer[0].get(), aquifer[1].get(), aquifer[2].get(), aquifer[3].get(),
                     direction ? VARIANT_TRUE : VARIANT_FALSE, magnitude ? VARIANT_TRUE : VARIANT_FALSE, result.put());
  if (FAILED(hr)) return hr;
  return ConnectItems(result.get(), {volume.get(), direction.get(), magnitude.get()});
}

GPZUDarcyVelocity::GPZUDarcyVelocity(IUnknown* outer) : GPZUDarcyTool(kDarcyVelocityRow, outer) {}

HRESULT GPZUDarcyVelocity::Run() {
  ComPtr<IGeoDataset> aquifer[4];
  HRESULT hr = ReadAquifer(aquifer);
  if (FAILED(hr)) return hr;
  auto direction = OutputElement(4), magnitude = OutputElement(5);
  ComPtr<IGroundwaterOp> op;
  hr = quor::host::CreateByClass(CLSID_RasterGroundwaterOp2, &op);
  if (FAILED(hr)) return hr;
  // No output names: the operator writes temporaries that the connections copy.
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> result;
  hr = op->DarcyVelocity(aquifer[0].get(), aquifer[1].get(), aquifer[2].get(), aquifer[3].get(), result.put());
  if (FAILED(hr)) return hr;
  return ConnectItems(result.get(), {direction.get(), magnitude.get()});
}

// ---- particle track

GPZUParticleTrack::GPZUParticleTrack(IUnknown* outer) : GPZUCatalogueTool(kParticleTrackRow, outer) {
  if (recordCount() != 7) return;
  GPZUFunc::RasterOnlyDomains(*this, {0, 1}, VARIANT_FALSE);
  AddTrackFileTypes(records()[3]);
}

HRESULT GPZUParticleTrack::Run() {
  HRESULT hr = S_OK;
  auto direction = InputRaster(0, &hr);
  if (FAILED(hr)) return hr;
  auto magnitude = InputRaster(1, &hr);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> value;
  GetParamValueUnknown(2, value.put());
  WKSPoint xy{};
  ComPtr<IPoint> source;
  if (auto p = As<IGPPointValue>(value.get()); p && SUCCEEDED(p->GetPoint(&xy)))
    quor::data::CreatePoint(xy.X, xy.Y, nullptr, source.put());
  const std::wstring trackFile = PathParam(3);
  Variant step, time;
  GetVariant(4, &step);
  GetVariant(5, &time);
  auto lines = WantedOutput(6);

  ComPtr<IGroundwaterOp> op;
  hr = quor::host::CreateByClass(CLSID_RasterGroundwaterOp, &op);
  if (FAILED(hr)) return hr;
  SendOutputNamesToOp(op.get(), lines.get());
  hr = PrepareExecute(op.get());
  if (FAILED(hr)) return hr;
  const FreshOutput polylines(PathOf(lines.get()));
  ComPtr<IGeoDataset> result;
  hr = op->ParticleTrack(direction.get(), magnitude.get(), source.get(), BString(trackFile.c_str()), step, time,
                         result.put());
  // The operator writes the polylines where they are named.
  if (FAILED(hr)) polylines.Failed();
  return hr;
}

// ---- porous puff

GPZUPorousPuff::GPZUPorousPuff(IUnknown* outer) : GPZUCatalogueTool(kPorousPuffRow, outer) {
  // The construction stops at its first failing step.
  if (recordCount() != 10) {
    SetConstructionResult(E_FAIL);
    return;
  }
  AddTrackFileTypes(records()[0]);
  HRESULT hr = SetRasterDomain(&records()[1], VARIANT_FALSE, VARIANT_FALSE);
  if (SUCCEEDED(hr)) hr = SetRasterDomain(&records()[2], VARIANT_FALSE, VARIANT_FALSE);
  // A decay coefficient is not negative.
  if (SUCCEEDED(hr)) hr = SetNumericDomain(&records()[9], VARIANT_FALSE, 0.0, VARIANT_TRUE);
  if (FAILED(hr)) SetConstructionResult(hr);
}

HRESULT GPZUPorousPuff::Run() {
  const std::wstring trackFile = PathParam(0);
  HRESULT hr = S_OK;
  auto porosity = InputRaster(1, &hr);
  if (FAILED(hr)) return hr;
  auto thickness = InputRaster(2, &hr);
  if (FAILED(hr)) return hr;
  auto output = OutputElement(3);
  double mass = 0;
  GetDouble(4, &mass);
  Variant settings[5];
  for (int32_t i = 0; i < 5; ++i) GetVariant(5 + i, &settings[i]);
  return RunOperator<IGroundwaterOp>(CLSID_RasterGroundwaterOp, output.get(), [&](IGroundwaterOp* op, IGeoDataset** r) {
    return op->PorousPuff(BString(trackFile.c_str()), porosity.get(), thickness.get(), mass, settings[0], settings[1],
                          settings[2], settings[3], settings[4], r);
  });
}
