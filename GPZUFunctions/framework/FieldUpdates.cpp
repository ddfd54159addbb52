// Updates of Validate that read the fields or datasets of another
// parameter: the allocation tools' source field, the reclass-by-table
// fields, the sample tool's unique ID and multidimensional check, and the
// slope and aspect sources of the points solar tool.
#include "GPZUFunctions/framework/FieldAccess.h"
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/framework/Keywords.h"
#include "GPZUFunctions/framework/RasterAccess.h"
#include "GPZUFunctions/framework/UpdateRules.h"

#include "platform/com/text.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/function_base.h"

#include <string>
#include <vector>

using quor::ComPtr;
using quor::host::As;
using GPZUFunc::FieldRow;
using GPZUFunc::FieldsOf;
using GPZUFunc::FieldsOfTable;
using GPZUFunc::RasterTable;

namespace {

// A field parameter's value: a field object, or a value of the field type
// that holds the name alone.
bool IsFieldValue(IGPValue* v) { return As<IField>(v) || quor::host::ValueKind(v) == quorGPValueField; }

// A field object gives its own name; a value that only holds text gives that text.
std::wstring FieldNameOf(IGPValue* v) {
  if (auto f = As<IField>(v)) {
    BString name;
    f->get_Name(name.put());
    return std::wstring(name.view());
  }
  return std::wstring(quor::host::ValueText(v).c_str());
}

// Gives the value the field's name and, where it keeps one, its type.
HRESULT SetFieldValue(IGPValue* v, const std::wstring& name, int32_t type) {
  // A negative type means that only the name changes and the stored type stays. A value without
  // the edit interface takes the name as text, and the type is dropped.
  if (auto e = As<IFieldEdit>(v)) {
    HRESULT hr = e->put_Name(BString(name.c_str()));
    if (SUCCEEDED(hr) && type >= 0) hr = e->put_Type(type);
    return hr;
  }
  return v->SetAsText(BString(name.c_str()));
}

ComPtr<IGPParameter> ParamAt(IArray* values, int32_t i) {
  ComPtr<IUnknown> e;
  if (!values || FAILED(values->get_Element(i, e.put())) || !e) return nullptr;
  return As<IGPParameter>(e.get());
}

// Reads the same element as ParamAt but asks for the editing interface, which is needed to enable
// a parameter or give it a domain.
ComPtr<IGPParameterEdit> EditAt(IArray* values, int32_t i) {
  ComPtr<IUnknown> e;
  if (!values || FAILED(values->get_Element(i, e.put())) || !e) return nullptr;
  return As<IGPParameterEdit>(e.get());
}

// The n-th dependency of a mask (from 0); -1 when there are fewer.
int32_t NthDependIndex(uint32_t mask, int32_t n) {
  // The count drops only on set bits, because && skips n-- for clear ones. For mask 0b10110, n =
  // 0, 1 and 2 give bits 1, 2 and 4, and n = 3 gives -1. Dependencies are therefore numbered by
  // ascending parameter index.
  for (int32_t b = 0; b < 32; ++b)
    if ((mask >> b) & 1u && n-- == 0) return b;
  return -1;
}

bool SameNoCase(const std::wstring& a, const wchar_t* b) { return String(a.c_str()).CompareNoCase(b) == 0; }

bool HasField(const std::vector<FieldRow>& fields, const wchar_t* name) {
  for (const auto& f : fields)
    if (SameNoCase(f.name, name)) return true;
  return false;
}

// What a multidimensional raster answers, in the order asked.
constexpr IID kMultidimensionalIids[] = {
    quor::MakeGuid("{65635D68-FFC6-4875-8046-8F1453E3910A}"),
    quor::MakeGuid("{73B65B1D-3314-444D-A1E1-64BAE578DF7A}"),
    quor::MakeGuid("{2F5A8A80-0CA9-4089-9A6A-A0066E23EBFA}"),
    quor::MakeGuid("{3F5EBFC5-3E28-4EFC-8838-F740B6074FB2}"),
};

bool IsMultidimensional(IGPValue* v) {
  ComPtr<IUnknown> raster;
  // A value that does not open as a raster counts as not multidimensional.
  if (FAILED(GPZUFunc::RasterOfDataElement(v, raster.put())) || !raster) return false;
  // One answered interface is enough.
  for (const IID& iid : kMultidimensionalIids) {
    ComPtr<IUnknown> face;
    if (SUCCEEDED(raster->QueryInterface(iid, face.put_void())) && face) return true;
  }
  return false;
}

}  // namespace

// Chooses the field in two passes over the table: first the field with the expected name, then the
// first one the domain admits. When neither pass finds one, the parameter keeps its value; when
// there is no table to read, the value is emptied.
void GPZUFuncBase::UpdateReclassTableFields(int32_t index, IArray* values, GPZUFunc::ParamRecord* record) {
  ComPtr<IGPValue> v;
  VARIANT_BOOL altered = VARIANT_FALSE;
  if (!record || !UnpackGPValueForUpdate(values, index, v.put(), &altered) || altered != VARIANT_FALSE ||
      GPZUFunc::IsEmptyValue(v.get()))
    return;
  ComPtr<IGPValue> table;
  if (!GetSingleDependValue(index, values, table.put()) || !table) {
    v->Empty();
    return;
  }
  const wchar_t* wanted = record->labelId == 3066 ? L"FROM" : record->labelId == 3309 ? L"TO" : L"OUT";
  ComPtr<IGPDataType> type;
  // The parameter's own data type is needed to build candidate values that the domain can judge.
  if (auto e = [&] {
        ComPtr<IUnknown> p;
        values->get_Element(index, p.put());
        return As<IGPParameter>(p.get());
      }())
    e->get_DataType(type.put());
  if (!type) return;
  auto fields = FieldsOf(table.get());
  ComPtr<IGPValue> chosen;
  for (const auto& f : fields)
    if (SameNoCase(f.name, wanted)) {
      // Uses the table's spelling, so a field called From is stored as From and not as FROM.
      chosen = quor::host::MakeValue(type.get(), f.name.c_str());
      break;
    }
  // Else the first field the parameter's domain admits.
  for (size_t i = 0; !chosen && i < fields.size(); ++i) {
    auto candidate = quor::host::MakeValue(type.get(), fields[i].name.c_str());
    if (!candidate) continue;
    ComPtr<IGPMessage> why;
    // Without a domain, the first field that can be turned into a value is taken.
    if (!record->domain || record->domain->MemberOf(candidate.get(), why.put()) == S_OK) chosen = candidate;
  }
  if (chosen) GPFunctionBase::PackGPValue(chosen.get(), values, index);
}

// Fills in a default ID field from the dataset the parameter depends on: VALUE for a raster, else
// the first object id field. A dataset without such a field leaves the parameter as it was.
void GPZUFuncBase::UpdateUniqueIdField(int32_t index, IArray* values) {
  ComPtr<IUnknown> element;
  if (!values || FAILED(values->get_Element(index, element.put()))) return;
  auto p = As<IGPParameter>(element.get());
  if (!p) return;
  ComPtr<IGPValue> v;
  VARIANT_BOOL altered = VARIANT_FALSE;
  if (!UnpackGPValueForUpdate(values, index, v.put(), &altered)) return;
  if (!GPZUFunc::IsEmptyValue(v.get()) && altered != VARIANT_FALSE) return;  // the user's field stands
  // Reached for a value that is empty or was not altered, so one the user has blanked counts as
  // unset again and may receive the default.
  ClearParameterAltered(values, index);
  ComPtr<IGPValue> d;
  if (!GetSingleDependValue(index, values, d.put()) || !d) return;
  ComPtr<IGPDataType> type;
  p->get_DataType(type.put());
  if (!type) return;
  // A raster's unique ID is its VALUE field, whether its table has one or
  // the field stands for the cell values.
  ComPtr<IUnknown> raster;
  if (SUCCEEDED(GPZUFunc::RasterOfDataElement(d.get(), raster.put())) && raster) {
    if (auto f = quor::host::MakeValue(type.get(), L"VALUE")) GPFunctionBase::PackGPValue(f.get(), values, index);
    return;
  }
  for (const auto& f : FieldsOf(d.get())) {
    // 6 is the object id type, the same number that UpdateFieldDomains admits for feature and
    // table sources.
    if (f.type != 6) continue;
    if (auto value = quor::host::MakeValue(type.get(), f.name.c_str()))
      GPFunctionBase::PackGPValue(value.get(), values, index);
    return;
  }
}

void GPZUFuncBase::CheckMultidimensionalInputs(int32_t index, IArray* values, GPZUFunc::ParamRecord*,
                                               IGPMessages* messages) {
  ComPtr<IGPValue> v;
  if (!UnpackGPValueForUpdate(values, index, v.put())) return;
  const bool asked = v && quor::host::ValueKind(v.get()) == quorGPValueBoolean &&
                     quor::host::ValueVariant(v.get()).AsBool(false);
  ComPtr<IGPValue> rasters;
  GetSingleDependValue(index, values, rasters.put());
  auto list = As<IGPMultiValue>(rasters.get());
  int32_t n = 0, m = 0;
  // Without a list of rasters n stays 0, m equals n, and nothing is reported.
  if (list) list->get_Count(&n);
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IGPValue> e;
    // An entry that cannot be fetched is not counted in m but is part of n, so it fails the check.
    // Three inputs of which two are multidimensional give m = 2 and n = 3, and the option is
    // reported.
    if (SUCCEEDED(list->get_Value(i, e.put())) && e && IsMultidimensional(e.get())) ++m;
  }
  // The option holds only when every input raster is multidimensional.
  if (asked && m != n) ReportInvalidParameter(index, messages);
}

// Rebuilds the keyword list from the fields of the points: FROM_POINTS_TABLE is offered only when
// both SLOPE and ASPECT are present.
void GPZUFuncBase::UpdateSurfaceKeywords(int32_t index, IArray* values) {
  ComPtr<IGPValue> points;
  if (!GetSingleDependValue(index, values, points.put()) || !points) return;
  // Only points whose fields can be read are looked at.
  auto fields = FieldsOf(points.get());
  if (fields.empty()) return;
  const bool fromTable = HasField(fields, L"SLOPE") && HasField(fields, L"ASPECT");
  ComPtr<IUnknown> element;
  if (!values || FAILED(values->get_Element(index, element.put()))) return;
  auto p = As<IGPParameterEdit>(element.get());
  if (!p || !As<IGPParameter>(element.get()) || index < 0 || index >= recordCount_) return;
  IGPDomain* domain = records_[index].domain;
  auto coded = As<IGPCodedValueDomain>(domain);
  if (!coded) return;
  // This is the record's own domain, which lasts from one update to the next, so the words of the
  // last run must go before new ones are added. The checks that can return early come before this
  // step and leave the old list whole.
  coded->Empty();
  String rest(fromTable ? L"FROM_DEM,FLAT_SURFACE,FROM_POINTS_TABLE" : L"FROM_DEM,FLAT_SURFACE");
  String word;
  while (PopKeyword(rest, word)) coded->AddStringCode(BString(word), BString(word));
  p->put_Domain(domain);
}

// Brings the source field of an allocation tool in line with its other inputs. The order matters:
// given characteristics switch the field off, then the domain is adjusted to the source and value
// raster, and only then is the field looked up or replaced. Dependency 0 is the source, 1 the
// value raster and 2 to 6 the characteristics, counted by ascending parameter index.
HRESULT GPZUFuncBase::UpdateFieldDomains(int32_t index, IArray* values, VARIANT_BOOL update, IGPMessages* messages) {
  if (index < 0 || index >= recordCount_ || !values) return S_OK;
  const GPZUFunc::ParamRecord& R = records_[index];
  ComPtr<IGPValue> v;
  if (FAILED(UnpackGPValue(values, index, nullptr, v.put())) || !v) return S_OK;
  const bool altered = IsAltered(values, index);
  if (!IsFieldValue(v.get())) return R.type == 0 ? ReportBadParameterType(index, v.get(), messages) : S_OK;

  const int32_t source = NthDependIndex(R.dependencies, 0);
  const int32_t valueRaster = NthDependIndex(R.dependencies, 1);
  auto p = EditAt(values, index);
  auto q = valueRaster >= 0 ? EditAt(values, valueRaster) : nullptr;
  // The field and the value raster are switched together.
  auto enable = [&](VARIANT_BOOL on) {
    if (p) p->put_Enabled(on);
    if (q) q->put_Enabled(on);
  };
  // Given source characteristics name the zones: no source field then.
  for (int32_t n = 2; n <= 6; ++n) {
    int32_t c = NthDependIndex(R.dependencies, n);
    // Dependencies are numbered without gaps, so after the first missing one there are no more.
    if (c < 0) break;
    ComPtr<IGPValue> cv;
    if (SUCCEEDED(UnpackGPValue(values, c, nullptr, cv.put())) && !GPZUFunc::IsEmptyValue(cv.get())) {
      v->Empty();
      enable(VARIANT_FALSE);
      return S_OK;
    }
  }
  // Undoes the disabling of an earlier pass, in which a characteristic may have been given that is
  // now empty. It has to come before the returns below.
  enable(VARIANT_TRUE);
  if (source < 0 || valueRaster < 0) return S_OK;

  ComPtr<IGPValue> s;
  UnpackGPValue(values, source, nullptr, s.put());
  if (GPZUFunc::IsEmptyValue(s.get())) {
    v->Empty();
    // The field is emptied in either case; the message is added only while messages are being
    // collected.
    return collecting() ? ReportInvalidDependent(index, source, messages) : S_OK;
  }
  ComPtr<IUnknown> raster;
  const bool rasterSource = SUCCEEDED(GPZUFunc::RasterOfDataElement(s.get(), raster.put())) && raster;
  // The field list follows the inputs: floating-point fields only over an
  // integer value raster, object ids only over feature or table sources.
  ComPtr<IGPDomain> domain;
  if (auto pp = ParamAt(values, index)) pp->get_Domain(domain.put());
  // Inside this block source is the domain interface and hides the parameter index of the same
  // name; further down the index is meant again.
  if (auto source = As<IGPFieldDomain2>(domain.get())) {
    // Starts as false, so the floating-point types 2 and 3 are removed unless the value raster is
    // reported as integer.
    VARIANT_BOOL integer = VARIANT_FALSE;
    CombinedInputsInteger(values, valueRaster, &integer);
    source->putref_Source(s.get());
    for (int32_t t : {2, 3}) integer != VARIANT_FALSE ? source->AddType(t) : source->RemoveType(t);
    rasterSource ? source->RemoveType(6) : source->AddType(6);
    if (p) p->put_Domain(domain.get());
  }

  std::wstring name = GPZUFunc::IsEmptyValue(v.get()) ? std::wstring() : FieldNameOf(v.get());
  if (name.empty()) {
    // Only a pure check of a type 0 parameter reports the missing name. Otherwise Value is looked
    // for as the default field.
    if (update == VARIANT_FALSE && R.type == 0) return ReportEmptyParameter(index, messages);
    name = L"Value";
  }

  // A raster without an attribute table leaves rat null, which FieldsOfTable turns into an empty
  // list.
  ComPtr<ITable> rat = rasterSource ? RasterTable(raster.get()) : nullptr;
  const std::vector<FieldRow> fields = rasterSource ? FieldsOfTable(rat.get()) : FieldsOf(s.get());
  for (const auto& f : fields)
    if (SameNoCase(f.name, name.c_str())) return SetFieldValue(v.get(), f.name, f.type);

  // The named field is not in the source, so what follows is this method's choice and no longer
  // the user's.
  if (altered) ClearParameterAltered(values, index);
  if (rasterSource) {
    LONG rows = 99;
    if (rat) rat->RowCount(nullptr, &rows);
    if (!rat || rows == 0 || rows == 99) {
      // With no table to consult the name is kept and the type is the integer one. When there is a
      // table, the name becomes Value and the source raster decides between the two types.
      VARIANT_BOOL integer = VARIANT_TRUE;
      if (rat) {
        name = L"Value";
        CombinedInputsInteger(values, source, &integer);
      }
      SetFieldValue(v.get(), name, GPZUFunc::SyntheticFieldType(integer != VARIANT_FALSE));
      return S_OK;
    }
  }
  if (!domain) return S_OK;
  ComPtr<IGPDataType> type;
  v->get_DataType(type.put());
  // One entry for each field, in the same order, because the index that comes back is used on
  // fields. Admission is judged by the domain as adjusted above, so that adjustment has to come
  // first.
  std::vector<GPZUFunc::FieldChoice> choices;
  for (const auto& f : fields) {
    auto candidate = type ? quor::host::MakeValue(type.get(), f.name.c_str()) : nullptr;
    ComPtr<IGPMessage> why;
    // A field for which no value could be made counts as not admitted.
    choices.push_back({f.name, f.type, candidate && domain->MemberOf(candidate.get(), why.put()) == S_OK});
  }
  auto outcome = GPZUFunc::ChooseSourceField(choices, rasterSource);
  switch (outcome.kind) {
    case GPZUFunc::SourceFieldOutcome::Take:
      SetFieldValue(v.get(), fields[static_cast<size_t>(outcome.index)].name,
                    fields[static_cast<size_t>(outcome.index)].type);
      break;
    // The type of -1 leaves the stored field type untouched.
    case GPZUFunc::SourceFieldOutcome::RenameOnly: SetFieldValue(v.get(), name, -1); break;
    case GPZUFunc::SourceFieldOutcome::Clear: v->Empty(); break;
  }
  return S_OK;
}

// Checks a named field against its source without choosing a replacement: a match is stored again
// in the source's spelling, an empty source empties the field, and a name that is not found adds
// error 10396 while the value stays.
void GPZUFuncBase::UpdateSourceFieldValue(int32_t index, IArray* values, IGPMessages* messages) {
  if (index < 0 || index >= recordCount_) return;
  const GPZUFunc::ParamRecord& R = records_[index];
  ComPtr<IGPValue> v;
  if (FAILED(UnpackGPValue(values, index, nullptr, v.put())) || !v || !IsFieldValue(v.get())) return;
  const std::wstring name = FieldNameOf(v.get());
  if (name.empty()) return;
  const int32_t d = NthDependIndex(R.dependencies, 0);
  ComPtr<IGPValue> source;
  if (d >= 0) UnpackGPValue(values, d, nullptr, source.put());
  if (GPZUFunc::IsEmptyValue(source.get())) {
    v->Empty();
    if (collecting()) ReportInvalidDependent(index, index, messages);
    return;
  }
  ComPtr<IUnknown> raster;
  const bool rasterSource = SUCCEEDED(GPZUFunc::RasterOfDataElement(source.get(), raster.put())) && raster;
  ComPtr<ITable> rat = rasterSource ? RasterTable(raster.get()) : nullptr;
  const std::vector<FieldRow> fields = rasterSource ? FieldsOfTable(rat.get()) : FieldsOf(source.get());
  for (const auto& f : fields) {
    // Case is ignored, so a typed zone_id matches ZONE_ID and is stored as ZONE_ID.
    if (!SameNoCase(f.name, name.c_str())) continue;
    // The source's own spelling of the field.
    if (auto found = quor::host::MakeValue(quor::host::MakeDataType(GPZUFunc::CLSID_FieldType).get(), f.name.c_str()))
      GPFunctionBase::PackGPValue(found.get(), values, index);
    return;
  }
  const GPZUFunc::ParamRecord* S = d < recordCount_ ? &records_[d] : nullptr;
  // The label text is preferred, then the parameter's name, then an empty string, so a null
  // pointer never reaches the wstring. The same order gives the label of the field itself.
  const std::wstring sourceLabel = S && S->labelText && *S->labelText ? S->labelText : S && S->name ? S->name : L"";
  const std::wstring label = R.labelText && *R.labelText ? R.labelText : R.name ? R.name : L"";
  // The text is the field parameter's label, a colon, and the host's message with the field name
  // and the source's label filled in.
  AddError(E_FAIL, 10396, (label + L": " + quor::host::HostMessage(10396, {name, sourceLabel})).c_str(), messages);
}
