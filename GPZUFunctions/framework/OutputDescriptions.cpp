// Before a run: the fields of an output table, and whether an output raster
// will hold integers, from the inputs' cell types and the parameters its
// description lists.
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/framework/RasterAccess.h"
#include "GPZUFunctions/framework/UpdateRules.h"

#include "platform/com/path_text.h"
#include "platform/host/data/pixel_type.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/table_description.h"
#include "platform/toolwright/function_base.h"
#include "platform/com/text.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using quor::ComPtr;
using quor::host::As;

namespace {

// A value that is not a string gives empty text, so the keyword comparisons below fail to match
// instead of reading a number's text.
String KeywordText(IGPValue* v) {
  if (quor::host::ValueKind(v) != quorGPValueString) return String();
  return quor::host::ValueText(v);
}

// Null when there is no table or it yields no collection, so callers test the result before adding
// to it.
ComPtr<IFields> FieldsOf(IDETable* table) {
  ComPtr<IFields> fields;
  if (table) table->get_Fields(fields.put());
  return fields;
}

// Adds a field unless the collection has one of that name.
void AddField(IFields* fields, IField* field) {
  auto edit = As<IFieldsEdit>(fields);
  BString name;
  LONG at = -1;
  // The comma runs FindField once the name has been read, and its result lands in at. The first
  // field of a name wins: a later one is dropped, whatever its type.
  if (!edit || !field || FAILED(field->get_Name(name.put())) || (fields->FindField(name, &at), at >= 0)) return;
  edit->AddField(field);
}

// A name that is empty or does not convert to UTF-8 adds nothing, and the caller is not told.
void AddNewField(IFields* fields, const std::wstring& name, int32_t type) {
  auto utf8 = quor::WideToUtf8(name);
  ComPtr<IField> f;
  if (utf8 && !utf8->empty() && SUCCEEDED(quor::data::CreateField(*utf8, type, f.put())) && f) AddField(fields, f.get());
}

// The value and count fields every output table starts with.
void AddVCFields(IDETable* table) {
  auto fields = FieldsOf(table);
  if (!fields) return;
  AddNewField(fields.get(), L"Value", 1);
  AddNewField(fields.get(), L"Count", 1);
  table->putref_Fields(fields.get());
}

// The names of a raster input's band elements: the file of a one-band
// dataset, else each band's own name.
std::vector<std::wstring> BandElementNames(IGPValue* v) {
  // An input that cannot be opened or has no path gives an empty list, so it adds no field and the
  // other inputs still count.
  std::vector<std::wstring> out;
  auto de = As<IDataElement>(v);
  BString path;
  if (!de || FAILED(de->get_CatalogPath(path.put())) || path.Length() == 0) return out;
  auto utf8 = quor::WideToUtf8(path.view());
  ComPtr<IRasterDataset> rds;
  if (!utf8 || FAILED(quor::data::OpenRasterDataset(*utf8, false, rds.put())) || !rds) return out;
  ComPtr<IRaster> raster;
  rds->CreateDefaultRaster(raster.put());
  auto bands = As<IRasterBandCollection>(raster.get());
  LONG n = 0;
  if (!bands || FAILED(bands->get_Count(&n))) return out;
  // With one band the dataset's file name without its extension is used: data/slope.tif gives
  // "slope".
  if (n == 1) {
    out.push_back(quor::WideOfPath(quor::PathOfWide(path.view()).stem()));
    return out;
  }
  for (LONG i = 0; i < n; ++i) {
    ComPtr<IRasterBand> band;
    BString name;
    if (SUCCEEDED(bands->Item(i, band.put())) && band) band->get_Bandname(name.put());
    // A band without a name is left out, so the list can be shorter than the band count.
    if (name.Length() > 0) out.emplace_back(name.view());
  }
  return out;
}

}  // namespace

// Value and Count go in before the tools part ways, because SetReclassifyValueField looks for
// Value and fails without it. Combine and Reclassify return from their own methods and take
// neither the description's fields nor those of GetOutputField.
HRESULT GPZUFuncBase::SetOutputTableFields(IUnknown* object, void* extraPtr, IArray* values) {
  auto* extra = static_cast<GPZUFunc::OutputParamExtra*>(extraPtr);
  auto table = As<IDETable>(object);
  if (!table) return E_NOINTERFACE;
  if (!extra) return E_POINTER;
  table->put_Name(BString(L"VALUE"));
  AddVCFields(table.get());
  if (extra->toolName.CompareNoCase(L"Combine") == 0) return AddCombineFields(object, values);
  if (extra->toolName.CompareNoCase(L"Reclassify") == 0) return SetReclassifyValueField(object, values);
  // Every other tool: the description's own fields, then what each input
  // contributes.
  auto fields = FieldsOf(table.get());
  if (!fields) return S_OK;
  int32_t n = 0;
  // The description's fields come before those of the inputs, so an input's field with a name
  // already listed is dropped by AddField.
  if (extra->fields && SUCCEEDED(extra->fields->get_Count(&n)))
    for (int32_t i = 0; i < n; ++i) {
      ComPtr<IUnknown> e;
      if (SUCCEEDED(extra->fields->get_Element(i, e.put())))
        if (auto f = As<IField>(e.get())) AddField(fields.get(), f.get());
    }
  n = 0;
  if (values && SUCCEEDED(values->get_Count(&n)))
    for (int32_t i = 0; i < n; ++i) {
      ComPtr<IUnknown> f;
      // GetOutputField also answers S_OK with a null field when a value contributes nothing, so
      // both the result and the pointer are tested.
      if (SUCCEEDED(GetOutputField(i, values, f.put())) && f)
        if (auto field = As<IField>(f.get())) AddField(fields.get(), field.get());
    }
  table->putref_Fields(fields.get());
  return S_OK;
}

// Reads the first parameter as a list of rasters and adds a type 1 field per band name. If that
// list is missing or empty the answer is still S_OK, and the table keeps Value and Count. Inputs
// a/slope.tif and b/slope.tif share one field "slope", since the second name is already taken.
HRESULT GPZUFuncBase::AddCombineFields(IUnknown* object, IArray* values) {
  auto table = As<IDETable>(object);
  ComPtr<IGPValue> v;
  if (!table || !values || FAILED(UnpackGPValue(values, 0, nullptr, v.put())) || !v) return S_OK;
  auto list = As<IGPMultiValue>(v.get());
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (!list || FAILED(v->IsEmpty(&empty)) || empty != VARIANT_FALSE) return S_OK;
  auto fields = FieldsOf(table.get());
  if (!fields) return S_OK;
  int32_t n = 0;
  list->get_Count(&n);
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IGPValue> e;
    // An entry that cannot be read is skipped, without giving up the rest of the list.
    if (FAILED(list->get_Value(i, e.put())) || !e) continue;
    for (const auto& name : BandElementNames(e.get())) AddNewField(fields.get(), name, 1);
  }
  table->putref_Fields(fields.get());
  return S_OK;
}

// Must run after AddVCFields. Success needs a remap, at index 2, that the helper can describe with
// some text. In the other cases the answer is E_FAIL and the type of Value is not touched.
HRESULT GPZUFuncBase::SetReclassifyValueField(IUnknown* object, IArray* values) {
  auto table = As<IDETable>(object);
  auto fields = FieldsOf(table.get());
  if (!fields || !values) return E_FAIL;
  LONG k = -1;
  if (FAILED(fields->FindField(BString(L"Value"), &k)) || k < 0) return E_FAIL;
  // A helper of its own, as the tool base makes it.
  ComPtr<IGPHelperAux> describer;
  if (FAILED(quor::host::CreateByClass(quor::host::CLSID_GPHelper, &describer)) || !describer) return E_FAIL;
  ComPtr<IGPValue> remap;
  UnpackGPValue(values, 2, nullptr, remap.put());
  BString description;
  if (describer->DescribeRemap(remap.get(), description.put()) != S_OK || description.Length() == 0) return E_FAIL;
  // The remap's new values are whole numbers.
  ComPtr<IField> field;
  fields->get_Field(k, field.put());
  // A Value field made by AddVCFields already has type 1. Setting it matters when the collection
  // came with a Value of its own, which AddField leaves as it was.
  if (auto edit = As<IFieldEdit>(field.get())) edit->put_Type(1);
  table->putref_Fields(fields.get());
  return S_OK;
}

// Looks at the one input at the given index. S_FALSE with a false answer means that no pixel type
// could be read; since S_FALSE is a success code, a FAILED test does not notice it. The integer
// pointer is written at once and must not be null.
HRESULT GPZUFuncBase::CombinedInputsInteger(IArray* values, int32_t index, VARIANT_BOOL* integer) {
  *integer = VARIANT_FALSE;
  ComPtr<IGPValue> v;
  if (FAILED(UnpackGPValue(values, index, nullptr, v.put())) || !v) return S_FALSE;
  ComPtr<IUnknown> raster;
  if (FAILED(GPZUFunc::RasterOfDataElement(v.get(), raster.put())) || !raster) return S_FALSE;
  auto props = As<IRasterProps>(raster.get());
  rstPixelType type{};
  if (!props || FAILED(props->get_PixelType(&type))) return S_FALSE;
  *integer = quor::data::IsIntegerPixelType(type) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The kind settles the answer first: 1 is integer, 2 is not, 4 follows the input raster, and 0
// follows the raster and then the listed parameters. Other kinds answer integer.
HRESULT GPZUFuncBase::IsOutputInteger(void* extraPtr, IArray* values, VARIANT_BOOL* answer) {
  if (!answer) return E_POINTER;
  *answer = VARIANT_FALSE;
  auto* extra = static_cast<GPZUFunc::OutputParamExtra*>(extraPtr);
  if (!extra) return E_POINTER;
  HRESULT r = S_OK;
  VARIANT_BOOL combined = VARIANT_FALSE;
  // The input number counts from 1 and the array from 0, so input 3 is read at index 2. Kinds 1
  // and 2 need no raster, so none is opened for them.
  if (extra->kind != 1 && extra->kind != 2) r = CombinedInputsInteger(values, extra->inputNumber - 1, &combined);
  switch (extra->kind) {
    case 1: *answer = VARIANT_TRUE; return S_OK;
    case 2: return S_OK;
    case 4: *answer = combined; return r;
    case 0: break;
    default: *answer = VARIANT_TRUE; return S_OK;
  }
  // The parameter list has a say just when no input number is given and the working value is above
  // zero. Otherwise the raster's answer and its result code go back as they are.
  if (extra->inputNumber > 0 || extra->listWorking <= 0.0) {
    *answer = combined;
    return r;
  }
  // Parameters can turn an integer answer into a non-integer one but not the reverse, so a false
  // answer ends here.
  if (combined == VARIANT_FALSE) return S_OK;
  const bool focal = extra->toolName.CompareNoCase(L"FocalStatistics") == 0;
  extra->listWorking = extra->list;
  int32_t count = 0;
  if (values) values->get_Count(&count);
  // The answer is still false during this loop. Each return inside it therefore reports a
  // non-integer output, and true is set after every listed parameter has passed.
  for (int32_t j : GPZUFunc::ListedParameterIndexes(extra->list)) {
    // The index is used on both the values and the records, so it must lie below both counts.
    if (j >= count || j >= recordCount_) continue;
    ComPtr<IGPValue> v;
    if (FAILED(UnpackGPValue(values, j, nullptr, v.put())) || !v) continue;
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (FAILED(v->IsEmpty(&empty)) || empty != VARIANT_FALSE) continue;
    // A field is judged by its type alone: types 0 and 1 keep the output integer, and the label
    // switch is skipped.
    if (auto f = As<IField>(v.get())) {
      int32_t type = 0;
      f->get_Type(&type);
      if (type != 0 && type != 1) return S_OK;  // not an integer field
      continue;
    }
    switch (records_[j].labelId) {
      case 3303:
      case 3261:
      case 3022: {
        int32_t c = 0;
        // Codes 3 and 8 rule out integers for every tool, code 9 for FocalStatistics alone.
        // Without a helper, or when the lookup fails, the parameter has no effect.
        if (helper_ && SUCCEEDED(helper_->StatisticsType(BString(KeywordText(v.get())), VARIANT_TRUE, &c)))
          if (c == 3 || c == 8 || (c == 9 && focal)) return S_OK;
        break;
      }
      case 3046:
      case 3047:
        if (KeywordText(v.get()).CompareNoCase(L"FLOAT") == 0) return S_OK;
        break;
      case 3342:
        if (quor::host::ValueKind(v.get()) == quorGPValueDouble) {
          double z = quor::host::ValueVariant(v.get()).AsDouble();
          // A whole double keeps the output integer: 2.0 equals its truncated value and passes,
          // while 2.5 becomes 2 and ends the walk with false.
          if (z != std::trunc(z)) return S_OK;
        }
        break;
      case 3172:
        // A long of 1 or less gives a non-integer output; 2 or more leaves the answer open.
        if (quor::host::ValueKind(v.get()) == quorGPValueLong && quor::host::ValueVariant(v.get()).AsInt32(0) <= 1)
          return S_OK;
        break;
      case 3064:
        if (KeywordText(v.get()).CompareNoCase(L"LOW") == 0) return S_OK;
        break;
      default:
        // Values under the remaining labels matter if they are neighborhood shapes of kind 5 to 8.
        // FocalStatistics ignores the shape.
        if (!focal) {
          if (auto shape = As<IGPNeighborhoodShape>(v.get())) {
            int32_t kind = 0;
            if (SUCCEEDED(shape->get_Kind(&kind)) && kind >= 5 && kind <= 8) return S_OK;
          }
        }
        break;
    }
  }
  *answer = VARIANT_TRUE;
  return S_OK;
}

// Replaces the output at index with a new value built from the input's text. Equal indexes return
// at once, as there is nothing to copy.
void GPZUFuncBase::UpdateOutputAsInputValue(IArray* values, int32_t index, int32_t input) {
  if (!values || index == input) return;
  ComPtr<IUnknown> e;
  if (FAILED(values->get_Element(index, e.put())) || !e) return;
  auto p = As<IGPParameter>(e.get());
  if (!p) return;
  ComPtr<IGPValue> in;
  VARIANT_BOOL given = VARIANT_FALSE;
  // The flag tells whether the input was given. If not, the new value is made from empty text, not
  // from the text of whatever was unpacked.
  if (FAILED(UnpackGPValue(values, input, &given, in.put()))) return;
  // The output's own data type names the copy, so a layer input gives a
  // dataset output of the same path.
  ComPtr<IGPDataType> type;
  p->get_DataType(type.put());
  if (!type) return;
  // An input its data type cannot take leaves the output as it is.
  auto copy = quor::host::MakeValue(type.get(), given != VARIANT_FALSE ? quor::host::ValueText(in.get()).c_str() : L"");
  if (copy) GPFunctionBase::PackGPValue(copy.get(), values, index);
}

// A value yields a field in two ways: it is itself a field of type 4, or it is a true boolean
// under label 3021, which yields a new field named LINK. In other cases the answer is normally
// S_OK with a null field, so callers must test the pointer.
HRESULT GPZUFuncBase::GetOutputField(int32_t index, IArray* values, IUnknown** field) {
  if (!field) return E_POINTER;
  *field = nullptr;
  if (!values) return S_OK;
  ComPtr<IUnknown> element;
  if (FAILED(values->get_Element(index, element.put())) || !element) return S_OK;
  ComPtr<IGPValue> v;
  // When no value can be unpacked, the element itself is tried as the value.
  if (FAILED(GetGPValue(element.get(), v.put())) || !v) v = As<IGPValue>(element.get());
  if (auto f = As<IField>(v ? static_cast<IUnknown*>(v.get()) : element.get())) {
    int32_t type = -1;
    f->get_Type(&type);
    // Detach hands the reference to the caller, who must release it. A field of another type
    // returns null here and never reaches the label test.
    if (type == 4) *field = As<IUnknown>(f.get()).Detach();
    return S_OK;
  }
  // The index is checked against the record count before the label is read, because the values
  // array may be longer than the records.
  if (index < 0 || index >= recordCount_ || records_[index].labelId != 3021 || !v) return S_OK;
  if (quor::host::ValueKind(v.get()) != quorGPValueBoolean || !quor::host::ValueVariant(v.get()).AsBool(false))
    return S_OK;
  ComPtr<IField> link;
  HRESULT hr = quor::data::CreateField("LINK", 1, link.put());
  if (SUCCEEDED(hr) && link) *field = As<IUnknown>(link.get()).Detach();
  return hr;
}
