// Updates of Validate that come with particular tools: the neighborhood
// types the statistics admit, the density tools' area units, the
// interpolation search radius and the solar tools' location.
#include "GPZUFunctions/framework/FieldAccess.h"
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/framework/RasterAccess.h"
#include "GPZUFunctions/framework/Units.h"

#include "platform/gridwork/geoutil.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/toolwright/function_base.h"

using quor::ComPtr;
using quor::host::As;

namespace {

ComPtr<IGPParameterEdit> EditAt(IArray* values, int32_t i) {
  ComPtr<IUnknown> e;
  if (!values || FAILED(values->get_Element(i, e.put())) || !e) return nullptr;
  return As<IGPParameterEdit>(e.get());
}

// The index of the one parameter a record depends on (lowest set bit); -1
// without one.
int32_t SingleDependIndex(uint32_t mask) {
  for (int32_t b = 0; b < 32; ++b)
    if ((mask >> b) & 1u) return b;
  return -1;
}

// A dataset input as the unit lookup reads it: the dataset itself, else
// the raster it names.
ComPtr<IUnknown> DatasetOf(IGPValue* v) {
  if (!v) return nullptr;
  if (auto g = As<IGeoDataset>(v)) return As<IUnknown>(g.get());
  ComPtr<IUnknown> raster;
  if (SUCCEEDED(GPZUFunc::RasterOfDataElement(v, raster.put())) && raster) return raster;
  return As<IUnknown>(v);
}

// Neighborhood type 6 serves these statistics codes (the weighted ones,
// and two more for block statistics).
bool AdmitsTypeSix(int32_t code, bool block) {
  return code == 3 || code == 8 || code == 9 || (block && (code == 4 || code == 6));
}

}  // namespace

void GPZUFuncBase::UpdateDependentParameter(int32_t index, IArray* values) {
  ComPtr<IGPValue> v;
  if (!UnpackGPValueForUpdate(values, index, v.put()) || index < 0 || index >= recordCount_ || !helperAux_) return;
  // The record's domain is refilled in place: every validation starts from
  // what the previous one left.
  IGPDomain* domain = records_[index].domain;
  auto coded = As<IGPCodedValueDomain>(domain);
  if (!coded) return;
  auto edit = EditAt(values, index);
  auto show = [&] {
    if (edit) edit->put_Domain(domain);
  };
  int32_t count = 0;
  if (values) values->get_Count(&count);
  for (int32_t i = 0; i < count && i < recordCount_; ++i) {
    if (records_[i].labelId != 3179) continue;
    // A neighborhood at position 0 counts as none.
    ComPtr<IGPValue> n;
    int32_t kind = 0;
    if (i > 0 && SUCCEEDED(UnpackGPValue(values, i, nullptr, n.put())))
      if (auto shape = As<IGPNeighborhoodShape>(n.get()); shape && SUCCEEDED(shape->get_Kind(&kind)) && kind == 6) {
        BString tool;
        if (auto* nm = nameObject()) nm->get_Name(tool.put());
        if (helperAux_->FillStatisticsDomainForTool(tool, coded.get()) == S_OK) {
          show();
          return;
        }
      }
    break;
  }
  ComPtr<IGPValue> w;
  if (!GetSingleDependValue(index, values, w.put()) || !w) {
    helperAux_->FillStatisticsDomain(VARIANT_TRUE, coded.get());
    show();
    return;
  }
  VARIANT_BOOL integer = VARIANT_FALSE;
  if (auto field = As<IField>(w.get())) {
    int32_t type = -1;
    field->get_Type(&type);
    integer = type == 2 || type == 3 ? VARIANT_FALSE : VARIANT_TRUE;
  } else if (quor::host::ValueKind(w.get()) == quorGPValueField) {
    // A field named only: its type is that of the field in the dataset the
    // field parameter depends on.
    const int32_t d = SingleDependIndex(records_[index].dependencies);
    const int32_t dd = d >= 0 && d < recordCount_ ? SingleDependIndex(records_[d].dependencies) : -1;
    ComPtr<IGPValue> dataset;
    if (dd >= 0) UnpackGPValue(values, dd, nullptr, dataset.put());
    const int32_t type = GPZUFunc::FieldTypeIn(dataset.get(), std::wstring(quor::host::ValueText(w.get()).c_str()));
    integer = type == 2 || type == 3 ? VARIANT_FALSE : VARIANT_TRUE;
  } else {
    // Integer input is an integer raster; the host's geodata domain with
    // both flags stands for that test, which its stand-in does not make.
    int32_t d = SingleDependIndex(records_[index].dependencies);
    if (d >= 0) CombinedInputsInteger(values, d, &integer);
  }
  helperAux_->FillStatisticsDomain(integer, coded.get());
  show();
}

void GPZUFuncBase::UpdateNeighborhoodTypes(int32_t index, IArray* values) {
  ComPtr<IGPValue> v;
  if (!UnpackGPValueForUpdate(values, index, v.put()) || !As<IGPNeighborhoodValue>(v.get())) return;
  int32_t count = 0;
  if (values) values->get_Count(&count);
  int32_t k = -1;
  for (int32_t i = 0; i < count && i < recordCount_; ++i)
    if (records_[i].labelId == 3303) {
      k = i;
      break;
    }
  if (k < 0) return;
  ComPtr<IGPValue> s;
  UnpackGPValue(values, k, nullptr, s.put());
  if (!s || quor::host::ValueKind(s.get()) != quorGPValueString || !helper()) return;
  int32_t code = 0;
  if (FAILED(helper()->StatisticsType(BString(quor::host::ValueText(s.get())), VARIANT_TRUE, &code))) return;
  BString tool;
  if (auto* nm = nameObject()) nm->get_Name(tool.put());
  const bool block = String(tool).CompareNoCase(L"BlockStatistics") == 0;
  IGPDomain* domain = records_[index].domain;
  auto types = As<IGPNeighborhoodDomain>(domain);
  if (!types) return;
  if (AdmitsTypeSix(code, block))
    types->AllowType(6);
  else
    types->RemoveType(6);
  if (auto p = EditAt(values, index)) p->put_Domain(domain);
}

void GPZUFuncBase::UpdateAreaUnits(int32_t index, IArray* values) {
  auto p = EditAt(values, index);
  auto keyword = quor::host::MakeStringValue(L"SQUARE_MAP_UNITS");
  ComPtr<IGPValue> d;
  if (!GetSingleDependValue(index, values, d.put()) || !d) {
    if (p) p->put_Enabled(VARIANT_FALSE);
    GPFunctionBase::PackGPValue(keyword.get(), values, index);
    return;
  }
  const int32_t dep = index >= 0 && index < recordCount_ ? SingleDependIndex(records_[index].dependencies) : -1;
  // Only a changed input sets the units again.
  if (dep < 0 || !IsAltered(values, dep)) return;
  const int32_t unit = GetAnalysisLinearUnit(DatasetOf(d.get()).get());
  if (p) p->put_Enabled(unit != GPZUFunc::quorUnknownUnits ? VARIANT_TRUE : VARIANT_FALSE);
  if (IsAltered(values, index)) return;  // the user's choice stands
  BString text;
  GPZUFunc::AreaUnitToKeyword(unit, text.put());
  keyword = quor::host::MakeStringValue(text.c_str());
  GPFunctionBase::PackGPValue(keyword.get(), values, index);
}

void GPZUFuncBase::UpdateInterpolationSearchRadius(int32_t index, IArray* values) {
  ComPtr<IGPValue> v;
  if (FAILED(UnpackGPValue(values, index, nullptr, v.put())) || !v) return;
  auto radius = As<IGPSearchRadius>(v.get());
  if (!radius) return;
  int32_t kind = 0;
  radius->get_Kind(&kind);
  if (kind == 2) return;
  auto read = As<IGPSearchRadiusValue>(v.get());
  if (!read) return;
  double distance = 0.0;
  int32_t points = 0;
  read->Read(1, &distance, &points);
  if (distance > 0.0) return;
  ComPtr<IGPValue> d;
  if (!GetSingleDependValue(index, values, d.put())) return;
  auto cell = As<IGPLinearUnitValue>(d.get());
  if (!cell) return;
  double c = 0.0;
  if (FAILED(cell->get_Value(&c))) return;
  radius->Set(5.0 * c, Variant(points));
}

void GPZUFuncBase::UpdateSolarLocation(int32_t index, IArray* values) {
  if (index < 0 || index >= recordCount_) return;
  const bool latitudeParam = records_[index].labelId == 3416;
  ComPtr<IGPValue> v;
  VARIANT_BOOL altered = VARIANT_FALSE;
  if (!UnpackGPValueForUpdate(values, index, v.put(), &altered) || !v) return;
  if (latitudeParam) {
    VARIANT_BOOL empty = VARIANT_TRUE;
    v->IsEmpty(&empty);
    if (empty == VARIANT_FALSE && altered != VARIANT_FALSE) return;  // the user's latitude stands
  }
  // Placeholders for a surface that cannot be placed; the longitude one is
  // never written.
  constexpr double kNoLongitude = -120.0;
  double latitude = 45.0, longitude = kNoLongitude;
  ComPtr<IGPValue> d;
  const int32_t dep = SingleDependIndex(records_[index].dependencies);
  if (GetSingleDependValue(index, values, d.put()) && dep >= 0 && IsAltered(values, dep)) {
    auto dataset = As<IGeoDataset>(DatasetOf(d.get()).get());
    ComPtr<IEnvelope> extent;
    double la = 0.0, lo = 0.0;
    if (dataset && SUCCEEDED(dataset->get_Extent(extent.put())) && extent &&
        GEOUTIL_GetExtentLatitudeLogitude(extent.get(), &la, &lo) == S_OK) {
      latitude = la;
      longitude = lo;
    }
  }
  ClearParameterAltered(values, index);
  bool had = false;
  if (latitudeParam) {
    auto a = As<IGPValueAccess>(v.get());
    int32_t kind = 0;
    if (a && SUCCEEDED(a->get_Kind(&kind)) && (kind == quorGPValueDouble || kind == quorGPValueLong)) {
      a->SetAsVariant(Variant(latitude));
      had = true;
    }
  } else if (auto t = As<ITimeConfiguration>(v.get())) {
    if (longitude != kNoLongitude) t->put_Longitude(longitude);
    had = true;
  }
  if (had) GPFunctionBase::PackGPValue(v.get(), values, index);
}
