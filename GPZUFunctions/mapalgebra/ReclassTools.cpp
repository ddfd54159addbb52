/*
 * Provides five tools that give raster cells new values: by a remap, by an attribute field, by a
 * table, by a remap file, or by slicing into zones. Each constructor installs a table of parameter
 * records and then tightens some of their domains. Each Execute reads its parameters by index,
 * makes a reclass operator bound to the output, runs one operation and connects the result to the
 * output element. Every exit of an Execute goes through FinishExecute. Record order, the counts in
 * the constructors and the indexes in Execute must therefore change together.
 */
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/mapalgebra/ReclassTools.h"

#include "GPZUFunctions/framework/GPZUMathBase.h"
#include "GPZUFunctions/mapalgebra/MathTools.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/com/text.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/op_interfaces.h"
#include "platform/toolwright/constants.h"
#include "platform/toolwright/function_base.h"

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

using quor::ComPtr;
using quor::host::As;
using quor::host::CreateByClass;
using GPZUFunc::ParamRecord;
using gpzu::module::ModuleText;

namespace {

constexpr CLSID CLSID_GPZUReclassify = gpzu::clsid::GPZUReclassify;
constexpr CLSID CLSID_GPZULookup = gpzu::clsid::GPZULookup;
constexpr CLSID CLSID_GPZUReclassByTable = gpzu::clsid::GPZUReclassByTable;
constexpr CLSID CLSID_GPZUReclassByASCIIFile = gpzu::clsid::GPZUReclassByASCIIFile;
constexpr CLSID CLSID_GPZUSlice = gpzu::clsid::GPZUSlice;

// Data types and domains of the records.
constexpr IID IID_FieldKind = quor::MakeGuid("{A60642F3-A6CC-472C-AAED-1BD5C0248E1F}");
constexpr CLSID CLSID_RasterFieldDomain = quor::MakeGuid("{4B6CA858-5716-4AC3-A2EE-70EE2D29C1BD}");
constexpr CLSID CLSID_TableFieldDomain = quor::MakeGuid("{D7FFAFF1-5990-4828-8263-AA93C1C0BD6A}");
constexpr CLSID CLSID_RemapDomain = quor::MakeGuid("{ACA8516D-30D9-4002-8744-6241350E6F73}");
constexpr IID IID_RemapDomainKind = quor::MakeGuid("{B00DF144-D990-46B8-8CFC-F7B78DA2DFF1}");
constexpr CLSID CLSID_TableType = quor::MakeGuid("{BEB0C568-681A-49B7-A104-99CF284501F4}");
constexpr CLSID CLSID_FileType = quor::MakeGuid("{C486AA07-9027-4D78-88FC-4A7A940BB367}");
constexpr IID IID_FileKind = quor::MakeGuid("{5CEA7586-5550-418A-A6CB-9B8E67133C43}");
constexpr CLSID CLSID_FileDomain = quor::MakeGuid("{3EDC8E3A-FF87-47E1-AF34-09BB4CB22DA9}");
constexpr CLSID CLSID_LongType = quor::MakeGuid("{B680A910-7C41-4F40-A6E7-14B921265D86}");
constexpr IID IID_LongKind = quor::MakeGuid("{EAC01FC1-A5F1-4AAB-83A6-C14A12AA3AD7}");

// The order matters: Slice turns a keyword's place in this list into the operator's method code.
constexpr const wchar_t* kSliceMethods = L"EQUAL_INTERVAL,EQUAL_AREA,NATURAL_BREAKS";

// These defaults are passed to the records by address, so they need to live as long as the record
// tables do.
const Variant kMissingDefault(false);
const Variant kSliceMethodDefault(L"EQUAL_INTERVAL");
const Variant kBaseZoneDefault(int32_t{1});

// Fills a record by position and leaves the slots without an argument null or 0. It stores the
// GUID and default pointers as given, so they must point to objects of static lifetime.
constexpr ParamRecord Record(const wchar_t* name, uint32_t label, int32_t kind, const GUID* type, const GUID* typeKind,
                             const GUID* domain, const GUID* domainKind, uint32_t dependencies, double number,
                             const Variant* def = nullptr) {
  return {name, label, nullptr, 0, kind, VARIANT_TRUE, type, typeKind, domain, domainKind, def,
          nullptr, nullptr, nullptr, dependencies, number, 0};
}

ParamRecord MissingValuesRecord() { return GPZUFunc::BooleanRecord(L"missing_values", 3176, &kMissingDefault); }

// Indexes used by the code: 0 raster, 1 field, 2 remap, 3 output, 4 missing values.
// CheckEmptyParameter relies on 1 and 2 as well.
const ParamRecord kReclassifyRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    Record(L"reclass_field", 3278, 0, &GPZUFunc::CLSID_FieldType, &IID_FieldKind, &CLSID_RasterFieldDomain,
           &uuidof<IGPFieldDomain2>(), 1, 0.0),
    Record(L"remap", 3284, 0, &GPZUFunc::CLSID_RemapType, &GPZUFunc::IID_RemapKind, &CLSID_RemapDomain,
           &IID_RemapDomainKind, 3, 0.0),
    GPZUFunc::OutRasterRecord(0.1002),
    MissingValuesRecord(),
};

// The output is at index 2, and there is no missing-values flag.
const ParamRecord kLookupRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    Record(L"lookup_field", 3168, 0, &GPZUFunc::CLSID_FieldType, &IID_FieldKind, &CLSID_RasterFieldDomain,
           &uuidof<IGPFieldDomain2>(), 1, 0.0),
    GPZUFunc::OutRasterRecord(0.00022),
};

// The three field records sit at 2, 3 and 4 in the order from, to, output value. Execute reads
// them in a loop and hands them to the operator in that order.
const ParamRecord kReclassByTableRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    Record(L"in_remap_table", 3143, 0, &CLSID_TableType, &GPZUFunc::IID_TableViewKind, nullptr, nullptr, 0, 0.0),
    Record(L"from_value_field", 3066, 0, &GPZUFunc::CLSID_FieldType, &IID_FieldKind, &CLSID_TableFieldDomain,
           &uuidof<IGPFieldDomain>(), 2, 0.0),
    Record(L"to_value_field", 3309, 0, &GPZUFunc::CLSID_FieldType, &IID_FieldKind, &CLSID_TableFieldDomain,
           &uuidof<IGPFieldDomain>(), 2, 0.0),
    Record(L"output_value_field", 3260, 0, &GPZUFunc::CLSID_FieldType, &IID_FieldKind, &CLSID_TableFieldDomain,
           &uuidof<IGPFieldDomain>(), 2, 0.0),
    GPZUFunc::OutRasterRecord(0.1),
    MissingValuesRecord(),
};

const ParamRecord kReclassByASCIIFileRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    Record(L"in_remap_file", 3142, 0, &CLSID_FileType, &IID_FileKind, &CLSID_FileDomain, &uuidof<IGPFileDomain>(), 0,
           0.0),
    GPZUFunc::OutRasterRecord(0.1),
    MissingValuesRecord(),
};

// The output comes second here, at index 1, ahead of the zone parameters, unlike in the other four
// tables.
const ParamRecord kSliceRecords[] = {
    GPZUFunc::RasterOrConstantRecord(L"in_raster", 3129),
    GPZUFunc::OutRasterRecord(0.1),
    Record(L"number_zones", 3189, 0, &CLSID_LongType, &IID_LongKind, &GPZUFunc::CLSID_NumericDomain,
           &uuidof<IGPNumericDomain>(), 0, 0.0),
    GPZUFunc::KeywordRecord(L"slice_type", 3293, &kSliceMethodDefault),
    Record(L"base_output_zone", 3032, 1, &CLSID_LongType, &IID_LongKind, nullptr, nullptr, 0, 0.0, &kBaseZoneDefault),
};

// Null on either side is treated as an empty string.
bool SameNoCase(const wchar_t* a, const wchar_t* b) { return String(a ? a : L"").CompareNoCase(b ? b : L"") == 0; }

// The keep-missing flag the operator takes: "DATA" (false) keeps them.
VARIANT_BOOL KeepMissing(GPRasterFuncBase& tool, int32_t index) {
  VARIANT_BOOL toNoData = VARIANT_FALSE;
  // An unreadable flag falls back to false, which the inversion below turns into keeping the
  // missing values. A true flag gives VARIANT_FALSE.
  if (tool.GetBool(index, &toNoData) != S_OK) toNoData = VARIANT_FALSE;
  return toNoData ? VARIANT_FALSE : VARIANT_TRUE;
}

// The reclass operator with the output's name, the run's sink and the
// analysis environment (PrepareExecute may fail the run).
HRESULT MakeReclassOp(GPRasterFuncBase& tool, IDataElement* output, ComPtr<IReclassOp>* op) {
  // The output may be null: GPZUReclassify passes none for its intermediate lookup and then sets
  // the output name itself.
  return GPZUFunc::MakeOperator(tool, CLSID_RasterReclassOp, output, op);
}

// The attribute table of the raster a data element names; null without one.
ComPtr<ITable> RasterTableOf(IGPValue* raster) {
  // Goes by the catalog path and opens the raster anew, so a value that is no data element, or
  // whose path does not open, has no table here.
  auto de = As<IDataElement>(raster);
  if (!de) return nullptr;
  BString path;
  de->get_CatalogPath(path.put());
  auto utf8 = quor::WideToUtf8(path.view());
  ComPtr<IRasterDataset> ds;
  if (!utf8 || utf8->empty() || FAILED(quor::data::OpenRasterDataset(*utf8, false, ds.put()))) return nullptr;
  ComPtr<ITable> table;
  GEOUTIL_GetRasterTableAndWorkspace(ds.get(), table.put(), nullptr);
  return table;
}

// The name of a table's field as the table writes it; empty when absent.
String FieldNameIn(ITable* table, const wchar_t* name) {
  if (!table) return String();
  LONG index = -1;
  // A negative index counts as absent even if the call itself succeeds.
  if (FAILED(table->FindField(BString(name ? name : L""), &index)) || index < 0) return String();
  ComPtr<IFields> fields;
  ComPtr<IField> field;
  BString written;
  if (FAILED(table->get_Fields(fields.put())) || !fields || FAILED(fields->get_Field(index, field.put())) || !field ||
      FAILED(field->get_Name(written.put())))
    return String();
  return String(written);
}

// A raster of the run's own, removed with its side files when it goes.
struct ScratchRaster {
  std::string path;
  ~ScratchRaster() {
    // An empty path means that no scratch file was named, so there is nothing to delete.
    if (path.empty()) return;
    std::error_code ec;
    // The overloads with an error code do not throw, which matters in a destructor; a file that is
    // missing or cannot be removed is ignored.
    std::filesystem::remove(path, ec);
    std::filesystem::remove(path + ".aux.xml", ec);
  }
};

}  // namespace

namespace GPZUFunc {

// Tests just the two ends of the data range, with both bounds of an entry included. Entries 0 to
// 10 and 20 to 30 cover a minimum of 5 and a maximum of 25, although the values between 10 and 20
// have no entry.
RangeCoverage CheckRangeCoverage(std::span<const RemapBounds> entries, double minimum, double maximum) {
  RangeCoverage c;
  for (const RemapBounds& e : entries) {
    if (e.low == e.high) {
      c.minimumCovered = c.minimumCovered || minimum == e.low;
      c.maximumCovered = c.maximumCovered || maximum == e.low;
    } else {
      c.minimumCovered = c.minimumCovered || (e.low <= minimum && minimum <= e.high);
      c.maximumCovered = c.maximumCovered || (e.low <= maximum && maximum <= e.high);
    }
  }
  return c;
}

// The module string serves as the format, so it must contain one floating-point placeholder for
// the value.
std::wstring RangeWarningText(uint32_t stringId, double value) {
  String text;
  text.Format(ModuleText(stringId).c_str(), value);
  return text.str();
}

// Scans the table row by row for the smallest and largest number in the field. The result is empty
// when the table, the field or the cursor is missing, and also when no row holds a usable number.
std::optional<std::pair<double, double>> FieldMinMax(ITable* table, const wchar_t* field) {
  if (!table) return std::nullopt;
  LONG index = -1;
  if (FAILED(table->FindField(BString(field ? field : L""), &index)) || index < 0) return std::nullopt;
  ComPtr<ICursor> cursor;
  if (FAILED(table->Search(nullptr, VARIANT_TRUE, cursor.put())) || !cursor) return std::nullopt;
  std::optional<std::pair<double, double>> range;
  ComPtr<IRow> row;
  while (cursor->NextRow(row.put()) == S_OK && row) {
    Variant v;
    // Texts are skipped even if they look like numbers, as are empty and null values.
    if (FAILED(row->get_Value(index, &v)) || v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_BSTR) continue;
    double d = 0.0;
    // A NaN taken as the first value would stay in the range for good, since every comparison with
    // it is false.
    if (FAILED(v.ToDouble(&d)) || std::isnan(d)) continue;
    // The first number sets both ends. The values 7, 3, 9 give 7 to 7, then 3 to 7, then 3 to 9.
    if (!range)
      range = std::make_pair(d, d);
    else
      range->first = std::min(range->first, d), range->second = std::max(range->second, d);
  }
  return range;
}

}  // namespace GPZUFunc

// ---- Reclassify

GPZUReclassify::GPZUReclassify(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_Reclassify), kGPZUToolGuid, 3, nullptr);
  GPZUFuncBase::SetParamRecords(5, kReclassifyRecords);
  // The lines below index into the records, so they run only if all five were installed.
  if (recordCount() != 5) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_TRUE);
  GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
  SetFieldDomain(&records()[1], VARIANT_TRUE);
}

HRESULT GPZUReclassify::GetCLSID(CLSID* clsid) { return GPZUFunc::CopyClassID(CLSID_GPZUReclassify, clsid); }

HRESULT GPZUReclassify::UpdateDefaultOutputName(int32_t index, IArray* inputs, IArray* values,
                                                const wchar_t* workspace, IGPEnvironmentManager* env) {
  // The default output name is requested with tif as its format.
  return UpdateDefaultOutputName2(index, inputs, values, workspace, env, L"tif");
}

// Checks the field name against the raster it depends on and stores it back in the table's own
// spelling. An empty name becomes VALUE during an update and is reported otherwise.
HRESULT GPZUReclassify::UpdateField(int32_t index, IArray* values, VARIANT_BOOL update, IGPMessages* messages) {
  ComPtr<IGPValue> value;
  if (FAILED(UnpackGPValue(values, index, nullptr, value.put())) || !value) return S_OK;
  if (quor::host::ValueKind(value.get()) != quorGPValueField)
    return ReportBadParameterType(index, value.get(), messages);
  ComPtr<IGPValue> raster;
  // Without its raster the field cannot be checked, so its value is cleared. The missing raster is
  // reported only while messages are being collected.
  if (!GetSingleDependValue(index, values, raster.put())) {
    value->Empty();
    return collecting() ? ReportInvalidDependent(index, index, messages) : S_OK;
  }
  String name = quor::host::ValueText(value.get());
  if (name.IsEmpty()) {
    if (update == VARIANT_FALSE) return ReportEmptyParameter(index, messages);
    name = L"VALUE";
    // The name was filled in by the tool, so the parameter must not count as altered by the user.
    ClearParameterAltered(values, index);
  }
  // A name typed as "landuse" comes back as "LANDUSE" if the table writes it that way.
  String written = FieldNameIn(RasterTableOf(raster.get()).get(), name.c_str());
  if (written.IsEmpty()) {
    // A raster without such a field still has its cell values.
    if (name.CompareNoCase(L"VALUE") != 0) return ReportInvalidParameter(index, messages);
    written = name;
  }
  // Packs a new value instead of editing the old one, so that later steps read the table's
  // spelling.
  auto field = quor::host::MakeValue(records()[index].dataType, written.c_str());
  if (!field) return E_FAIL;
  GPFunctionBase::PackGPValue(field.get(), values, index);
  return S_OK;
}

HRESULT GPZUReclassify::CheckEmptyParameter(int32_t index, IGPValue* value, IGPMessages* messages) {
  if (index == 2 && value && !As<IGPRemapValue>(value)) {
    // The remap is exempt from the type check; a text that is no remap
    // would otherwise pass validation and fail the run without a reason.
    BString text;
    value->GetAsText(text.put());
    const std::wstring message =
        L"Reclassification: '" + std::wstring(text.IsEmpty() ? L"" : text.c_str()) + L"' is not a remap.";
    ReplaceError(2, E_INVALIDARG, 10474, message.c_str(), messages);
    return E_INVALIDARG;
  }
  if (index != 1) return GPZUFuncBase::CheckEmptyParameter(index, value, messages);
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (value) value->IsEmpty(&empty);
  // An empty field is reported only while collecting; otherwise it passes, because Execute
  // replaces it with VALUE.
  if (empty && collecting()) return ReportEmptyParameter(1, messages);
  return 0;
}

// Warns when the lowest or highest input value falls outside the remap. Uncovered values add
// warnings and do not fail the run; an error comes back only when the statistics cannot be had.
HRESULT GPZUReclassify::CheckRange(IUnknown* input, const BString& field, IUnknown* remapObject,
                                   IGPMessages* messages) {
  ComPtr<IRaster> raster;
  GEOUTIL_GetRaster(input, raster.put(), 0);
  auto bands = As<IRasterBandCollection>(raster.get());
  LONG bandCount = 0;
  if (bands) bands->get_Count(&bandCount);
  ComPtr<IRasterStatistics> stats;
  if (bandCount > 0) {
    // The raster takes on the run's settings before its statistics are computed, so the range
    // describes the data as the analysis sees it.
    if (analysisEnvironment()) GEOUTIL_MatchRasterPropsToSettings(raster.get(), analysisEnvironment(), true);
    // Stays in scope during the statistics call, so its message covers that step.
    GEOUTIL_AutoMsg progress(ModuleText(3010).c_str(), cancelTracker(), true);
    HRESULT hr = GEOUTIL_GetRasterStatistics(bands.get(), 0, stats.put(), nullptr, false, true);
    if (FAILED(hr)) return hr;
  }
  auto remap = As<IRemap>(remapObject);
  auto ranges = As<INumberRemap>(remapObject);
  // A remap without numeric ranges has nothing to compare, so it passes without a warning.
  if (!remap || !ranges) return S_OK;

  double minimum = DBL_MAX, maximum = -DBL_MAX;
  ComPtr<ITable> table;
  GEOUTIL_GetRasterTableAndWorkspace(input, table.put(), nullptr);
  // The cell values themselves are the raster's "Value".
  const bool fromStatistics = !table || SameNoCase(field.c_str(), L"VALUE");
  if (fromStatistics) {
    if (!stats) {
      // Two different failures: a raster with bands but no statistics is named by its path, while
      // an input without any band gets the general error.
      if (bandCount > 0) {
        BString path;
        GEOUTIL_GetDatasetFullPath(input, path.put());
        return AddError(E_FAIL, 10423, quor::host::HostMessage(10423, {std::wstring(path.view())}).c_str(), messages);
      }
      return AddError(E_FAIL, 1100, nullptr, messages);
    }
    stats->get_Minimum(&minimum);
    stats->get_Maximum(&maximum);
  } else {
    // A field whose range cannot be had says nothing about the remap.
    auto range = GPZUFunc::FieldMinMax(table.get(), field.c_str());
    if (!range) return S_OK;
    minimum = range->first;
    maximum = range->second;
  }

  LONG count = 0;
  remap->get_Count(&count);
  std::vector<GPZUFunc::RemapBounds> entries;
  for (LONG i = 0; i < count; ++i) {
    GPZUFunc::RemapBounds b;
    LONG to = 0;
    VARIANT_BOOL toNoData = VARIANT_FALSE;
    // An entry that cannot be read as a range is left out, so it covers nothing. The target value
    // and its NoData flag are fetched because the call returns them, but they play no part in
    // coverage.
    if (SUCCEEDED(ranges->QueryRange(i, &b.low, &b.high, &to, &toNoData))) entries.push_back(b);
  }
  // With entries 1 to 5 and 5 to 10 and data from 0 to 8, the minimum 0 is uncovered and gives
  // warning 3402, while the maximum 8 is covered and gives none.
  auto coverage = GPZUFunc::CheckRangeCoverage(entries, minimum, maximum);
  if (messages && !coverage.minimumCovered)
    messages->AddWarning(BString(GPZUFunc::RangeWarningText(3402, minimum).c_str()));
  if (messages && !coverage.maximumCovered)
    messages->AddWarning(BString(GPZUFunc::RangeWarningText(3403, maximum).c_str()));
  return S_OK;
}

// Checks the remap before any raster work, then reclassifies either the cell values or, for
// another field, a temporary raster holding that field's values.
HRESULT GPZUReclassify::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  ComPtr<IUnknown> input;
  hr = GetGeoDataset(0, input.put());
  if (FAILED(hr)) return FinishExecute(hr);
  BString field;
  GetBSTR(1, field.put());
  // The result of reading the field is not tested, because an empty name simply means the cell
  // values.
  if (field.IsEmpty()) field = BString(L"VALUE");
  ComPtr<IUnknown> remap;
  hr = GetRemapValue(remap.put());
  if (FAILED(hr)) return FinishExecute(hr);
  // A remap value that hands out nothing must not pass for a finished run.
  if (!remap)
    return FinishExecute(AddError(E_FAIL, 0, L"Reclassification: the remap value holds no remap.", messages));
  ComPtr<IDataElement> output;
  GetDERasterDataset(3, output.put());
  const VARIANT_BOOL keepMissing = KeepMissing(*this, 4);

  // The remap's own verdict; an invalid remap fails the run.
  auto check = As<IRemap>(remap.get());
  VARIANT_BOOL valid = VARIANT_FALSE;
  BString why;
  // A remap object without the needed interface takes the same failure path as one that declares
  // itself invalid.
  HRESULT checked = check ? check->IsValid(&valid, why.put()) : E_NOINTERFACE;
  if (FAILED(checked) || valid == VARIANT_FALSE) {
    const wchar_t* text = why.IsEmpty() ? L"Reclassification: the remap is not valid." : why.c_str();
    // Returns the check's own failure code if the call failed, or E_INVALIDARG if it worked and
    // answered no.
    return FinishExecute(AddError(FAILED(checked) ? checked : E_INVALIDARG, checked, text, messages));
  }
  // An empty remap would copy the input and pass for a reclassification.
  LONG entries = 0;
  Variant noDataTo;
  check->get_Count(&entries);
  check->get_NoDataValue(&noDataTo);
  // A remap with no entries is still accepted if it says what NoData becomes, since it then
  // changes something.
  if (entries == 0 && noDataTo.vt == VT_EMPTY)
    return FinishExecute(
        AddError(E_INVALIDARG, 0, L"Reclassification: the remap is empty; it must map at least one value.", messages));

  // The coverage warnings matter only when unmapped values turn into NoData. When they are kept, a
  // value outside the remap survives.
  if (keepMissing == VARIANT_FALSE) {
    hr = CheckRange(input.get(), field, remap.get(), messages);
    if (FAILED(hr)) return FinishExecute(hr);
  }

  ComPtr<IReclassOp> op;
  hr = MakeReclassOp(*this, output.get(), &op);
  if (FAILED(hr)) return FinishExecute(hr);
  GPZUFunc::SetOperatorThreadCount(*this, op.get());

  // The input as seen through the reclass field: its cell values, or the
  // field's values by the attribute table.
  ComPtr<IGeoDataset> source = As<IGeoDataset>(input.get());
  ScratchRaster scratch;
  if (!field.IsEmpty() && !SameNoCase(field.c_str(), L"VALUE")) {
    ComPtr<IReclassOp> lookup;
    // The lookup gets an operator of its own, without the output element, so the intermediate
    // raster does not take the name of the final output.
    hr = MakeReclassOp(*this, nullptr, &lookup);
    if (FAILED(hr)) return FinishExecute(hr);
    GPZUFunc::SetOperatorThreadCount(*this, lookup.get());
    // Once the path is set, the scratch object deletes the file on every way out, including the
    // error returns below.
    hr = quor::data::MakeTempName("", "reclass_field_", ".tif", &scratch.path);
    if (SUCCEEDED(hr))
      hr = As<IRasterOpBase>(lookup.get())->put_OutputName(0, BString(quor::FromUtf8Lossy(scratch.path).c_str()));
    if (FAILED(hr)) return FinishExecute(hr);
    ComPtr<IGeoDataset> through;
    hr = lookup->Lookup(source.get(), field, through.put());
    if (FAILED(hr)) return FinishExecute(hr);
    // From here on the remap is applied to the field's values instead of the cell values.
    source = through;
  }

  ComPtr<IGeoDataset> result;
  hr = op->Reclassify(source.get(), remap.get(), keepMissing, result.put());
  // Releases the looked-up raster before the scratch object is destroyed. Locals are destroyed in
  // reverse order, so source would otherwise outlive scratch and still hold the file while it is
  // being deleted.
  source = nullptr;
  if (FAILED(hr)) return FinishExecute(hr);
  return FinishExecute(ConnectOutRDSToDERDS(As<IRasterDataset>(result.get()).get(), output.get()));
}

// ---- Lookup

GPZULookup::GPZULookup(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_Lookup), kGPZUToolGuid, 3, nullptr);
  GPZUFuncBase::SetParamRecords(3, kLookupRecords);
  if (recordCount() != 3) return;
  SetRasterDomain(&records()[0], VARIANT_TRUE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
  SetFieldDomain(&records()[1], VARIANT_TRUE);
}

HRESULT GPZULookup::GetCLSID(CLSID* clsid) { return GPZUFunc::CopyClassID(CLSID_GPZULookup, clsid); }

// Writes the chosen field's values as the output raster. The field is required here: a failed read
// ends the run, with no fallback to VALUE as in GPZUReclassify.
HRESULT GPZULookup::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  ComPtr<IUnknown> input;
  hr = GetGeoDataset(0, input.put());
  if (FAILED(hr)) return FinishExecute(hr);
  BString field;
  hr = GetBSTR(1, field.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IDataElement> output;
  GetDERasterDataset(2, output.put());

  ComPtr<IReclassOp> op;
  hr = MakeReclassOp(*this, output.get(), &op);
  if (FAILED(hr)) return FinishExecute(hr);
  GPZUFunc::SetOperatorThreadCount(*this, op.get());
  ComPtr<IGeoDataset> result;
  hr = op->Lookup(As<IGeoDataset>(input.get()).get(), field, result.put());
  if (FAILED(hr)) return FinishExecute(hr);
  // Detach gives up this method's reference to the result, so result is empty afterwards and must
  // not be used again.
  HRESULT connected = ConnectOutRasterToDERasterDataset(result.Detach(), output.get());
  // A failure to connect wins; otherwise the code of the lookup itself is returned.
  return FinishExecute(connected < 0 ? connected : hr);
}

// ---- ReclassByTable

GPZUReclassByTable::GPZUReclassByTable(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_ReclassByTable), kGPZUToolGuid, 3, nullptr);
  GPZUFuncBase::SetParamRecords(7, kReclassByTableRecords);
  if (recordCount() != 7) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
  // The from, to and output value fields are each limited to numeric fields.
  for (int32_t i : {2, 3, 4}) SetNumericFieldDomain(&records()[i]);
}

HRESULT GPZUReclassByTable::GetCLSID(CLSID* clsid) { return GPZUFunc::CopyClassID(CLSID_GPZUReclassByTable, clsid); }

// Opens the remap table by its path and passes it to the operator together with the three field
// names. Problems with the table are reported here, with the path in the text, before an operator
// is made.
HRESULT GPZUReclassByTable::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                    IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  ComPtr<IUnknown> input;
  hr = GetGeoDataset(0, input.put());
  if (FAILED(hr)) return FinishExecute(hr);

  // The remap table; one that cannot be had or opened fails the run.
  ComPtr<IUnknown> tableValue;
  if (GetParamValueUnknown(1, tableValue.put()) != S_OK || !tableValue)
    return FinishExecute(AddError(E_FAIL, 0, L"Input remap table: no table is given.", messages));
  BString tablePath;
  if (auto de = As<IDataElement>(tableValue.get())) de->get_CatalogPath(tablePath.put());
  ComPtr<ITable> table;
  auto utf8 = quor::WideToUtf8(tablePath.view());
  // A missing or unconvertible path gives E_INVALIDARG without an attempt to open anything.
  hr = utf8 && !utf8->empty() ? quor::data::OpenTable(*utf8, table.put()) : E_INVALIDARG;
  if (FAILED(hr) || !table) {
    std::wstring why = quor::FromUtf8Lossy(quor::data::LastErrorMessage());
    std::wstring text = L"Cannot read the remap table " + std::wstring(tablePath.view()) + L".";
    if (!why.empty()) text += L" " + why;
    // An open that answers success but yields no table is still a failure, so E_FAIL stands in for
    // its success code.
    return FinishExecute(AddError(FAILED(hr) ? hr : E_FAIL, 0, text.c_str(), messages));
  }

  BString names[3];
  for (int32_t i = 0; i < 3; ++i) {
    hr = GetBSTR(2 + i, names[i].put());
    if (FAILED(hr)) return FinishExecute(hr);
    // Handed on as the table writes them.
    String written = FieldNameIn(table.get(), names[i].c_str());
    // A name that the table lacks is handed on as typed, which leaves the decision about it to the
    // operator.
    if (!written.IsEmpty()) names[i] = BString(written);
  }
  ComPtr<IDataElement> output;
  GetDERasterDataset(5, output.put());
  const VARIANT_BOOL keepMissing = KeepMissing(*this, 6);

  ComPtr<IReclassOp> op;
  hr = MakeReclassOp(*this, output.get(), &op);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IGeoDataset> result;
  hr = op->ReclassByTable(As<IGeoDataset>(input.get()).get(), table.get(), names[0], names[1], names[2], keepMissing,
                          result.put());
  if (FAILED(hr)) return FinishExecute(hr);
  return FinishExecute(ConnectOutRDSToDERDS(As<IRasterDataset>(result.get()).get(), output.get()));
}

// ---- ReclassByASCIIFile

GPZUReclassByASCIIFile::GPZUReclassByASCIIFile(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_ReclassByASCIIFile), kGPZUToolGuid, 3, nullptr);
  GPZUFuncBase::SetParamRecords(4, kReclassByASCIIFileRecords);
  if (recordCount() != 4) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
  // The extensions are added only if the record's domain really is a file domain; the record at
  // index 1 is the remap file.
  if (auto files = As<IGPFileDomain>(records()[1].domain))
    for (const wchar_t* ext : {L"RMP", L"TXT", L"ASC"}) files->AddType(BString(ext));
}

HRESULT GPZUReclassByASCIIFile::GetCLSID(CLSID* clsid) {
  return GPZUFunc::CopyClassID(CLSID_GPZUReclassByASCIIFile, clsid);
}

// The remap file is not opened here: its path goes straight to the operator, whose failure code
// ends the run.
HRESULT GPZUReclassByASCIIFile::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env,
                                        IGPMessages* messages) {
  HRESULT hr = StartExecute(values, tracker, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  ComPtr<IUnknown> input;
  hr = GetGeoDataset(0, input.put());
  if (FAILED(hr)) return FinishExecute(hr);
  BString path;
  GetBSTR(1, path.put());
  ComPtr<IDataElement> output;
  GetDERasterDataset(2, output.put());
  const VARIANT_BOOL keepMissing = KeepMissing(*this, 3);

  ComPtr<IReclassOp> op;
  hr = MakeReclassOp(*this, output.get(), &op);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IGeoDataset> result;
  hr = op->ReclassByASCIIFile(As<IGeoDataset>(input.get()).get(), path, keepMissing, result.put());
  if (FAILED(hr)) return FinishExecute(hr);
  return FinishExecute(ConnectOutRDSToDERDS(As<IRasterDataset>(result.get()).get(), output.get()));
}

// ---- Slice

GPZUSlice::GPZUSlice(IUnknown* outer) : GPZUFuncBase(outer) {
  Create(BString(GPZUFuncCons::c_Slice), kGPZUToolGuid, 3, nullptr);
  GPZUFuncBase::SetParamRecords(5, kSliceRecords);
  if (recordCount() != 5) return;
  SetRasterDomain(&records()[0], VARIANT_FALSE, VARIANT_FALSE);
  GPZUFunc::AdmitRasterOrConstant(&records()[0], false);
  // At least one zone: the bound is a lower one, not admitted itself.
  SetNumericDomain(&records()[2], VARIANT_FALSE, 0.0, VARIANT_FALSE);
}

HRESULT GPZUSlice::GetCLSID(CLSID* clsid) { return GPZUFunc::CopyClassID(CLSID_GPZUSlice, clsid); }

// Does its own start-up instead of calling StartExecute like the other tools. Validation has to
// succeed before the parameters are read by index, and the helper is checked first because the
// keyword lookup needs it.
HRESULT GPZUSlice::Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) {
  if (!values) return FinishExecute(E_POINTER);
  if (!helper()) return FinishExecute(E_FAIL);
  HRESULT hr = DialogStartup(tracker, messages);
  if (FAILED(hr)) return FinishExecute(hr);
  hr = ValidateFromExecute(values, env, messages);
  if (FAILED(hr)) return FinishExecute(hr);

  ComPtr<IUnknown> input;
  hr = GetGeoDataset(0, input.put());
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IDataElement> output;
  GetDERasterDataset(1, output.put());
  int32_t zones = 0;
  GetLong(2, &zones);
  BString keyword;
  GetBSTR(3, keyword.put());
  // The operator's method codes follow the keyword list from 0.
  int32_t position = 0;
  helper()->KeywordPosition(BString(kSliceMethods), keyword, &position);
  // Positions count from 1, and 0 means not found. EQUAL_AREA is at position 2 and gives method 1;
  // an unknown or empty keyword gives 0, the same as EQUAL_INTERVAL.
  const int32_t method = position > 0 ? position - 1 : 0;
  // The base zone is passed on as a variant without conversion; its record supplies 1 as the
  // default.
  Variant baseZone;
  GetVariant(4, &baseZone);

  ComPtr<IReclassOp> op;
  hr = MakeReclassOp(*this, output.get(), &op);
  if (FAILED(hr)) return FinishExecute(hr);
  ComPtr<IGeoDataset> result;
  hr = op->Slice(As<IGeoDataset>(input.get()).get(), method, zones, &baseZone, result.put());
  if (FAILED(hr)) return FinishExecute(hr);
  // As in GPZULookup, the result's reference is handed over, so nothing may use result after this
  // call.
  return FinishExecute(ConnectOutRasterToDERasterDataset(result.Detach(), output.get()));
}
