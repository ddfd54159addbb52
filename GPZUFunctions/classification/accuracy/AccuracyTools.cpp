#include "GPZUFunctions/classification/accuracy/AccuracyTools.h"

#include "GPZUFunctions/classification/accuracy/AccuracyPointsTable.h"
#include "GPZUFunctions/classification/accuracy/ConfusionMatrix.h"
#include "platform/basalt/wks.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/geometry.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/random_generator.h"
#include "platform/win/crt_rand.h"

#include <cmath>
#include <cwctype>

using quor::ComPtr;
using quor::host::As;

namespace ZuClassify {

namespace {

constexpr int32_t kCannotRead = 229, kCannotDelete = 258, kCannotUnpack = 271, kNotWorkspace = 373,
                  kTooFewClasses = 1788, kPointsWithoutClass = 1789, kUnassessedPoints = 1790,
                  kUnsupportedRaster = 1791, kMoreClassesThanPoints = 1792, kCancelled = 571;

const ParamRow kMatrixParams[] = {
    {L"in_accuracy_assessment_points", 3487, 0, 0, ParamKind::FeatureClass},
    {L"out_confusion_matrix", 3490, 1, 0, ParamKind::OutputTable},
};

const ParamRow kCreateParams[] = {
    {L"in_class_data", 3080, 0, 0, ParamKind::RasterOrFeatures},
    {L"out_points", 3483, 1, 0, ParamKind::FeatureClass},
    {L"target_field", 3486, 0, 1, ParamKind::Keyword, L"CLASSIFIED", L"CLASSIFIED, GROUND_TRUTH"},
    {L"num_random_points", 3488, 0, 1, ParamKind::Long, L"500"},
    {L"sampling", 3489, 0, 1, ParamKind::Keyword, L"STRATIFIED_RANDOM",
     L"STRATIFIED_RANDOM, EQUALIZED_STRATIFIED_RANDOM, RANDOM"},
};

const ParamRow kUpdateParams[] = {
    {L"in_class_data", 3080, 0, 0, ParamKind::RasterOrFeatures},
    {L"in_points", 3487, 0, 0, ParamKind::FeatureClass},
    {L"out_points", 3483, 1, 0, ParamKind::FeatureClass},
    {L"target_field", 3486, 0, 1, ParamKind::Keyword, L"CLASSIFIED", L"CLASSIFIED, GROUND_TRUTH"},
};

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return i == a.size() && !b[i];
}

// Same points for a given seed: the run's generator setting, when one is
// set, restarts the draws; without it they go on from the thread's sequence.
void SeedFromEnvironment(IGPEnvironmentManager* env) {
  ComPtr<IGPEnvironment> setting;
  if (!env || env->FindEnvironment(BString(L"randomGenerator"), setting.put()) != S_OK || !setting) return;
  ComPtr<IGPValue> value;
  setting->get_Value(value.put());
  const String text = quor::host::ValueText(value.get());
  uint32_t seed = 0;
  int32_t type = 0;
  if (!text.IsEmpty() && quor::host::ParseRandomGeneratorText(text.c_str(), &seed, &type)) quor::crt_srand(seed);
}

ComPtr<ITable> AttributeTableOf(IRaster* raster) {
  ComPtr<ITable> table;
  ComPtr<IRasterBand> band;
  if (auto bands = As<IRasterBandCollection>(raster); bands && SUCCEEDED(bands->Item(0, band.put())) && band)
    band->get_AttributeTable(table.put());
  return table;
}

// One band of at most 16 bits.
bool IsClassRaster(IRaster* raster) {
  LONG count = 0;
  rstPixelType type = PT_UNKNOWN;
  if (auto bands = As<IRasterBandCollection>(raster)) bands->get_Count(&count);
  if (auto props = As<IRasterProps>(raster)) props->get_PixelType(&type);
  return count == 1 && type >= 0 && type <= PT_SHORT;
}

// A cell value through the attribute table to its class value; false, with
// the reason, for a value the table does not list.
bool ToClassValue(const ClassStrata& strata, double* value, std::wstring* why) {
  const int32_t s = strata.StratumOf(*value);
  if (s < 0) {
    int64_t whole = 0;
    *why = L"The cell value " + (TruncatedValue(*value, &whole) ? std::to_wstring(whole) : std::to_wstring(*value)) +
           L" is not listed in the raster's attribute table";
    return false;
  }
  *value = static_cast<double>(strata.StratumClassValues[s]);
  return true;
}

}  // namespace

HRESULT AccuracyTool::OpenOutput(const std::wstring& path, IGPEnvironmentManager* env, ReplacedOutput* out,
                                 bool table) {
  if (path.empty()) return ReportedFailure(), E_FAIL;
  std::wstring why;
  HRESULT hr = out->Open(path, table, &why);
  if (FAILED(hr)) return ReportText(quorGPMessageTypeError, why), ReportedFailure(), hr;
  if (out->TargetExists() && !GPFunctionBase::GetOverwriteOutputs(env))
    return ReportError(kCannotDelete), ReportedFailure(), E_FAIL;
  return S_OK;
}

HRESULT AccuracyTool::Finish(HRESULT hr, ITrackCancel* tracker, ReplacedOutput& out, ComPtr<IUnknown> created,
                             std::wstring why) {
  if (IsVariantFalseProperty(tracker)) return ReportError(kCancelled), ReportedFailure(), E_ABORT;
  if (SUCCEEDED(hr)) hr = out.Commit(std::move(created), &why);
  if (FAILED(hr) && !why.empty()) ReportText(quorGPMessageTypeError, why);
  return hr;
}

// ---------------------------------------------------------------- confusion matrix

std::span<const ParamRow> GPComputeConfusionMatrix::Parameters() const { return kMatrixParams; }

HRESULT GPComputeConfusionMatrix::Run(IArray* values, ITrackCancel*, IGPEnvironmentManager* env) {
  const std::wstring input = ValueText(values, 0), output = ValueText(values, 1);
  std::vector<AccuracyPointRecord> records;
  std::wstring why;
  ComPtr<ITable> table;
  HRESULT hr = OpenTableOfPath(input, table.put(), &why);
  if (SUCCEEDED(hr)) hr = ReadAccuracyPoints(table.get(), &records, nullptr, &why);
  if (FAILED(hr)) {
    if (!why.empty()) ReportText(quorGPMessageTypeError, why);
    ReportError(kCannotRead, input);
    ReportedFailure();
    return hr;
  }
  table = nullptr;
  ReplacedOutput out;
  if (FAILED(hr = OpenOutput(output, env, &out, true))) return hr;
  if (records.empty()) {
    ReportText(quorGPMessageTypeError, L"The table '" + input + L"' holds no accuracy points");
    return ReportedFailure(), E_FAIL;
  }
  for (const AccuracyPointRecord& r : records)
    if (r.Classified == -1.0 || r.GroundTruth == -1.0) {
      ReportWarning(kUnassessedPoints);
      break;
    }
  std::vector<int32_t> classes;
  if (!CollectClassValues(records, &classes)) return E_BOUNDS;
  if (classes.size() < 2) return ReportError(kTooFewClasses), ReportedFailure(), E_FAIL;
  // Before the matrix is allocated: (k + 3)² doubles.
  if (const std::wstring why = WhyMatrixDoesNotFit(classes.size(), output); !why.empty())
    return ReportText(quorGPMessageTypeError, why), ReportedFailure(), E_FAIL;
  const ConfusionMatrix m = ComputeMatrix(records, classes);
  if (m.kappaUndefined)
    ReportText(quorGPMessageTypeWarning,
               L"Every counted point agrees and chance agreement is complete: kappa is undefined and written as 1");

  const int32_t k = m.k;
  std::vector<std::wstring> columns;
  for (int32_t v : classes) columns.push_back(L"C_" + std::to_wstring(v));
  for (const wchar_t* name : {L"Total", L"U_Accuracy", L"Kappa"}) columns.push_back(name);
  ComPtr<IFieldsEdit> fields;
  if (FAILED(hr = quor::data::CreateFields(fields.put()))) return hr;
  ComPtr<IField> f;
  quor::data::CreateField("OBJECTID", quorFieldTypeOID, f.put());
  fields->AddField(f.get());
  quor::data::CreateField("ClassValue", quorFieldTypeString, f.put(), 16);
  fields->AddField(f.get());
  for (const std::wstring& c : columns) {
    quor::data::CreateField(quor::WideToUtf8(c).value_or(""), quorFieldTypeDouble, f.put());
    fields->AddField(f.get());
  }
  auto fw = As<IFeatureWorkspace>(out.workspace());
  if (!fw) return ReportError(kNotWorkspace), ReportedFailure(), E_FAIL;
  ComPtr<ITable> created;
  hr = fw->CreateTable(BString(out.scratchName().c_str()), fields.get(), nullptr, nullptr, nullptr, created.put());
  if (FAILED(hr)) {
    ReportText(quorGPMessageTypeError, L"Cannot create the table '" + output + L"': " +
                                           quor::Utf8ToWide(quor::data::LastErrorMessage()).value_or(L""));
    return ReportedFailure(), hr;
  }
  // By position in the fields given: a dBASE table cuts long names.
  LONG given = 0, made = 0;
  ComPtr<IFields> createdFields;
  fields->get_FieldCount(&given);
  if (FAILED(hr = created->get_Fields(createdFields.put())) || !createdFields) return FAILED(hr) ? hr : E_FAIL;
  createdFields->get_FieldCount(&made);
  if (made != given) return E_FAIL;
  const LONG labelAt = 1;
  std::vector<LONG> at;
  for (LONG i = 0; i < static_cast<LONG>(columns.size()); ++i) at.push_back(i + 2);
  {
    ComPtr<ICursor> cursor;
    if (FAILED(hr = created->Insert(VARIANT_TRUE, cursor.put()))) return hr;
    for (int32_t r = 0; r < k + 3; ++r) {
      ComPtr<IRowBuffer> row;
      if (FAILED(hr = created->CreateRowBuffer(row.put()))) return hr;
      const std::wstring label = r == k + 1 ? L"P_Accuracy" : columns[r];
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocString(label.c_str());
      hr = row->put_Value(labelAt, v);
      VariantClear(&v);
      if (FAILED(hr)) return hr;
      for (int32_t c = 0; c < k + 3; ++c) {
        VariantInit(&v);
        v.vt = VT_R8;
        v.dblVal = m.at(r, c);
        if (FAILED(hr = row->put_Value(at[c], v))) return hr;
      }
      VARIANT oid;
      VariantInit(&oid);
      hr = cursor->InsertRow(row.get(), &oid);
      VariantClear(&oid);
      if (FAILED(hr)) return hr;
    }
    if (FAILED(hr = cursor->Flush())) return hr;
  }
  return Finish(S_OK, nullptr, out, ComPtr<IUnknown>::Attach(created.Detach()), why);
}

// ---------------------------------------------------------------- create points

std::span<const ParamRow> GPCreateAccuracyAssessmentPoints::Parameters() const { return kCreateParams; }

HRESULT GPCreateAccuracyAssessmentPoints::Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) {
  const std::wstring output = ValueText(values, 1);
  std::wstring why;
  ReplacedOutput out;
  HRESULT hr = OpenOutput(output, env, &out);
  if (FAILED(hr)) return hr;

  const bool groundTruth = EqualsNoCase(ValueText(values, 2), L"GROUND_TRUTH");
  int32_t n = 500;
  {
    const std::wstring text = ValueText(values, 3);
    if (!text.empty()) n = static_cast<int32_t>(std::clamp(std::wcstoll(text.c_str(), nullptr, 10), 1LL, 2147483647LL));
  }
  const std::wstring strategy = ValueText(values, 4).empty() ? L"STRATIFIED_RANDOM" : ValueText(values, 4);
  SeedFromEnvironment(env);

  ComPtr<IGPValue> input;
  GPFunctionBase::UnpackGPValue(values, 0, input.put());
  ComPtr<IRaster> raster;
  std::wstring rasterPath;
  const bool isRaster = utilities() && OpenInputRaster(utilities(), input.get(), raster.put(), &rasterPath) == S_OK && raster;
  ComPtr<IFeatureClass> points;
  if (isRaster) {
    if (!IsClassRaster(raster.get())) return ReportError(kUnsupportedRaster), ReportedFailure(), E_NOTIMPL;
    WKSEnvelope aoi;
    if (GPFunctionBase::GetAOI(env, nullptr, &aoi)) {
      ComPtr<IEnvelope> area;
      quor::data::CreateEnvelope(quor::data::Box{aoi.XMin, aoi.YMin, aoi.XMax, aoi.YMax, false}, nullptr, area.put());
      if (FAILED(hr = SnapRasterExtentToCells(area.get(), raster.get()))) return hr;
    }
    ComPtr<ISpatialReference> sr;
    if (auto props = As<IRasterProps>(raster.get())) props->get_SpatialReference(sr.put());
    if (FAILED(hr = CreatePointsFeatureClass(out.workspace(), out.scratchName(), sr.get(), points.put()))) return hr;
    ClassStrata strata;
    if (auto table = AttributeTableOf(raster.get())) ReadClassTable(table.get(), &strata);
    AccuracySampler sampler;
    bool ready = true;
    if (EqualsNoCase(strategy, L"RANDOM")) {
      double total = 0;
      hr = CountValidCells(tracker, raster.get(), &total);
      if (SUCCEEDED(hr)) ready = sampler.InitRandom(n, total);
    } else if (EqualsNoCase(strategy, L"EQUALIZED_STRATIFIED_RANDOM") || EqualsNoCase(strategy, L"STRATIFIED_RANDOM")) {
      std::vector<double> counts;
      if (!strata.empty()) {
        counts.assign(strata.StratumClassValues.size(), 0.0);
        hr = CountCellsPerStratum(tracker, raster.get(), strata, &counts);
        if (hr == E_BOUNDS) why = L"The raster holds a cell value that is not listed in its attribute table";
      } else {
        hr = FindStrataFromPixels(tracker, raster.get(), &strata, &counts);
        if (SUCCEEDED(hr) && strata.StratumClassValues.size() > static_cast<size_t>(n))
          return ReportError(kMoreClassesThanPoints), ReportedFailure(), E_FAIL;
      }
      if (SUCCEEDED(hr))
        ready = EqualsNoCase(strategy, L"STRATIFIED_RANDOM") ? sampler.InitStratified(counts, strata, n)
                                                             : sampler.InitEqualized(counts, strata, n);
    }
    if (SUCCEEDED(hr) && !ready) hr = E_FAIL, why = L"The class raster has no cells to sample";
    if (SUCCEEDED(hr)) hr = ScanRasterForSampler(tracker, raster.get(), &sampler, &why);
    std::vector<double> classValues = sampler.CellValues();
    if (SUCCEEDED(hr) && !strata.empty())
      for (double& v : classValues)
        if (!ToClassValue(strata, &v, &why)) {
          hr = E_BOUNDS;
          break;
        }
    if (SUCCEEDED(hr)) hr = WriteCellPoints(sampler.Cells(), classValues, raster.get(), groundTruth, points.get());
  } else {
    const std::wstring text = input ? std::wstring(quor::host::ValueText(input.get()).c_str()) : std::wstring();
    if (!input) return ReportError(kCannotUnpack), ReportedFailure(), E_FAIL;
    ComPtr<ITable> polygons;
    if (FAILED(hr = OpenTableOfPath(text, polygons.put(), &why))) {
      ReportText(quorGPMessageTypeError, why);
      return ReportError(kCannotRead, text), ReportedFailure(), hr;
    }
    auto fc = As<IFeatureClass>(polygons.get());
    if (!fc) return E_FAIL;
    ComPtr<ISpatialReference> sr;
    if (auto geo = As<IGeoDataset>(polygons.get())) geo->get_SpatialReference(sr.put());
    if (FAILED(hr = CreatePointsFeatureClass(out.workspace(), out.scratchName(), sr.get(), points.put()))) return hr;
    ClassStrata strata;
    hr = ReadClassTable(polygons.get(), &strata);
    if (hr == E_FAIL) why = L"The table '" + text + L"' has neither a 'Classvalue' nor a 'Value' field";
    if (hr == E_BOUNDS) why = L"The class field of '" + text + L"' holds a value that is not a whole number";
    std::vector<int32_t> quotas(strata.StratumClassValues.size(), std::max(n, AccuracySampler::MinPerStratum));
    if (SUCCEEDED(hr) && (EqualsNoCase(strategy, L"STRATIFIED_RANDOM") || EqualsNoCase(strategy, L"RANDOM")))
      hr = AllocatePolygonQuotas(polygons.get(), strata, n, &quotas);
    if (SUCCEEDED(hr)) hr = WritePolygonPoints(polygons.get(), strata, quotas, groundTruth, points.get(), &why, tracker);
  }
  return Finish(hr, tracker, out, ComPtr<IUnknown>::Attach(points.Detach()), why);
}

// ---------------------------------------------------------------- update points

std::span<const ParamRow> GPUpdateAccuracyAssessmentPoints::Parameters() const { return kUpdateParams; }

HRESULT GPUpdateAccuracyAssessmentPoints::Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) {
  const std::wstring output = ValueText(values, 2);
  std::wstring why;
  ReplacedOutput out;
  HRESULT hr = OpenOutput(output, env, &out);
  if (FAILED(hr)) return hr;
  const bool groundTruth = EqualsNoCase(ValueText(values, 3), L"GROUND_TRUTH");

  const std::wstring pointsText = ValueText(values, 1);
  std::vector<AccuracyPointRecord> records;
  ComPtr<ISpatialReference> pointsReference;
  {
    ComPtr<ITable> table;
    hr = OpenTableOfPath(pointsText, table.put(), &why);
    if (SUCCEEDED(hr)) hr = ReadAccuracyPoints(table.get(), &records, pointsReference.put(), &why);
    if (FAILED(hr)) {
      if (!why.empty()) ReportText(quorGPMessageTypeError, why);
      return ReportError(kCannotRead, pointsText), ReportedFailure(), hr;
    }
  }
  if (records.empty()) {
    ReportText(quorGPMessageTypeError, L"The table '" + pointsText + L"' holds no accuracy points");
    return ReportedFailure(), E_FAIL;
  }
  for (AccuracyPointRecord& r : records) (groundTruth ? r.GroundTruth : r.Classified) = kUnassessedValue;
  ComPtr<IFeatureClass> points;
  if (FAILED(hr = CreatePointsFeatureClass(out.workspace(), out.scratchName(), pointsReference.get(), points.put()))) {
    ReportError(kCannotRead, output);
    return ReportedFailure(), hr;
  }

  ComPtr<IGPValue> input;
  GPFunctionBase::UnpackGPValue(values, 0, input.put());
  ComPtr<IRaster> raster;
  std::wstring rasterPath;
  if (utilities() && OpenInputRaster(utilities(), input.get(), raster.put(), &rasterPath) == S_OK && raster) {
    if (!IsClassRaster(raster.get())) return ReportError(kUnsupportedRaster), ReportedFailure(), E_NOTIMPL;
    ClassStrata strata;
    if (auto table = AttributeTableOf(raster.get())) ReadClassTable(table.get(), &strata);
    hr = SampleRasterAtPoints(tracker, raster.get(), pointsReference.get(), &records, groundTruth);
    if (SUCCEEDED(hr) && !strata.empty())
      for (AccuracyPointRecord& r : records) {
        double& v = groundTruth ? r.GroundTruth : r.Classified;
        if (v == kUnassessedValue) continue;
        if (!ToClassValue(strata, &v, &why)) {
          hr = E_BOUNDS;
          break;
        }
      }
  } else {
    if (!input) return ReportError(kCannotUnpack), ReportedFailure(), E_FAIL;
    const std::wstring text(quor::host::ValueText(input.get()).c_str());
    ComPtr<ITable> polygons;
    if (FAILED(hr = OpenTableOfPath(text, polygons.put(), &why))) {
      ReportText(quorGPMessageTypeError, why);
      return ReportError(kCannotRead, text), ReportedFailure(), hr;
    }
    hr = E_FAIL;
    ComPtr<IFields> fields;
    polygons->get_Fields(fields.put());
    std::wstring classField;
    int32_t classAt = -1;
    auto fc = As<IFeatureClass>(polygons.get());
    if (fc && SUCCEEDED(hr = FindClassValueField(fields.get(), &classField, &classAt))) {
      ComPtr<IPoint> point;
      hr = quor::data::CreatePoint(0, 0, pointsReference.get(), point.put());
      for (size_t i = 0; SUCCEEDED(hr) && i < records.size(); ++i) {
        point->PutCoords(records[i].X, records[i].Y);
        ComPtr<ISpatialFilter> filter;
        if (FAILED(hr = quor::data::CreateSpatialFilter(point.get(), quorSpatialRelIntersects, filter.put()))) break;
        ComPtr<IFeatureCursor> cursor;
        if (FAILED(hr = fc->Search(filter.get(), VARIANT_TRUE, cursor.put()))) break;
        ComPtr<IFeature> feature;
        // The last polygon found decides.
        while ((hr = cursor->NextFeature(feature.put())) == S_OK && feature) {
          VARIANT v;
          VariantInit(&v);
          feature->get_Value(classAt, &v);
          VARIANT d;
          VariantInit(&d);
          if (SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)))
            (groundTruth ? records[i].GroundTruth : records[i].Classified) = d.dblVal;
          VariantClear(&v);
          VariantClear(&d);
        }
      }
    }
  }
  if (SUCCEEDED(hr)) hr = WritePointRecords(records, points.get());
  if (SUCCEEDED(hr)) {
    for (const AccuracyPointRecord& r : records)
      if ((groundTruth ? r.GroundTruth : r.Classified) == kUnassessedValue) {
        ReportWarning(kPointsWithoutClass);
        break;
      }
  }
  return Finish(hr, tracker, out, ComPtr<IUnknown>::Attach(points.Detach()), why);
}

}  // namespace ZuClassify
