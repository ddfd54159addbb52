// Topo to raster: the input-feature table and settings read as the run
// keeps them, the operator's one method, the outputs connected and the
// parameter file written after a run whose outputs all connected.
#include "GPZUFunctions/catalogue/interpolation/InterpolationTools.h"
#include "GPZUFunctions/catalogue/interpolation/TopoParameterFile.h"

#include "GPZUFunctions/framework/DefaultValues.h"
#include "GPZUFunctions/framework/FieldAccess.h"
#include "GPZUFunctions/framework/Keywords.h"
#include "platform/com/text.h"
#include "platform/host/data/dataset_names.h"
#include "platform/host/data/geometry.h"
#include "platform/host/gp/interpolation_values.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/weighted_values.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/toolwright/constants.h"
#include "platform/toolwright/function_base.h"

#include <cfloat>
#include <cwctype>
#include <iterator>

using GPZUFunc::CatalogueRow;
using GPZUFunc::CreatedCheck;
using GPZUFunc::kDefaultValues;
using GPZUFunc::ParamRecord;
using quor::ComPtr;
using quor::host::As;

namespace {

// The position is separate from the index in the table. The other methods address a record by its
// index, so changing a position leaves their reads alone.
constexpr ParamRecord At(ParamRecord r, double number, uint32_t category = 0) {
  r.position = number;
  r.categoryId = category;
  return r;
}
constexpr ParamRecord Default(ParamRecord r, GPZUFunc::DefaultValueId id) {
  return GPZUFunc::WithDefault(r, &kDefaultValues[id]);
}
// Bit i of the mask stands for the record with index i: tolerance_2 sets bits 8 and 13 because its
// check reads data_type and tolerance_1.
constexpr ParamRecord Depends(ParamRecord r, uint32_t mask) {
  r.dependencies = mask;
  return r;
}
constexpr ParamRecord FeatureOut(const wchar_t* name, uint32_t label, double number) {
  return GPZUFunc::FeatureOutputRecord(name, label, number, 3397);  // "Optional outputs"
}
constexpr ParamRecord Double(const wchar_t* name, uint32_t label, double number) {
  return At(GPZUFunc::DoubleRecord(name, label, 1, true), number);
}

// The order here is fixed by the code below: the constructor, Run and the validation methods use
// these indexes as plain numbers. A record put in the middle shifts the ones after it, so new
// records belong at the end, with their place given by the position. Thus profile_penalty is
// record 19 but has position 12.0, between roughness_penalty (11.0) and discrete_error_factor
// (13.0).
const ParamRecord kTopoRecords[] = {
    {L"in_topo_features", 3153, nullptr, 0, 0, VARIANT_TRUE, &CLSID_GPTopoFeaturesType, &uuidof<IGPTopoFeaturesType>(),
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1.0, 0},
    GPZUFunc::Named(GPZUFunc::OutRasterRecord(2.2), L"out_surface_raster", 3246),
    At(GPZUFunc::OutputCellSizeRecord(), 3.0),
    At(Depends(GPZUFunc::Named(GPZUFunc::ExtentRecord(), L"extent", 3213), 0x1), 4.0),
    At(Default(GPZUFunc::LongRecord(L"Margin", 3313, 1, true), GPZUFunc::dvLong20), 5.0),
    Double(L"minimum_z_value", 3320, 6.0),
    Double(L"maximum_z_value", 3319, 7.0),
    At(GPZUFunc::KeywordRecord(L"enforce", 3312, &kDefaultValues[GPZUFunc::dvEnforce]), 8.0),
    At(GPZUFunc::KeywordRecord(L"data_type", 3310, &kDefaultValues[GPZUFunc::dvContour]), 9.0),
    At(Default(GPZUFunc::LongRecord(L"maximum_iterations", 3314, 1, true), GPZUFunc::dvLong20), 10.0),
    Double(L"roughness_penalty", 3315, 11.0),
    Default(Double(L"discrete_error_factor", 3311, 13.0), GPZUFunc::dvDouble1),
    Default(Double(L"vertical_standard_error", 3318, 14.0), GPZUFunc::dvDouble0),
    Depends(Double(L"tolerance_1", 3316, 15.0), 1u << 8),
    Depends(Double(L"tolerance_2", 3317, 16.0), (1u << 8) | (1u << 13)),
    FeatureOut(L"out_stream_features", 3245, 17.1),
    FeatureOut(L"out_sink_features", 3240, 18.0),
    At(GPZUFunc::FileRecord(L"out_diagnostic_file", 3249, 1, 1), 19.0, 3397),
    At(GPZUFunc::FileRecord(L"out_parameter_file", 3250, 1, 1), 20.0, 3397),
    Double(L"profile_penalty", 3322, 12.0),
    FeatureOut(L"out_residual_feature", 3323, 21.0),
    FeatureOut(L"out_stream_cliff_error_feature", 3324, 22.0),
    FeatureOut(L"out_contour_error_feature", 3325, 23.0),
};

constexpr CatalogueRow kTopoToRasterRow{L"GPZUTopoToRaster",
                                        quor::MakeGuid("{2652C242-62B4-480B-82AA-A530E7F271F1}"),
                                        GPZUFuncCons::c_TopoToRaster,
                                        1,
                                        kTopoRecords,
                                        static_cast<int32_t>(std::size(kTopoRecords)),
                                        CreatedCheck::Converter};

// Compares without regard to case. The sizes are compared first because std::equal gets no end for
// b and would otherwise read past a shorter text.
bool Same(const std::wstring& a, const wchar_t* b) {
  const std::wstring_view v(b);
  return a.size() == v.size() &&
         std::equal(a.begin(), a.end(), v.begin(), [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// A null value gives an empty text, so callers may pass a cell or parameter that could not be
// read.
std::wstring TextOf(IGPValue* v) {
  BString t;
  if (v) v->GetAsText(t.put());
  return t.c_str();
}

// Goes through a variant converted to double, so an integer or a text that holds a number is
// accepted too. The result is 0.0 when nothing could be read, which is also a real value: callers
// have to test given.
double Number(IGPValue* v, bool* given) {
  Variant n;
  auto a = As<IGPValueAccess>(v);
  *given = a && SUCCEEDED(a->GetAsVariant(&n)) && SUCCEEDED(n.ChangeType(VT_R8));
  return *given ? n.dblVal : 0.0;
}

// The numeric fields (short, long, single, double) of a dataset, in order.
std::vector<std::wstring> NumericFields(const std::wstring& dataset) {
  // A dataset that cannot be opened gives an empty list, the same as one without numeric fields.
  // Callers that need to tell the two apart open the dataset themselves first.
  std::vector<std::wstring> names;
  auto utf8 = quor::WideToUtf8(dataset);
  ComPtr<IFeatureClass> fc;
  if (!utf8 || FAILED(quor::data::OpenFeatureClass(*utf8, fc.put()))) return names;
  ComPtr<IFields> fields;
  if (FAILED(fc->get_Fields(fields.put())) || !fields) return names;
  LONG n = 0;
  fields->get_FieldCount(&n);
  for (LONG i = 0; i < n; ++i) {
    ComPtr<IField> f;
    // Starting at -1 keeps a field out of the list when its type cannot be read.
    int32_t type = -1;
    BString name;
    if (FAILED(fields->get_Field(i, f.put())) || !f) continue;
    f->get_Type(&type);
    f->get_Name(name.put());
    if (type >= 0 && type <= 3) names.push_back(name.c_str());
  }
  return names;
}

}  // namespace

// The output names go to the operator before PrepareExecute. The two null pointers at the end are
// the outputs this tool does not offer; Run passes VARIANT_FALSE for the same two. On failure op
// may already hold an operator, so the result code decides, not the pointer.
HRESULT GPZUTopoTool::TopoOperator(IDataElement* surface, const ComPtr<IDataElement> (&outputs)[5],
                                   ComPtr<ITopoInterpolationOp>* op) {
  HRESULT hr = quor::host::CreateByClass(CLSID_RasterInterpolationOp, op);
  if (FAILED(hr)) return hr;
  SendOutputNamesToOp(op->get(), surface, outputs[0].get(), outputs[1].get(), outputs[2].get(), outputs[3].get(),
                      outputs[4].get(), nullptr, nullptr);
  return PrepareExecute(op->get());
}

GPZUTopoToRaster::GPZUTopoToRaster(IUnknown* outer) : GPZUTopoTool(kTopoToRasterRow, outer) {
  quor::host::RegisterInterpolationValueClasses();
  // The indexes below are valid only for the full table of 23 records.
  if (recordCount() != 23) return;
  for (int32_t i : {17, 18})
    if (auto files = As<IGPFileDomain>(records()[i].domain))
      for (const wchar_t* t : {L"TXT", L"ASC"}) files->AddType(BString(t));
  SetRasterDomain2(&records()[2], VARIANT_FALSE, VARIANT_TRUE);
  // Records 4 and 10 to 14 are 0 or more; the penalties have upper bounds.
  for (int32_t i : {4, 10, 11, 12, 13, 14}) SetNumericDomain(&records()[i], VARIANT_FALSE, 0.0, VARIANT_TRUE);
  // Comes after the loop, which gives record 10 its domain with the lower bound; the roughness
  // penalty then runs from 0 to 1.
  if (auto n = As<IGPNumericDomain>(records()[10].domain)) n->SetUpperBound(1.0, VARIANT_TRUE);
  SetNumericDomain(&records()[19], VARIANT_TRUE, 0.9, VARIANT_TRUE);
}

HRESULT GPZUTopoToRaster::Run() {
  // The settings before the reads: an empty parameter keeps its value.
  GPZUFunc::TopoRunSettings s;
  // A minimum at the largest double and a maximum at the lowest double mean "not given".
  // TopoParametersOf tests for the same two values, so both places have to change together.
  s.minimumZ = DBL_MAX;
  s.maximumZ = -DBL_MAX;
  // DBL_MIN is the smallest normal positive double, not the most negative one: a penalty or
  // tolerance left empty reaches the operator as a tiny positive number rather than 0.
  s.roughnessPenalty = s.profilePenalty = s.tolerance1 = s.tolerance2 = DBL_MIN;
  s.iterations = 40;

  ComPtr<IUnknown> value;
  GetParamValueUnknown(0, value.put());
  // One value seen through two interfaces: topo gives the inputs by type and the rows as text,
  // table gives the row count.
  auto topo = As<ITopoFeatureValue>(value.get());
  auto table = As<IGPWeightedSumTable>(value.get());
  if (!topo || !table) return E_FAIL;
  ComPtr<IUnknown> inputs[9];
  for (int32_t t = 0; t < 9; ++t) {
    // The types count from 1 while the array counts from 0: inputs[0] holds type 1 and inputs[8]
    // type 9. A failure for one type ends the run before an operator is made.
    HRESULT hr = topo->GetInputs(t + 1, inputs[t].put());
    if (FAILED(hr)) return hr;
  }
  auto surface = OutputElement(1);
  GetAnalysisCellSize(2, &s.cellSize);
  WKSEnvelope box{};
  // Only S_OK counts, since other success codes can mean that no extent was set. A box without
  // width or height, such as XMin and XMax both 10, is treated as not given.
  if (GetExtent(3, &box) == S_OK && box.XMax > box.XMin && box.YMax > box.YMin) {
    s.extentValid = true;
    s.extent = {box.XMin, box.YMin, box.XMax, box.YMax};
  }
  GetLongWithDefault(4, &s.margin);
  // Writes only when the parameter was read with S_OK, which is how the starting values above
  // survive an empty parameter.
  auto dbl = [&](int32_t index, double* out) {
    double d = 0;
    if (GetDouble(index, &d) == S_OK) *out = d;
  };
  dbl(5, &s.minimumZ);
  dbl(6, &s.maximumZ);
  BString enforce;
  GetBSTR(7, enforce.put());
  int32_t code = 1;
  // A keyword that cannot be parsed keeps the enforcement of the settings' initial value, 1.
  if (SUCCEEDED(ParseDrainageEnforcement(enforce.c_str(), &code))) s.enforcement = code;
  VARIANT_BOOL contour = VARIANT_TRUE;
  IsContourDataType(&contour);
  s.contour = contour != VARIANT_FALSE;
  GetLongWithDefault(9, &s.iterations);
  dbl(10, &s.roughnessPenalty);
  dbl(19, &s.profilePenalty);
  dbl(11, &s.discreteErrorFactor);
  dbl(12, &s.verticalStandardError);
  dbl(13, &s.tolerance1);
  dbl(14, &s.tolerance2);
  // Limits that leave no z between them are refused, not dropped.
  if (s.minimumZ != DBL_MAX && s.maximumZ != -DBL_MAX && !(s.maximumZ > s.minimumZ)) {
    AddError(E_INVALIDARG, 0, L"The smallest z value must be below the largest z value.", messageSink());
    return E_INVALIDARG;
  }
  // The order is that of the operator's outputs and of the first five entries of s.outputs:
  // stream, sink, residual, stream and cliff error, contour error. The record indexes have a gap
  // because records 17 to 19 are other parameters.
  constexpr int32_t kFeatureOutputs[5] = {15, 16, 20, 21, 22};
  ComPtr<IDataElement> outputs[5];
  for (int32_t i = 0; i < 5; ++i) outputs[i] = WantedOutput(kFeatureOutputs[i]);
  s.diagnostics = PathParam(17);
  const std::wstring parameterFile = PathParam(18);
  auto want = [&](int32_t i) { return outputs[i] ? VARIANT_TRUE : VARIANT_FALSE; };

  ComPtr<ITopoInterpolationOp> op;
  HRESULT hr = TopoOperator(surface.get(), outputs, &op);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> results[7];
  ComPtr<IRasterDataset> result;
  // The output extent, when given, bounds the surface.
  ComPtr<IEnvelope> extent;
  // Without a given extent the pointer stays null and is passed to the operator that way.
  if (s.extentValid && SUCCEEDED(quor::host::CreateByClass(CLSID_Envelope, &extent)) && extent)
    extent->PutCoords(s.extent[0], s.extent[1], s.extent[2], s.extent[3]);
  // Cell size, penalties and tolerances are passed by address out of s, so the parameter file
  // written later holds them as they stand after this call. The inputs go in type order, 1 to 9,
  // and the wanted flags in the order of kFeatureOutputs.
  hr = op->TopoToRaster(inputs[0].get(), inputs[1].get(), inputs[2].get(), inputs[3].get(), inputs[4].get(),
                        inputs[5].get(), inputs[6].get(), inputs[7].get(), inputs[8].get(), &s.cellSize, extent.get(),
                        s.margin, s.minimumZ, s.maximumZ, s.enforcement, contour, s.iterations, &s.roughnessPenalty,
                        &s.profilePenalty, s.discreteErrorFactor, s.verticalStandardError, &s.tolerance1,
                        &s.tolerance2, want(0), want(1), want(2), want(3), want(4), VARIANT_FALSE, VARIANT_FALSE,
                        BString(s.diagnostics.c_str()), results[0].put(), results[1].put(), results[2].put(),
                        results[3].put(), results[4].put(), results[5].put(), results[6].put(), result.put());
  if (FAILED(hr)) return hr;
  hr = ConnectOutRDSToDERDS(result.get(), surface.get());
  // Anything but S_OK ends here, even another success code, so the parameter file is written only
  // after the surface was fully connected.
  if (hr != S_OK || parameterFile.empty()) return hr;

  LONG rows = 0;
  table->get_RowCount(&rows);
  for (LONG r = 0; r < rows; ++r) {
    BString dataset, type, field;
    // GetRow hands out dataset, type, field, whereas the cells of the table are in the order
    // dataset, field, type. TopoFeatureRow follows GetRow.
    topo->GetRow(r, dataset.put(), type.put(), field.put());
    s.rows.push_back({dataset.c_str(), type.c_str(), field.c_str()});
  }
  // Entries 5 and 6 of s.outputs stay empty, matching the two outputs that were not requested, and
  // the file marks them as not made.
  for (int32_t i = 0; i < 5; ++i)
    if (outputs[i]) {
      BString text;
      outputs[i]->get_CatalogPath(text.put());
      s.outputs[static_cast<size_t>(i)] = text.c_str();
    }
  // A parameter file asked for and not written fails the run.
  std::string why, warning;
  // The warning stays empty on this path: its only cause, a minimum not below the maximum, was
  // refused before the operator ran.
  hr = GPZUFunc::WriteTopoParameterFile(s, parameterFile, &why, &warning);
  if (FAILED(hr)) AddError(hr, 0, quor::FromUtf8Lossy(why).c_str(), messageSink());
  return hr;
}

HRESULT GPZUTopoToRaster::ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) {
  // The tolerances do their own null checks and add their own good code.
  if (index == 13 || index == 14) return ValidateTolerance(index, values, messages);
  if (index != 0) return S_FALSE;
  if (!values || !messages) return E_POINTER;
  HRESULT hr = ValidateTopoFeatures(values, messages);
  if (FAILED(hr)) return hr;
  AddGoodErrorCode(messages);
  return S_OK;
}

// Checks and repairs the table row by row: column 0 is the dataset, 1 the field, 2 the type. A bad
// row adds an error and the loop goes on, so one pass reports the problems of all rows.
HRESULT GPZUTopoToRaster::ValidateTopoFeatures(IArray* values, IGPMessages* messages) {
  ComPtr<IGPValue> value;
  UnpackGPValue(values, 0, nullptr, value.put());
  auto table = As<IGPWeightedSumTable>(value.get());
  // Starts as true so that a null value is reported as an empty parameter.
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (value) value->IsEmpty(&empty);
  if (!table || empty != VARIANT_FALSE) return ReportEmptyParameter(0, messages);
  LONG rows = 0;
  table->get_RowCount(&rows);
  bool bad = false;
  for (LONG r = 0; r < rows; ++r) {
    ComPtr<IGPValue> cells[3];
    for (LONG c = 0; c < 3; ++c) table->GetValue(r, c, cells[c].put());
    std::wstring dataset = TextOf(cells[0].get()), field = TextOf(cells[1].get()), type = TextOf(cells[2].get());
    // A row without a type is a contour row.
    if (type.empty()) {
      type = L"Contour";
      table->SetValue(r, 2, quor::host::MakeStringValue(type.c_str()).get());
    }
    auto utf8 = quor::WideToUtf8(dataset);
    ComPtr<IFeatureClass> fc;
    if (!utf8 || FAILED(quor::data::OpenFeatureClass(*utf8, fc.put()))) {
      AddError(E_FAIL, 110, (L"The dataset " + dataset + L" does not exist or cannot be opened.").c_str(), messages);
      bad = true;
      continue;
    }
    const std::vector<std::wstring> choices = NumericFields(dataset);
    std::wstring fixed = field;
    if (Same(type, L"Boundary") || Same(type, L"Stream") || Same(type, L"Lake") || Same(type, L"Cliff") ||
        Same(type, L"Exclusion") || Same(type, L"Coast")) {
      fixed.clear();  // these types take no field
    } else if (Same(type, L"Sink") && (field.empty() || Same(field, L"NONE"))) {
      fixed = L"NONE";
    } else {
      bool known = false;
      for (const auto& c : choices) known = known || Same(c, field.c_str());
      if (!known) {
        if (choices.empty()) {
          AddError(E_FAIL, 0, (L"The dataset " + dataset + L" has no numeric field for the z values.").c_str(),
                   messages);
          bad = true;
          continue;
        }
        // An unknown or missing field falls back to the first numeric one: with the fields ID and
        // ELEV, a row naming HEIGHT gets ID.
        fixed = choices.front();
      }
    }
    // Exact comparison, unlike Same: "none" on a sink row is rewritten as "NONE", but a known
    // field typed in another case stays as typed.
    if (fixed != field) table->SetValue(r, 1, quor::host::MakeStringValue(fixed.c_str()).get());
  }
  // Packed back even when a row was bad, so the repairs of the other rows are kept.
  GPFunctionBase::PackGPValue(value.get(), values, 0);
  return bad ? E_FAIL : S_OK;
}

// Fills in the default while the user has not altered the value, then checks the sign and, for
// tolerance 2, its ratio to tolerance 1.
HRESULT GPZUTopoToRaster::ValidateTolerance(int32_t index, IArray* values, IGPMessages* messages) {
  if (!values || !messages) return E_POINTER;
  ComPtr<IGPValue> value;
  VARIANT_BOOL altered = VARIANT_FALSE;
  if (!UnpackGPValueForUpdate(values, index, value.put(), &altered) || !value) return E_FAIL;
  auto number = As<IGPValueAccess>(value.get());
  if (!number) return ReportBadParameterType(index, value.get(), messages);
  if (altered == VARIANT_FALSE) {
    // The defaults follow the primary data type while the user leaves the
    // tolerance alone.
    ComPtr<IGPValue> type;
    UnpackGPValue(values, 8, nullptr, type.put());
    const bool spot = Same(TextOf(type.get()), L"SPOT");
    // Contour data gets 2.5 and 100, SPOT data 0 and 200. Both pairs pass the ratio check below,
    // as 6 times 2.5 is 15.
    const double fallback = index == 13 ? (spot ? 0.0 : 2.5) : (spot ? 200.0 : 100.0);
    number->SetAsVariant(Variant(fallback));
    GPFunctionBase::PackGPValue(value.get(), values, index);
  }
  bool given = false;
  const double t = Number(value.get(), &given);
  if (given && t < 0) return AddError(E_FAIL, 0, L"A tolerance must be 0 or more.", messages);
  if (index == 14 && given) {
    ComPtr<IGPValue> first;
    UnpackGPValue(values, 13, nullptr, first.put());
    bool firstGiven = false;
    const double t1 = Number(first.get(), &firstGiven);
    if (!firstGiven) return S_OK;
    // Exactly six times is enough: 2.5 goes with 15. A tolerance 1 of 20 needs at least 120, so
    // the contour default of 100 for tolerance 2 is refused with it.
    if (t1 * 6.0 > t)
      return AddError(E_FAIL, 0, L"Tolerance 2 must be at least six times tolerance 1.", messages);
  }
  AddGoodErrorCode(messages);
  return S_OK;
}
