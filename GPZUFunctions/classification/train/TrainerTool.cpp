/*
 * Carries the steps the trainers share: building and checking parameters, opening the inputs,
 * drawing samples, finding feature ranges and ending a run. OpenTrainingRun must come first, as it
 * fills the TrainingRun and decides between cells and segments, on which the later steps branch.
 * Segment samples are computed once and kept on the run, so sampling and range finding share them.
 * Functions with a why argument leave reporting to the caller, while those that call Fail have
 * reported already. The two rate functions load a written definition and count how often it agrees
 * with the training classes.
 */
#include "GPZUFunctions/classification/train/TrainerTool.h"

#include "GPZUFunctions/classification/shared/ClassificationInputs.h"
#include "platform/basalt/variant.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/geometry.h"
#include "platform/pixmere/classify.h"
#include "platform/toolwright/constants.h"
#include "platform/win/registry.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <thread>

namespace ZuClassify {

using quor::ComPtr;

const ParamRow kInRasterRow = {L"in_raster", 3460, 0, 0, ParamKind::RasterInput};
const ParamRow kOutDefinitionRow = {L"out_classifier_definition", 3472, 1, 0, ParamKind::File, nullptr, nullptr, L"qcd"};
const ParamRow kAdditionalRasterRow = {L"in_additional_raster", 3468, 0, 1, ParamKind::RasterInput};

// The order is a contract, since values are read by position: raster 0, training features 1,
// output 2, additional raster 3, the trainer's own rows from 4 on, and the used attributes last.
std::vector<ParamRow> SupervisedParameters(std::initializer_list<ParamRow> own) {
  std::vector<ParamRow> rows = {kInRasterRow, {L"in_training_features", 3471, 0, 0, ParamKind::FeatureClass},
                                kOutDefinitionRow, kAdditionalRasterRow};
  rows.insert(rows.end(), own.begin(), own.end());
  rows.push_back(kUsedAttributesRow);
  return rows;
}

void TrainerTool::PrepareValues(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env) {
  DefaultOutput(values, update, env, 2, 0, L"qcd", false);
}

// Found by name because the position shifts with the trainer's own rows: 4 with none of them, 7
// with three. If no row has the name, the result is the number of rows, one past the last.
int32_t TrainerTool::UsedAttributesPosition() const {
  int32_t position = 0;
  for (const ParamRow& row : Parameters()) {
    if (std::wstring_view(row.name) == kUsedAttributesRow.name) break;
    ++position;
  }
  return position;
}

void TrainerTool::CheckValues(IArray* values, IGPEnvironmentManager*, IGPMessages* messages) {
  pixmere::UsedAttributes used;
  std::wstring why;
  const int32_t attributes = UsedAttributesPosition();
  // Only E_INVALIDARG marks the text as bad; other results are let through without a message.
  if (ParseUsedAttributes(ValueText(values, attributes), &used, &why) == E_INVALIDARG)
    ReplaceBadParameter(messages, attributes, quorGPMessageTypeError, 0, why.c_str());
  // At most one of the two location errors is shown: the additional raster is tested only when the
  // training features raised none.
  if (Supervised() && ApartFromInputRaster(values, 1))
    ReplaceBadParameter(messages, 1, quorGPMessageTypeError, kTrainingFeaturesApart, nullptr);
  else if (ApartFromInputRaster(values, kAdditionalRaster))
    ReplaceBadParameter(messages, kAdditionalRaster, quorGPMessageTypeError, kAdditionalRasterApart, nullptr);
}

// Hands hr back unchanged, so a caller can report and return in one statement. Call it once per
// failure, at the level that knows the text, or the user sees the message twice.
HRESULT TrainerTool::Fail(HRESULT hr, const std::wstring& why) {
  ReportText(quorGPMessageTypeError, why);
  ReportedFailure();
  return hr;
}

HRESULT TrainerTool::Fail(HRESULT hr, int32_t code) {
  ReportError(code);
  ReportedFailure();
  return hr;
}

// Reads the text as a floating-point number and cuts the fraction: "12.9" gives 12 and "-3.7"
// gives -3. Empty text, text that starts with no number, infinity and NaN give the fallback. Text
// after the number is ignored.
int32_t TrainerTool::LongValue(IArray* values, int32_t position, int32_t fallback) {
  const std::wstring text = ValueText(values, position);
  if (text.empty()) return fallback;
  wchar_t* end = nullptr;
  const double v = std::wcstod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(v)) return fallback;
  // The clamp must precede the cast, because converting a double outside the int32_t range is
  // undefined; 1e12 becomes 2147483647.
  return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

double TrainerTool::DoubleValue(IArray* values, int32_t position, double fallback) {
  const std::wstring text = ValueText(values, position);
  if (text.empty()) return fallback;
  wchar_t* end = nullptr;
  const double v = std::wcstod(text.c_str(), &end);
  return end == text.c_str() || !std::isfinite(v) ? fallback : v;
}

// Fills common.inputs in a fixed order: training features 0, main raster 1, additional raster 2.
// Failures after the first step may leave the run partly filled, so it is usable only after a
// success.
HRESULT TrainerTool::OpenTrainingRun(IArray* values, IGPEnvironmentManager* env, int32_t outputPosition,
                                     TrainingRun* run) {
  std::wstring why;
  if (Supervised()) {
    ComPtr<IGPValue> value;
    // The value is unpacked only to prove that it can be read; the path itself comes from
    // ValueText.
    if (UnpackGPValue(values, 1, value.put()) != S_OK || !value) return Fail(E_FAIL, kCannotReadValue);
    const std::wstring text = ValueText(values, 1);
    run->common.inputs[0] = text;
    HRESULT hr = quor::data::OpenFeatureClass(quor::ToUtf8Lossy(text), run->features.put());
    if (FAILED(hr) || !run->features) {
      ReportText(quorGPMessageTypeError, quor::Utf8ToWide(quor::data::LastErrorMessage()).value_or(L""));
      ReportError(kCannotReadDataset, text);
      ReportedFailure();
      return FAILED(hr) ? hr : E_FAIL;
    }
  }
  ComPtr<IGPValue> first, second;
  // Success is judged by whether raster1 was set, not by the result of the call.
  if (UnpackGPValue(values, 0, first.put()) == S_OK && first && utilities())
    OpenInputRaster(utilities(), first.get(), run->raster1.put(), &run->common.inputs[1], &why);
  if (!run->raster1) return why.empty() ? E_FAIL : Fail(E_FAIL, why);
  // Blank text means that no second raster is wanted. Once one is named, failing to open it ends
  // the run.
  if (!ValueText(values, kAdditionalRaster).empty() &&
      UnpackGPValue(values, kAdditionalRaster, second.put()) == S_OK && second) {
    // Drops text left by the first raster, so that it cannot be reported as the reason for the
    // second.
    why.clear();
    OpenInputRaster(utilities(), second.get(), run->raster2.put(), &run->common.inputs[2], &why);
    if (!run->raster2) return Fail(E_FAIL, why.empty() ? L"Cannot open the additional raster." : why);
  }
  if (Supervised()) {
    HRESULT hr = TrainingFeatures::Read(run->features.get(), &run->classes, &why);
    if (FAILED(hr)) return Fail(hr, why);
  }
  run->output = ValueText(values, outputPosition);
  run->common.path = run->output;

  // Segments: the segmented raster is raster 1, the other one gives the
  // band attributes; the analysis extent does not cut segments.
  const bool firstSegmented = PathIsSegmented(run->common.inputs[1]);
  const bool secondSegmented = run->raster2 && PathIsSegmented(run->common.inputs[2]);
  // Raster and path are swapped together, so inputs[1] still names raster1. When both are
  // segmented the order stays. The two flags describe the order before the swap, which is why the
  // test below accepts either.
  if (!firstSegmented && secondSegmented) {
    std::swap(run->raster1, run->raster2);
    std::swap(run->common.inputs[1], run->common.inputs[2]);
  }
  if (firstSegmented || secondSegmented) {
    run->segmented = true;
    run->segmentedRaster = OpenGdal(run->common.inputs[1]);
    GDALDataset* seg = run->segmentedRaster.get();
    if (run->raster2 && seg) {
      run->extraRaster = OpenOnGridOf(seg, run->common.inputs[2], TempFolder(), &why);
      if (!run->extraRaster) return Fail(E_FAIL, why);
    }
    // GDAL numbers bands from 1. A dataset that did not open leaves this false too, so it ends in
    // the same message as a wrong band count or type.
    bool bytes = seg && seg->GetRasterCount() >= 1 && seg->GetRasterCount() <= 3;
    for (int b = 1; bytes && b <= seg->GetRasterCount(); ++b)
      bytes = seg->GetRasterBand(b)->GetRasterDataType() == GDT_Byte;
    if (!bytes) return Fail(E_FAIL, L"The segmented raster must have 1 to 3 unsigned 8-bit bands.");
    if (run->raster2 && !run->extraRaster) return Fail(E_FAIL, L"Cannot open the additional raster.");
    if (ParseUsedAttributes(ValueText(values, UsedAttributesPosition()), &run->used, &why) == E_INVALIDARG)
      return Fail(E_INVALIDARG, why);
    run->common.segmented = true;
    // The callback keeps the pointer to the run and reads run->used only when the definition is
    // written. The run must therefore stay alive and at the same address until then.
    run->common.usedAttributes = [run](Json& definition) {
      run->used.WriteToJson(definition);
      return S_OK;
    };
    return S_OK;
  }
  WKSEnvelope aoi;
  // Without an analysis extent the raster keeps its full extent.
  if (GetAOI(env, nullptr, &aoi)) {
    ComPtr<IEnvelope> area;
    quor::data::CreateEnvelope(quor::data::Box{aoi.XMin, aoi.YMin, aoi.XMax, aoi.YMax, false}, nullptr, area.put());
    HRESULT hr = SnapRasterExtentToCells(area.get(), run->raster1.get());
    if (FAILED(hr)) return Fail(hr, L"The input raster cannot be fitted to the analysis extent.");
  }
  return S_OK;
}

// Computes the segment samples on first need and stores them on the run, even though the run is
// const here. A failure stores nothing, so a later call tries again. Unsupervised trainers get
// E_NOTIMPL.
HRESULT TrainerTool::EnsureSegmentSamples(const TrainingRun& run, std::wstring* why) {
  if (run.segments) return S_OK;
  auto segments = std::make_shared<SegmentSamples>();
  HRESULT hr = Supervised()
                   ? ComputeTrainingSamples(run.raster1.get(), run.common.inputs[1], run.features.get(),
                                            run.segmentedRaster.get(),
                                            run.extraRaster.get(), TempFolder(), run.classes.indexByValue,
                                            static_cast<int32_t>(run.classes.values.size()), &run.used,
                                            segments.get(), why)
                   : E_NOTIMPL;
  if (FAILED(hr)) return hr;
  run.segments = segments;
  return S_OK;
}

// Fills counts with what each class has before the cap, and the sampler with the samples picked
// under it. Cells need two passes, as the sampler must know the counts before it can pick. For
// segments blocks is left untouched.
HRESULT TrainerTool::CollectTrainingSamples(ITrackCancel* tracker, const TrainingRun& run, int32_t maxPerClass,
                                            TrainingBlocks* blocks, std::vector<int32_t>* counts,
                                            RandomSampler* sampler, std::wstring* why) {
  counts->assign(run.classes.values.size(), 0);
  if (counts->empty()) return *why = L"The training features hold no class.", E_FAIL;
  if (run.segmented) {
    HRESULT hr = EnsureSegmentSamples(run, why);
    if (FAILED(hr)) return hr;
    *counts = run.segments->counts;
    // One empty class fails the training. The message names the class by its value from the
    // training features, not by its index.
    for (size_t k = 0; k < counts->size(); ++k)
      if ((*counts)[k] < 1)
        return *why = L"Class " + std::to_wstring(run.classes.values[k]) + L" has no training segment.", E_FAIL;
    // Each sample has one column per active attribute, so this number must agree with the length
    // of the rows passed to Pick.
    const int32_t features = run.used.NumActiveCols();
    if (!sampler->Init(*counts, maxPerClass, features)) return E_FAIL;
    const auto& samples = run.segments->samples;
    for (size_t i = 0; i < samples.size(); ++i)
      if (!sampler->Pick(samples[i].data(), samples[i].size(), run.segments->classIndices[i])) return E_FAIL;
    return S_OK;
  }
  HRESULT hr = blocks->Open(run.raster1.get(), run.raster2.get(), run.features.get(), blockSize, why);
  if (SUCCEEDED(hr)) hr = CountTrainingPixels(tracker, *blocks, run.classes.indexByValue, counts);
  if (FAILED(hr)) return hr;
  for (size_t k = 0; k < counts->size(); ++k)
    if ((*counts)[k] < 1)
      return *why = L"Class " + std::to_wstring(run.classes.values[k]) +
                    L" has no training cell on valid cells of the input rasters.",
             E_FAIL;
  if (!sampler->Init(*counts, maxPerClass, blocks->Bands())) return E_FAIL;
  hr = CollectClassSamples(tracker, *blocks, run.classes.indexByValue, sampler);
  // The second pass must deliver as many rows as the sampler counts on; otherwise code that relies
  // on count() would disagree with the rows really held.
  if (SUCCEEDED(hr) && sampler->count() != static_cast<int32_t>(sampler->samples().size())) {
    *why = L"The training cells changed between counting and sampling.";
    hr = E_FAIL;
  }
  return hr;
}

// The ranges line up with the sample columns: all bands of raster1, then those of raster2. With 3
// bands and 1 band, index 3 is the single band of the second raster.
HRESULT TrainerTool::FeatureRanges(ITrackCancel* tracker, const TrainingRun& run, std::vector<BandRange>* ranges) {
  ranges->clear();
  if (run.segmented) {
    std::wstring why;
    HRESULT hr = EnsureSegmentSamples(run, &why);
    if (SUCCEEDED(hr)) hr = SegmentAttributeRanges(run.used, run.segments->rangeValue, run.extraRaster.get(), ranges);
    if (FAILED(hr)) return why.empty() ? Fail(hr, kCannotComputeStatistics) : Fail(hr, why);
    return S_OK;
  }
  for (IRaster* r : {run.raster1.get(), run.raster2.get()}) {
    if (!r) continue;
    std::vector<BandRange> own;
    // Stored statistics spare a pass over the raster. Any result but S_OK leads to the scan, which
    // can be cancelled.
    if (GetBandMinMaxFromStatistics(r, &own) != S_OK) {
      ReportWarning(kBandWithoutStatistics);
      HRESULT hr = ScanBandMinMax(tracker, r, blockSize, &own);
      if (hr == E_ABORT) return Fail(hr, kCancelled);
      if (FAILED(hr)) return hr;
    }
    ranges->insert(ranges->end(), own.begin(), own.end());
  }
  return S_OK;
}

// Cancellation is tested first, so a cancelled run ends as E_ABORT even if its last step
// succeeded. The warning comes before the error and may accompany a success: counts of 150, 1 and
// 80 raise it, 150, 2 and 80 do not.
HRESULT TrainerTool::FinishTraining(HRESULT hr, ITrackCancel* tracker, const std::vector<int32_t>& counts,
                                    const std::wstring& why) {
  if (hr == E_ABORT || IsVariantFalseProperty(tracker)) return Fail(E_ABORT, kCancelled);
  if (!counts.empty() && *std::min_element(counts.begin(), counts.end()) < 2) ReportWarning(kFewTrainingSamples);
  if (FAILED(hr) && !why.empty()) return Fail(hr, why);
  return hr;
}

// Loads the classifier from the file rather than from memory, so the definition must be written
// first. Samples and class indices are matched by position; 3 agreeing samples out of 4 give 0.75.
HRESULT SampleRate(const RandomSampler& sampler, const std::wstring& definitionPath, double* rate, std::wstring* why) {
  pixmere::ClassifierDefinition definition;
  std::unique_ptr<pixmere::Classifier> classifier;
  HRESULT hr = pixmere::ReadClassifierDefinition(definitionPath, &definition, why);
  if (SUCCEEDED(hr)) hr = pixmere::CreateClassifier(definition, &classifier, why);
  if (FAILED(hr)) return hr;
  const auto& samples = sampler.samples();
  if (samples.empty()) return *why = L"No training sample was taken.", E_FAIL;
  size_t agreeing = 0;
  for (size_t i = 0; i < samples.size(); ++i)
    agreeing += classifier->ClassIndex(samples[i].data()) == sampler.classIndices()[i];
  *rate = static_cast<double>(agreeing) / static_cast<double>(samples.size());
  return S_OK;
}

// Returns an empty string on every failure, so callers cannot tell a missing setting from an empty
// or unreadable one.
std::wstring ModuleSettingText(const wchar_t* name) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QUOR", 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0, bytes = 0;
  // The first query asks only for the size, the second fetches the data. If the value has grown in
  // between, the second fails and the result is empty.
  LSTATUS e = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
  std::vector<BYTE> data(bytes);
  if (e == ERROR_SUCCESS) e = RegQueryValueExW(key, name, nullptr, &type, data.data(), &bytes);
  RegCloseKey(key);
  // Only plain strings made of whole characters are accepted; an expandable string counts as not
  // set.
  if (e != ERROR_SUCCESS || type != REG_SZ || bytes % sizeof(wchar_t)) return {};
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), data.data(), bytes);
  // Registry strings may be stored with or without a closing null. Cutting at the first one gives
  // the same text for both: "abcd" stored as 10 bytes makes 5 characters, cut to 4.
  text.resize(std::wcslen(text.c_str()));
  return text;
}

// Passes over the training cells again, so blocks must still be open and index must be the mapping
// used in training; otherwise the class numbers compared here would not match.
HRESULT ResubstitutionRate(ITrackCancel* tracker, TrainingBlocks& blocks, const ClassIndexByValue& index,
                           const std::wstring& definitionPath, double* rate, std::wstring* why) {
  pixmere::ClassifierDefinition definition;
  std::unique_ptr<pixmere::Classifier> classifier;
  HRESULT hr = pixmere::ReadClassifierDefinition(definitionPath, &definition, why);
  if (SUCCEEDED(hr)) hr = pixmere::CreateClassifier(definition, &classifier, why);
  if (FAILED(hr)) return hr;
  int64_t counted = 0, agreeing = 0;
  hr = blocks.ForEach(tracker, [&](IPixelBlock* data, IPixelBlock* classes, LONG, LONG) {
    return ForEachTrainingCell(data, classes, index, [&](size_t, int32_t c, const double* x) {
      ++counted;
      agreeing += classifier->ClassIndex(x) == c;
      return S_OK;
    });
  });
  if (FAILED(hr)) return hr;
  // Guards the division below, since a pass that meets no usable cell still succeeds.
  if (counted == 0) {
    if (why) *why = L"No training cell lies on valid cells of the input rasters.";
    return E_FAIL;
  }
  *rate = static_cast<double>(agreeing) / static_cast<double>(counted);
  return S_OK;
}

}  // namespace ZuClassify
