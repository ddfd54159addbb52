#include "GPZUFunctions/classification/classify/ClassifyRasterTool.h"

#include "GPZUFunctions/classification/shared/ClassificationInputs.h"
#include "platform/basalt/variant.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/raster.h"
#include "platform/pixmere/classify.h"

#include <algorithm>
#include <thread>

namespace ZuClassify {

using quor::ComPtr;

namespace {

const ParamRow kParams[] = {
    {L"in_raster", 3460, 0, 0, ParamKind::RasterInput},
    {L"in_classifier_definition", 3473, 0, 0, ParamKind::File, nullptr, nullptr, L"qcd"},
    {L"out_raster_dataset", 3474, 1, 0, ParamKind::OutputRasterDataset},
    {L"in_additional_raster", 3468, 0, 1, ParamKind::RasterInput},
};

constexpr int32_t kCannotInitialise = 1884;

std::wstring ValueText(IArray* values, int32_t position) {
  ComPtr<IGPValue> value;
  if (GPFunctionBase::UnpackGPValue(values, position, value.put()) != S_OK || !value) return {};
  BString text;
  value->GetAsText(text.put());
  return std::wstring(text.c_str());
}

}  // namespace

std::span<const ParamRow> GPClassifyRaster::Parameters() const { return kParams; }

HRESULT GPClassifyRaster::Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager*) {
  auto fail = [this](HRESULT hr, const std::wstring& why) {
    ReportText(quorGPMessageTypeError, why);
    ReportedFailure();
    return hr;
  };
  ComPtr<IGPValue> first, second;
  ComPtr<IRaster> raster1, raster2;
  std::wstring path1, path2, why;
  if (GPFunctionBase::UnpackGPValue(values, 0, first.put()) == S_OK && first && utilities())
    OpenInputRaster(utilities(), first.get(), raster1.put(), &path1, &why);
  if (!raster1) return why.empty() ? E_FAIL : fail(E_FAIL, why);
  if (GPFunctionBase::UnpackGPValue(values, 3, second.put()) == S_OK && second && utilities()) {
    BString text;
    second->GetAsText(text.put());
    if (text.c_str() && *text.c_str()) {
      why.clear();
      OpenInputRaster(utilities(), second.get(), raster2.put(), &path2, &why);
      if (!raster2) return fail(E_FAIL, why.empty() ? L"Cannot open the additional raster." : why);
    }
  }

  const std::wstring definitionPath = ValueText(values, 1);
  pixmere::ClassifierDefinition definition;
  std::unique_ptr<pixmere::MlcClassifier> classifier;
  rstPixelType type = PT_UNKNOWN;
  double noData = 0;
  HRESULT hr = pixmere::ReadClassifierDefinition(definitionPath, &definition, &why);
  if (SUCCEEDED(hr)) hr = pixmere::MlcClassifier::Create(definition, &classifier, &why);
  if (SUCCEEDED(hr)) hr = pixmere::ClassifiedPixelType(definition.classes, &type, &noData, &why);
  if (FAILED(hr)) {
    ReportText(quorGPMessageTypeError, why);
    ReportError(kCannotInitialise);
    ReportedFailure();
    return hr;
  }

  const std::wstring output = ValueText(values, 2);
  ComPtr<IRasterDataset> created;
  hr = SaveRasterByExtension(output, L"", raster1.get(), nullptr, 0, 0, 1, type, created.put());
  if (FAILED(hr))
    return fail(hr, L"Cannot create the raster '" + output + L"': " +
                        quor::Utf8ToWide(quor::data::LastErrorMessage()).value_or(L""));
  ComPtr<IRaster> out;
  created->CreateDefaultRaster(out.put());
  Variant nd(noData);
  if (auto props = out.As<IRasterProps>()) hr = props->put_NoDataValue(nd);
  std::vector<IRaster*> inputs{raster1.get()};
  if (raster2) inputs.push_back(raster2.get());
  pixmere::ClassifyBlocksOptions options;
  options.workers = static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  options.blockSize = 1024;
  options.statisticsAction = 1;
  options.reduce.beforeBlock = [tracker] {
    VARIANT_BOOL go = VARIANT_TRUE;
    return tracker && SUCCEEDED(tracker->Continue(&go)) && go == VARIANT_FALSE;
  };
  std::vector<int64_t> counts;
  if (SUCCEEDED(hr)) hr = pixmere::ClassifyRasterBlocks(*classifier, inputs, out.get(), created.get(), options, &counts, &why);
  out = nullptr;
  if (FAILED(hr)) {
    if (auto ds = created.As<IDataset>()) ds->Delete();
    return hr == E_ABORT ? hr : fail(hr, why.empty() ? L"The raster could not be classified." : why);
  }
  return S_OK;
}

}  // namespace ZuClassify
