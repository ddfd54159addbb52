// The reclassification remap follows its raster and field: rebuilt from the
// unique values of the raster (or its field), listed one by one or
// classified into ranges.
#include "GPZUFunctions/framework/FieldAccess.h"
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/framework/RasterAccess.h"
#include "GPZUFunctions/framework/UpdateRules.h"

#include "platform/host/data/feature.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/reclass_values.h"
#include "platform/host/rasterops/op_interfaces.h"

#include <algorithm>
#include <new>
#include <vector>

using quor::ComPtr;
using quor::host::As;

namespace {

// The remaps and classification methods are the raster operators' classes,
// made by class ID: asking for their registration keeps their library.
template <class T>
ComPtr<T> MakeHost(REFCLSID clsid) {
  // A function-local static runs the registration once for each T, on the first call and before
  // the first object of that type is made.
  static const bool registered = quor::raster::RegisterRasterOpClasses();
  (void)registered;
  ComPtr<T> out;
  if (FAILED(quor::host::CreateByClass(clsid, &out))) return nullptr;
  return out;
}

// A value that doesn't offer the entries interface is left alone without an error.
void SetRemap(IGPValue* remapValue, IUnknown* remap) {
  if (auto r = As<IGPRemapEntries>(remapValue)) r->SetRemap(remap);
}

struct Record {
  double value;
  double count;
};

// The sign is returned instead of the difference cast to int, which would make 1.2 and 1.6 compare
// as equal.
int CompareFirstDouble(const void* a, const void* b) {
  double d = static_cast<const Record*>(a)->value - static_cast<const Record*>(b)->value;
  if (d < 0.0) return -1;
  if (d > 0.0) return 1;
  return 0;
}

}  // namespace

// Brings the remap at index in line with its raster and field. The altered flags and the emptiness
// of the remap decide whether it is rebuilt, and the flags of raster and field are cleared once
// they have been dealt with. False means that a value was missing or the rebuild failed.
bool GPZUFuncBase::UpdateRemapParameter(int32_t index, IArray* values, IGPEnvironmentManager* env,
                                        IGPMessages* messages) {
  auto report = [&] {
    if (errorReporter_) errorReporter_->AddMessage(quorGPMessageTypeError, 10474, messages);
  };
  ComPtr<IGPValue> m;
  if (FAILED(UnpackGPValue(values, index, nullptr, m.put())) || !m) {
    report();
    return false;
  }
  // The dependency mask has one bit for each parameter. The lowest set bit is taken as the raster
  // and the next one as the field: mask 5 has bits 0 and 2, so r is 0 and f is 2.
  uint32_t mask = records_[index].dependencies;
  int32_t r = -1, f = -1;
  for (int32_t b = 0; b < 32 && f < 0; ++b)
    if ((mask >> b) & 1u) (r < 0 ? r : f) = b;
  if (r < 0 || f < 0) {
    report();
    return false;
  }
  if (messages) {
    ComPtr<IGPMessage> fm;
    VARIANT_BOOL error = VARIANT_FALSE;
    // The altered flags stay set on this way out, so the change is still pending when the field is
    // valid again.
    if (SUCCEEDED(messages->GetMessage(f, fm.put())) && fm && SUCCEEDED(fm->IsError(&error)) && error != VARIANT_FALSE)
      return true;  // nothing is rebuilt while the field is wrong
  }
  // An empty raster or field counts as none: the host hands an empty value
  // for a parameter not given yet.
  ComPtr<IGPValue> raster, field;
  VARIANT_BOOL hasRaster = VARIANT_FALSE, hasField = VARIANT_FALSE;
  if (FAILED(UnpackGPValue(values, r, &hasRaster, raster.put())) || !raster || hasRaster == VARIANT_FALSE ||
      FAILED(UnpackGPValue(values, f, &hasField, field.put())) || !field || hasField == VARIANT_FALSE) {
    report();
    // The old entries are dropped too, as they would describe a raster or field that is no longer
    // given.
    m->Empty();
    return false;
  }
  // The three flags are read before any is cleared, because the rebuild decision below needs the
  // state at entry.
  bool aR = IsAltered(values, r), aF = IsAltered(values, f), aM = IsAltered(values, index);
  bool empty = true;
  if (auto entries = As<IGPRemapEntries>(m.get())) {
    int32_t count = 0;
    VARIANT_BOOL second = VARIANT_FALSE, unused = VARIANT_FALSE;
    entries->get_EntryCount(&count);
    entries->HasNoData(&second, &unused);
    // A remap with no ranges but with an entry for NoData still counts as filled.
    empty = count == 0 && second == VARIANT_FALSE;
  } else {
    VARIANT_BOOL e = VARIANT_TRUE;
    m->IsEmpty(&e);
    empty = e != VARIANT_FALSE;
  }
  // A remap that was altered to nothing is no user edit worth keeping, so its flag is dropped. The
  // local aM keeps the earlier state for the decision that follows.
  if (aM && empty) ClearParameterAltered(values, index);
  if (GPZUFunc::RemapRebuildWanted(aR, aF, aM, empty)) {
    uint8_t changed = 0;
    // On failure the flags of raster and field are not cleared, so they still read as altered on
    // the next call.
    if (FAILED(BuildRemapFromRenderer(env, raster.get(), field.get(), aF ? VARIANT_TRUE : VARIANT_FALSE, &changed,
                                      m.get())))
      return false;
    if (changed)
      if (auto p = As<IGPParameterEdit>([&] {
            ComPtr<IUnknown> e;
            values->get_Element(f, e.put());
            return e;
          }().get()))
        p->put_Value(field.get());
  }
  if (aR) ClearParameterAltered(values, r);
  if (aF) ClearParameterAltered(values, f);
  return true;
}

// Fills remapValue from the raster's unique values. An empty raster value leaves the remap as it
// is, while a raster that can't be opened, or whose unique values can't be had, replaces it with a
// new remap without entries; all of these return S_OK.
HRESULT GPZUFuncBase::BuildRemapFromRenderer(IGPEnvironmentManager* env, IGPValue* rasterValue, IGPValue* fieldValue,
                                             VARIANT_BOOL, uint8_t* changed, IGPValue* remapValue) {
  if (changed) *changed = 0;
  VARIANT_BOOL e = VARIANT_TRUE;
  if (!rasterValue || FAILED(rasterValue->IsEmpty(&e)) || e != VARIANT_FALSE) return S_OK;
  BString fieldName;
  int32_t fieldType = 0;
  // A value that is itself a field gives its name and type directly, without a look at the raster.
  if (auto fld = As<IField>(fieldValue)) {
    fld->get_Name(fieldName.put());
    fld->get_Type(&fieldType);
  } else if (fieldValue) {
    // A field named only has the type of the raster's field of that name.
    fieldValue->GetAsText(fieldName.put());
    // A negative answer is raised to 0, which makes the field count as numeric below.
    fieldType = std::max(GPZUFunc::FieldTypeIn(rasterValue, std::wstring(fieldName.view())), 0);
  }

  ComPtr<IUnknown> raster;
  GPZUFunc::RasterOfDataElement(rasterValue, raster.put());
  if (!raster) {
    auto none = MakeHost<IUnknown>(CLSID_NumberRemap);
    SetRemap(remapValue, none.get());
    return S_OK;
  }

  // Field types below 4 get a number remap and the others a string remap. The choice is made here
  // because the fallback for missing unique values needs it too.
  const bool numeric = fieldType < 4;
  ComPtr<IUnknown> uv;
  VARIANT_BOOL classify = VARIANT_FALSE;
  if (!helperAux_ || FAILED(helperAux_->GetUniqueValues(env, raster.get(), nullptr, fieldName.get(), uv.put(), &classify))) {
    auto none = MakeHost<IUnknown>(numeric ? CLSID_NumberRemap : CLSID_StringRemap);
    SetRemap(remapValue, none.get());
    return S_OK;
  }
  auto unique = As<IUniqueValues>(uv.get());
  int32_t n = 0;
  // Unlike a failed query, a query that succeeds without values is an error.
  if (!unique || FAILED(unique->get_Count(&n)) || n <= 0) return E_FAIL;

  if (!numeric) {
    auto sr = MakeHost<IStringRemap>(CLSID_StringRemap);
    if (!sr) return E_FAIL;
    for (int32_t i = 0; i < n; ++i) {
      Variant v;
      unique->get_Value(i, &v);
      // Strings are numbered from 1 in the order of the unique values, so the first one maps to 1
      // and the third to 3.
      sr->MapValue(BString(v.AsString()), i + 1);
    }
    SetRemap(remapValue, sr.get());
    return S_OK;
  }

  auto nr = MakeHost<INumberRemap>(CLSID_NumberRemap);
  if (!nr) return E_FAIL;
  if (classify == VARIANT_FALSE) {
    // One entry per unique value.
    for (int32_t i = 0; i < n; ++i) {
      Variant v;
      unique->get_Value(i, &v);
      double d = v.AsDouble();
      // Each range starts and ends at the same value and maps to its whole part: 7 maps to 7, and
      // 2.5 would map to 2.
      nr->MapRange(d, d, static_cast<int32_t>(d));
    }
    SetRemap(remapValue, nr.get());
    return S_OK;
  }

  // Value and count sit together in one record so that sorting can't separate them. The two plain
  // arrays are filled afterwards, in the form SetHistogram takes.
  std::vector<Record> records;
  std::vector<double> histValues;
  std::vector<int32_t> histCounts;
  try {
    records.resize(static_cast<size_t>(n));
    histValues.resize(static_cast<size_t>(n));
    histCounts.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (int32_t i = 0; i < n; ++i) {
    Variant v;
    unique->get_Value(i, &v);
    int32_t c = 0;
    unique->get_ValueCount(i, &c);
    records[static_cast<size_t>(i)] = {v.AsDouble(), static_cast<double>(c)};
  }
  // The values are put in ascending order before they are handed over as a histogram, whatever
  // order the unique values came in.
  std::qsort(records.data(), records.size(), sizeof(Record), CompareFirstDouble);
  for (size_t i = 0; i < records.size(); ++i) {
    histValues[i] = records[i].value;
    histCounts[i] = static_cast<int32_t>(records[i].count);
  }

  auto method = MakeHost<IClassificationMethod>(CLSID_ClassifyMethodB);
  if (!method) return E_FAIL;
  method->SetHistogram(histValues.data(), histCounts.data(), n);
  // k goes in as the wanted number of classes and is read again after Classify, which may change
  // it.
  int32_t k = GPZUFunc::RemapClassCount(n);
  method->Classify(&k);
  // When the first method yields no classes, the other one is tried on the same histogram with 5
  // classes.
  if (k <= 0) {
    method = MakeHost<IClassificationMethod>(CLSID_ClassifyMethodA);
    if (!method) return E_FAIL;
    method->SetHistogram(histValues.data(), histCounts.data(), n);
    k = 5;
    method->Classify(&k);
  }
  int32_t count = 0;
  // k classes have k + 1 limits, so 5 classes need room for 6 breaks. A negative k is taken as 0
  // to keep the size valid.
  std::vector<double> breaks(static_cast<size_t>(std::max(k, 0)) + 1);
  if (FAILED(method->GetBreaks(breaks.data(), static_cast<int32_t>(breaks.size()), &count)) || count <= 0)
    return E_FAIL;
  // Only the breaks really written are kept, and a reported count above the buffer size is capped
  // to it.
  breaks.resize(static_cast<size_t>(std::min<int32_t>(count, static_cast<int32_t>(breaks.size()))));
  for (const auto& range : GPZUFunc::RemapRangesFromBreaks(breaks, k)) nr->MapRange(range.from, range.to, range.value);
  // The remap also gets the histogram if it can hold one; a remap without that interface is still
  // used.
  if (auto h = As<IRemapHistogram>(nr.get())) h->SetHistogram(histValues.data(), histCounts.data(), n);
  SetRemap(remapValue, nr.get());
  return S_OK;
}
