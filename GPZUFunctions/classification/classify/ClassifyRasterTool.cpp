#include "GPZUFunctions/classification/classify/ClassifyRasterTool.h"

#include "GPZUFunctions/classification/segment/SegmentSamples.h"
#include "GPZUFunctions/classification/shared/ClassificationInputs.h"
#include "platform/pixmere/segmentation.h"
#include "platform/basalt/variant.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/gp/services.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/raster_output.h"
#include "platform/pixmere/classify.h"

#include <gdal_priv.h>
#include <gdal_rat.h>

#include <algorithm>
#include <climits>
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

constexpr int32_t kAdditionalApart = 1648, kCannotInitialise = 1884;

// Colours of classes that the file gives none, by position.
constexpr int16_t kPalette[][3] = {{230, 25, 75},  {60, 180, 75},  {255, 225, 25}, {0, 130, 200},
                                   {245, 130, 48}, {145, 30, 180}, {70, 240, 240}, {240, 50, 230},
                                   {210, 245, 60}, {250, 190, 190}, {0, 128, 128}, {170, 110, 40}};

// One row per class of the file, in file order, with its classified cells.
bool WriteClassTable(const std::string& path, const std::vector<pixmere::ClassifierClassRecord>& classes,
                     const std::vector<int64_t>& counts) {
  bool wide = false;
  for (int64_t c : counts) wide = wide || c > INT_MAX;
  GDALDefaultRasterAttributeTable rat;
  rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
  rat.CreateColumn("Classname", GFT_String, GFU_Name);
  rat.CreateColumn("Red", GFT_Integer, GFU_Red);
  rat.CreateColumn("Green", GFT_Integer, GFU_Green);
  rat.CreateColumn("Blue", GFT_Integer, GFU_Blue);
  // Counts past 32 bits go in a real column rather than wrap.
  rat.CreateColumn("Count", wide ? GFT_Real : GFT_Integer, GFU_PixelCount);
  rat.SetRowCount(static_cast<int>(classes.size()));
  for (size_t i = 0; i < classes.size(); ++i) {
    const auto& c = classes[i];
    const int row = static_cast<int>(i);
    const bool coloured = c.Red >= 0 && c.Green >= 0 && c.Blue >= 0;
    const int16_t* fixed = kPalette[i % std::size(kPalette)];
    rat.SetValue(row, 0, c.ClassValue);
    rat.SetValue(row, 1, quor::WideToUtf8(c.ClassName).value_or("").c_str());
    rat.SetValue(row, 2, coloured ? c.Red : fixed[0]);
    rat.SetValue(row, 3, coloured ? c.Green : fixed[1]);
    rat.SetValue(row, 4, coloured ? c.Blue : fixed[2]);
    if (wide)
      rat.SetValue(row, 5, static_cast<double>(counts[i]));
    else
      rat.SetValue(row, 5, static_cast<int>(counts[i]));
  }
  auto* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_Update));
  if (!ds) return false;
  const bool ok = ds->GetRasterBand(1)->SetDefaultRAT(&rat) == CE_None;
  GDALClose(ds);
  return ok;
}

// A segmented raster classified segment by segment: each segment's
// attributes (as the trainer computed them, over the segmented raster and
// the additional raster) go to the classifier, and its cells get its class.
HRESULT ClassifySegments(const pixmere::Classifier& classifier, const pixmere::ClassifierDefinition& definition,
                         const std::wstring& segmentedPath, const std::wstring& extraPath, RunTempFolder& temp,
                         const std::wstring& output, const std::string& writeTo, rstPixelType type, double noData,
                         ITrackCancel* tracker, std::vector<int64_t>* counts, std::wstring* why) {
  GdalDataset seg = OpenGdal(segmentedPath);
  if (!seg) return *why = L"Cannot open the segmented raster '" + segmentedPath + L"'.", E_FAIL;
  GdalDataset extra = extraPath.empty() ? nullptr : OpenOnGridOf(seg.get(), extraPath, temp, why);
  if (!extraPath.empty() && !extra) return E_FAIL;
  if (!pixmere::IsRasterSegmented(seg.get()))
    return *why = L"The classifier was trained on segments; the input raster is not segmented.", E_FAIL;
  pixmere::UsedAttributes used;
  int32_t attributes = 0;
  if (FAILED(used.ReadFromJson(definition.definition, &attributes)))
    return *why = L"The classifier definition does not say which segment attributes it uses.", E_FAIL;
  used.colorColumns = seg->GetRasterCount();
  used.bandColumns = extra ? extra->GetRasterCount() : 0;
  if (used.NumActiveCols() != attributes || classifier.Bands() != attributes)
    return *why = L"The classifier was trained on " + std::to_wstring(attributes) +
                  L" segment attributes; these rasters give " + std::to_wstring(used.NumActiveCols()) + L".",
           E_FAIL;
  GdalDataset index;
  int32_t count = 0;
  double range = 0;
  HRESULT hr = NumberSegments(seg.get(), temp, &index, &count, &range, why);
  if (FAILED(hr)) return hr;
  pixmere::SegmentAttributes table(kSegmentTile, kSegmentTile, true);
  if (FAILED(hr = table.Compute(index.get(), seg.get(), extra.get(), count, {}, used, 0, why))) return hr;
  std::vector<int32_t> classOf(static_cast<size_t>(count), -1);
  std::vector<double> x;
  for (int32_t id = 1; id < count; ++id) {
    table.GetActiveAttributes(id, &x);
    classOf[id] = classifier.ClassIndex(x.data());
  }

  GDALDriver* driver = OutputDriver(writeTo);
  if (!driver) return *why = L"No raster format for '" + output + L"'.", E_FAIL;
  const int32_t width = seg->GetRasterXSize(), height = seg->GetRasterYSize();
  const GDALDataType cells = type == PT_UCHAR ? GDT_Byte : GDT_Int16;
  CPLStringList options(quor::data::RasterCreationOptionList(driver->GetDescription(), cells), TRUE);
  GdalDataset out(driver->Create(writeTo.c_str(), width, height, 1, cells, options.List()));
  if (!out) return *why = L"Cannot create the raster '" + output + L"'.", E_FAIL;
  double gt[6];
  if (seg->GetGeoTransform(gt) == CE_None) out->SetGeoTransform(gt);
  if (const OGRSpatialReference* srs = seg->GetSpatialRef()) out->SetSpatialRef(srs);
  out->GetRasterBand(1)->SetNoDataValue(noData);
  counts->assign(classifier.ClassCount(), 0);
  std::vector<int32_t> ids(static_cast<size_t>(kSegmentTile) * kSegmentTile);
  std::vector<int32_t> values(ids.size());
  for (int32_t ty = 0; ty < height && SUCCEEDED(hr); ty += kSegmentTile)
    for (int32_t tx = 0; tx < width; tx += kSegmentTile) {
      if (IsVariantFalseProperty(tracker)) {
        hr = E_ABORT;
        break;
      }
      const int32_t w = std::min(kSegmentTile, width - tx), h = std::min(kSegmentTile, height - ty);
      if (index->GetRasterBand(1)->RasterIO(GF_Read, tx, ty, w, h, ids.data(), w, h, GDT_Int32, 0, 0) != CE_None) {
        hr = E_FAIL;
        break;
      }
      for (int32_t i = 0; i < w * h; ++i) {
        const int32_t k = ids[i] > 0 && ids[i] < count ? classOf[ids[i]] : -1;
        values[i] = k < 0 ? static_cast<int32_t>(noData) : classifier.ClassValue(static_cast<size_t>(k));
        if (k >= 0) ++(*counts)[static_cast<size_t>(k)];
      }
      if (out->GetRasterBand(1)->RasterIO(GF_Write, tx, ty, w, h, values.data(), w, h, GDT_Int32, 0, 0) != CE_None) {
        hr = E_FAIL;
        break;
      }
    }
  out.reset();
  if (FAILED(hr)) {
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    driver->Delete(writeTo.c_str());
    if (hr != E_ABORT) *why = L"Cannot write the raster '" + output + L"'.";
  }
  return hr;
}

// The raster classified cell by cell, made through the data model at
// writeTo, with its class table.
HRESULT ClassifyPixels(IRaster* raster1, IRaster* raster2, const pixmere::Classifier& classifier,
                       const pixmere::ClassifierDefinition& definition, rstPixelType type, double noData,
                       ITrackCancel* tracker, const std::string& writeTo, const std::wstring& output,
                       std::wstring* why) {
  ComPtr<IRasterDataset> created;
  HRESULT hr = SaveRasterByExtension(quor::Utf8ToWide(writeTo).value_or(L""), L"", raster1, nullptr, 0, 0, 1, type,
                                     created.put());
  if (FAILED(hr))
    return *why = L"Cannot create the raster '" + output + L"': " +
                  quor::Utf8ToWide(quor::data::LastErrorMessage()).value_or(L""),
           hr;
  ComPtr<IRaster> out;
  created->CreateDefaultRaster(out.put());
  Variant nd(noData);
  if (auto props = out.As<IRasterProps>()) hr = props->put_NoDataValue(nd);
  std::vector<IRaster*> inputs{raster1};
  if (raster2) inputs.push_back(raster2);
  pixmere::ClassifyBlocksOptions options;
  options.workers = static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  // Blocks small enough that every worker gets several: a raster of one
  // 1024-cell block would run on one thread.
  LONG width = 0, height = 0;
  if (auto props = ComPtr<IRaster>(raster1).As<IRasterProps>()) props->get_Width(&width), props->get_Height(&height);
  options.blockSize = 1024;
  const auto blocksOf = [&](int64_t side) { return ((width + side - 1) / side) * ((height + side - 1) / side); };
  while (options.blockSize > 128 && blocksOf(options.blockSize) < 4 * int64_t{options.workers}) options.blockSize /= 2;
  options.statisticsAction = 1;
  options.reduce.beforeBlock = [tracker] {
    VARIANT_BOOL go = VARIANT_TRUE;
    return tracker && SUCCEEDED(tracker->Continue(&go)) && go == VARIANT_FALSE;
  };
  std::vector<int64_t> counts;
  if (SUCCEEDED(hr)) hr = pixmere::ClassifyRasterBlocks(classifier, inputs, out.get(), created.get(), options, &counts, why);
  out = nullptr;
  const std::string target = quor::data::PathOf(created.get());
  if (SUCCEEDED(hr)) {
    created = nullptr;
    // Closing writes the last blocks: a close that failed has removed it.
    if (FAILED(hr = quor::data::ClosedWhole(target))) return hr;
    if (!WriteClassTable(target, definition.classes, counts)) {
      hr = E_FAIL;
      *why = L"Cannot write the attribute table of '" + output + L"'.";
      quor::data::OpenRasterDataset(target, true, created.put());
    }
  }
  if (FAILED(hr) && created)
    if (auto ds = created.As<IDataset>()) ds->Delete();
  return hr;
}

}  // namespace

std::span<const ParamRow> GPClassifyRaster::Parameters() const { return kParams; }

void GPClassifyRaster::CheckValues(IArray* values, IGPEnvironmentManager*, IGPMessages* messages) {
  if (ApartFromInputRaster(values, 3)) ReplaceBadParameter(messages, 3, quorGPMessageTypeError, kAdditionalApart, nullptr);
}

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
  std::unique_ptr<pixmere::Classifier> classifier;
  rstPixelType type = PT_UNKNOWN;
  double noData = 0;
  HRESULT hr = pixmere::ReadClassifierDefinition(definitionPath, &definition, &why);
  if (SUCCEEDED(hr)) hr = pixmere::CreateClassifier(definition, &classifier, &why);
  if (SUCCEEDED(hr)) hr = pixmere::ClassifiedPixelType(definition.classes, &type, &noData, &why);
  if (FAILED(hr)) {
    ReportText(quorGPMessageTypeError, why);
    ReportError(kCannotInitialise);
    ReportedFailure();
    return hr;
  }

  // Written beside the output's name and put in place when whole, so a
  // failed or killed run leaves nothing at that name.
  const std::wstring output = ValueText(values, 2);
  const auto output8 = quor::WideToUtf8(output);
  if (!output8 || output8->empty()) return fail(E_INVALIDARG, L"No output raster is given.");
  quor::data::PendingOutput pending;
  hr = pending.Reserve(*output8, quor::host::RunOverwrite() != 0, true);
  if (FAILED(hr)) return fail(hr, quor::Utf8ToWide(quor::data::LastErrorMessage()).value_or(L""));
  auto commit = [&] {
    if (FAILED(hr = quor::data::BuildOutputPyramids(pending.Path())) || FAILED(hr = pending.Commit()))
      return fail(hr, quor::Utf8ToWide(quor::data::LastErrorMessage()).value_or(L""));
    return S_OK;
  };
  // What GDAL only reports while the raster and its table are written (a
  // full disk) fails the run in the watch's words, said on whichever
  // thread wrote.
  auto failed = [&](HRESULT failure) {
    if (failure == QUOR_E_WRITE_FAULT) why = quor::Utf8ToWide(quor::data::LastRunErrorMessage()).value_or(why);
    return failure == E_ABORT ? failure : fail(failure, why.empty() ? L"The raster could not be classified." : why);
  };
  if (definition.segmented) {
    hr = quor::data::WriteWatched(pending, [&] {
      std::vector<int64_t> counts;
      HRESULT made = ClassifySegments(*classifier, definition, path1, raster2 ? path2 : std::wstring(), TempFolder(),
                                      output, pending.Path(), type, noData, tracker, &counts, &why);
      if (SUCCEEDED(made) && !WriteClassTable(pending.Path(), definition.classes, counts)) {
        made = E_FAIL;
        why = L"Cannot write the attribute table of '" + output + L"'.";
      }
      return made;
    });
    if (FAILED(hr)) return failed(hr);
    return commit();
  }
  hr = quor::data::WriteWatched(pending, [&] {
    return ClassifyPixels(raster1.get(), raster2.get(), *classifier, definition, type, noData, tracker, pending.Path(),
                          output, &why);
  });
  if (FAILED(hr)) return failed(hr);
  return commit();
}

}  // namespace ZuClassify
