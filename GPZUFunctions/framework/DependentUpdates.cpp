// Updates of Validate that keep a parameter in step with what it depends on:
// defaults from the output environment, enabled states, the z factor and the
// neighborhood defaults; and the neighborhood and time-configuration checks.
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/framework/RasterAccess.h"
#include "GPZUFunctions/framework/UpdateRules.h"

#include "platform/gridwork/geoutil.h"
#include "platform/host/data/geometry.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <cmath>
#include <numbers>

using quor::ComPtr;
using quor::host::As;

namespace {

bool IsNumber(IGPValue* v) {
  // Any value that is not of the double or long kind is turned away, so the updates below leave
  // text and other composite inputs untouched.
  auto a = As<IGPValueAccess>(v);
  int32_t kind = 0;
  return a && SUCCEEDED(a->get_Kind(&kind)) && (kind == quorGPValueDouble || kind == quorGPValueLong);
}

double NumberOf(IGPValue* v) { return quor::host::ValueVariant(v).AsDouble(); }

void SetNumber(IGPValue* v, double d) {
  if (auto a = As<IGPValueAccess>(v)) a->SetAsVariant(Variant(d));
}

bool Empty(IGPValue* v) {
  VARIANT_BOOL e = VARIANT_TRUE;
  // A value that is missing or cannot be asked counts as empty, which lets the updates fill in a
  // default.
  return !v || FAILED(v->IsEmpty(&e)) || e != VARIANT_FALSE;
}

ComPtr<IGPParameterEdit> EditAt(IArray* values, int32_t i) {
  ComPtr<IUnknown> e;
  // Null also when the element is there but offers no IGPParameterEdit, so each caller tests the
  // result before switching the parameter.
  if (!values || FAILED(values->get_Element(i, e.put())) || !e) return nullptr;
  return As<IGPParameterEdit>(e.get());
}

// The output environment's cell size; 0 when it has none (an unset cell
// size reads as NaN, which no default may be made of).
double CellSizeOf(IRasterAnalysisEnvironment* env) {
  LONG type = 0;
  double size = 0.0;
  // The call's result is not looked at: on failure size keeps its 0, which the callers read as no
  // cell size.
  if (env) env->GetCellSize(&type, &size);
  return std::isfinite(size) ? size : 0.0;
}

// The indexes a dependency mask names, lowest first.
std::vector<int32_t> DependencyIndexes(uint32_t mask) {
  // Mask 0x12 has bits 1 and 4 set and gives {1, 4}. The ascending order matters, since the
  // callers pick dependencies by their place in this list.
  std::vector<int32_t> out;
  for (int32_t b = 0; b < 32; ++b)
    if ((mask >> b) & 1u) out.push_back(b);
  return out;
}

ComPtr<IGeoDataset> GeoDatasetOf(IGPValue* v) {
  if (!v) return nullptr;
  // The value itself may be a geodataset; only if it is not is the raster behind the data element
  // looked up.
  if (auto g = As<IGeoDataset>(v)) return g;
  ComPtr<IUnknown> raster;
  if (SUCCEEDED(GPZUFunc::RasterOfDataElement(v, raster.put())) && raster) return As<IGeoDataset>(raster.get());
  return nullptr;
}

bool IsGeographic(IUnknown* sr) { return sr && As<IGeographicCoordinateSystem>(sr); }
bool IsProjected(IUnknown* sr) { return sr && As<IProjectedCoordinateSystem>(sr); }

}  // namespace

// ---- defaults from the output environment

void GPZUFuncBase::UpdateStepLength(int32_t index, IArray* values) {
  ComPtr<IGPValue> v;
  VARIANT_BOOL altered = VARIANT_FALSE;
  if (!UnpackGPValueForUpdate(values, index, v.put(), &altered) || !IsNumber(v.get())) return;
  // Only a positive number that was altered is kept. An altered 0 or negative number is replaced
  // like an empty one.
  if (!Empty(v.get()) && altered != VARIANT_FALSE && NumberOf(v.get()) > 0.0) return;
  // With the altered mark cleared, the next update computes the default again and so follows a
  // changed cell size. This happens even when there is no cell size and the old number stays.
  ClearParameterAltered(values, index);
  double c = CellSizeOf(outputEnvironment());
  // A cell size of 30 gives a step of 15.
  if (c != 0.0) SetNumber(v.get(), c * 0.5);
}

void GPZUFuncBase::UpdateSemivariogramDefaults(int32_t index, IArray* values) {
  ComPtr<IGPValue> v;
  if (!UnpackGPValueForUpdate(values, index, v.put())) return;
  double c = CellSizeOf(outputEnvironment());
  if (c == 0.0) return;
  // The altered state is not asked for here: the cell size is written on each update, whatever
  // else the semivariogram value holds.
  if (auto s = As<ISemivariogramCellSize>(v.get())) s->put_CellSize(c);
}

void GPZUFuncBase::UpdateMaximumThickness(int32_t index, IArray* values) {
  ComPtr<IGPValue> v;
  VARIANT_BOOL altered = VARIANT_FALSE;
  if (!UnpackGPValueForUpdate(values, index, v.put(), &altered) || !IsNumber(v.get())) return;
  ComPtr<IGPValue> d;
  if (!GetSingleDependValue(index, values, d.put())) {
    // Without the value it depends on, the thickness is emptied, even one that was altered; this
    // test therefore stands before the one that keeps altered numbers.
    v->Empty();
    return;
  }
  if (!Empty(v.get()) && altered != VARIANT_FALSE && NumberOf(v.get()) > 0.0) return;
  ClearParameterAltered(values, index);
  double c = CellSizeOf(outputEnvironment());
  // Ten cells: a cell size of 30 gives 300.
  if (c != 0.0) SetNumber(v.get(), 10.0 * c);
}

void GPZUFuncBase::UpdateLineSearchRadius(int32_t index, IArray* values) {
  ComPtr<IGPValue> v;
  VARIANT_BOOL altered = VARIANT_FALSE;
  if (!UnpackGPValueForUpdate(values, index, v.put(), &altered) || !IsNumber(v.get())) return;
  // Unlike the step length, an altered number is kept whatever its sign, as long as it is not
  // empty.
  if (!Empty(v.get()) && altered != VARIANT_FALSE) return;
  ClearParameterAltered(values, index);
  auto* env = outputEnvironment();
  if (!env) return;
  LONG type = 0;
  ComPtr<IEnvelope> e;
  if (FAILED(env->GetExtent(&type, e.put())) || !e) return;
  double w = 0.0, h = 0.0;
  e->get_Width(&w);
  e->get_Height(&h);
  // A thirtieth of the extent's shorter side: 3000 by 1500 gives 1500 / 30 = 50. Any failure to
  // get the extent has already returned, leaving the value as it was.
  SetNumber(v.get(), std::min(w, h) / 30.0);
}

// ---- enabled states

void GPZUFuncBase::UpdateMaximumDistanceEnabled(int32_t index, IArray* values) {
  ComPtr<IGPValue> v;
  if (FAILED(UnpackGPValue(values, index, nullptr, v.put())) || !IsNumber(v.get())) return;
  auto p = EditAt(values, index);
  // Enabled is the starting state, and only a filled first dependency takes it back. When that
  // dependency is missing, or its emptiness cannot be read, the parameter stays enabled.
  if (p) p->put_Enabled(VARIANT_TRUE);
  auto deps = DependencyIndexes(records_[index].dependencies);
  if (deps.empty()) return;
  ComPtr<IGPValue> d;
  if (SUCCEEDED(UnpackGPValue(values, deps[0], nullptr, d.put())) && d) {
    VARIANT_BOOL e = VARIANT_TRUE;
    d->IsEmpty(&e);
    if (e != VARIANT_TRUE && p) p->put_Enabled(VARIANT_FALSE);
  }
}

void GPZUFuncBase::UpdateAPrioriFileEnabled(int32_t index, IArray* values) {
  ComPtr<IGPValue> v;
  UnpackGPValue(values, index, nullptr, v.put());
  if (!v) return;
  BString text;
  v->GetAsText(text.put());
  // Here index is the controlling keyword and the parameter after it is the one switched, while
  // the other methods of this group switch index itself.
  auto p = EditAt(values, index + 1);
  if (!p) return;
  p->put_Enabled(VARIANT_FALSE);
  if (String(text).CompareNoCase(L"FILE") == 0) p->put_Enabled(VARIANT_TRUE);
}

void GPZUFuncBase::UpdatePathFactorEnabled(int32_t index, IArray* values) {
  ComPtr<IGPValue> d;
  // The factor is enabled exactly when GetSingleDependValue finds the value it depends on.
  VARIANT_BOOL enabled = GetSingleDependValue(index, values, d.put()) ? VARIANT_TRUE : VARIANT_FALSE;
  auto p = EditAt(values, index);
  if (!p) return;
  p->put_Enabled(enabled);
  ComPtr<IGPValue> v;
  // The value is unpacked after the switch, so the unpacking meets the new enabled state, and is
  // then put back into the parameter.
  if (UnpackGPValueForUpdate(values, index, v.put())) p->put_Value(v.get());
}

// The two switches below turn a parameter back on, so a disabled parameter
// is switched too: they only need it to be there.
void GPZUFuncBase::UpdateCurvatureCorrection(int32_t index, IArray* values) {
  if (!EditAt(values, index)) return;
  auto deps = DependencyIndexes(records_[index].dependencies);
  // The record must name exactly two dependencies; the lower one is the surface. With any other
  // number the parameter is left alone.
  if (deps.size() != 2) return;
  auto p = EditAt(values, index);
  if (!p) return;
  p->put_Enabled(VARIANT_TRUE);
  ComPtr<IGPValue> surface;
  UnpackGPValue(values, deps[0], nullptr, surface.put());
  ComPtr<ISpatialReference> s, o;
  if (auto g = GeoDatasetOf(surface.get())) g->get_SpatialReference(s.put());
  if (auto* env = analysisEnvironment()) env->get_OutSpatialReference(o.put());
  // The output system decides when it is a known one, and the surface's counts only when the
  // output has none or an unknown one. A projected surface with a geographic output therefore ends
  // up disabled.
  bool keep = IsProjected(o.get()) ||
              (IsProjected(s.get()) && (!o || As<IUnknownCoordinateSystem>(o.get())));
  if (!keep) p->put_Enabled(VARIANT_FALSE);
}

void GPZUFuncBase::UpdateRefractivityCoefficient(int32_t index, IArray* values) {
  if (!EditAt(values, index)) return;
  auto deps = DependencyIndexes(records_[index].dependencies);
  if (deps.size() != 3) return;
  // The curvature switch is the highest of the three dependencies. If it is missing or not a
  // boolean, b stays false and the coefficient is disabled.
  ComPtr<IGPValue> curvature;
  UnpackGPValue(values, deps[2], nullptr, curvature.put());
  bool b = false;
  if (curvature && quor::host::ValueKind(curvature.get()) == quorGPValueBoolean)
    b = quor::host::ValueVariant(curvature.get()).AsBool(false);
  if (auto p = EditAt(values, index)) p->put_Enabled(b ? VARIANT_TRUE : VARIANT_FALSE);
}

void GPZUFuncBase::UpdateDayIntervalEnabled(int32_t index, IArray* values) {
  ComPtr<IGPValue> t;
  GetSingleDependValue(index, values, t.put());
  auto k = As<ITimeConfigurationKind>(t.get());
  // A value that is no time configuration leaves the enabled state as it was.
  if (!k) return;
  int32_t kind = 0;
  k->get_Kind(&kind);
  // The solar tools pass 1, not -1, for enabled.
  if (auto p = EditAt(values, index)) p->put_Enabled(kind == 3 ? 1 : 0);
}

void GPZUFuncBase::UpdateEachIntervalEnabled(int32_t index, IArray* values) {
  ComPtr<IGPValue> t;
  GetSingleDependValue(index, values, t.put());
  auto k = As<ITimeConfigurationKind>(t.get());
  if (!k) return;
  int32_t kind = 0;
  k->get_Kind(&kind);
  // Only kind 1 disables this one. A kind that cannot be read stays 0 and so enables it, whereas
  // UpdateDayIntervalEnabled disables on 0.
  if (auto p = EditAt(values, index)) p->put_Enabled(kind != 1 ? 1 : 0);
}

// ---- z factor

namespace GPZUFunc {

// Ground units per z unit: a projected system's z in metres over its linear
// unit; a geographic one's over the metres of a degree of latitude at the
// extent's middle (a sphere of the spheroid's major axis).
double ZFactorOf(ISpatialReference* sr, double middleLatitude, double metersPerZ) {
  // MetersPerZUnit gives -1 for a system without a vertical unit; that and any other number not
  // above 0 counts as one metre per z unit.
  double mz = metersPerZ > 0.0 ? metersPerZ : 1.0;
  if (auto p = As<IProjectedCoordinateSystem>(sr)) {
    ComPtr<ILinearUnit> u;
    double m = 1.0;
    if (SUCCEEDED(p->get_CoordinateUnit(u.put())) && u) u->get_MetersPerUnit(&m);
    // With z in metres and a linear unit of 0.3048 m the factor is 1 / 0.3048, about 3.28. An
    // unreadable unit counts as one metre.
    return m > 0.0 ? mz / m : mz;
  }
  if (As<IGeographicCoordinateSystem>(sr)) {
    // At latitude 0 a degree is about 111319 m, so z in metres gives about 0.000009. At 60 the
    // cosine halves the length and the factor doubles. The test below guards the division where
    // the cosine is not positive.
    const double metersPerDegree = 6378137.0 * std::numbers::pi / 180.0 * std::cos(middleLatitude * std::numbers::pi / 180.0);
    return metersPerDegree > 0.0 ? mz / metersPerDegree : mz;
  }
  return 1.0;
}

// Metres per z unit of the system's vertical unit; -1 when it has none.
double MetersPerZUnit(ISpatialReference* sr) {
  auto v = As<ISpatialReferenceVertical>(sr);
  VARIANT_BOOL has = VARIANT_FALSE;
  if (!v || FAILED(v->get_HasVerticalCoordinateSystem(&has)) || has == VARIANT_FALSE) return -1.0;
  ComPtr<ILinearUnit> u;
  // Stays -1 when the vertical system is there but its unit cannot be read.
  double m = -1.0;
  if (SUCCEEDED(v->get_VerticalUnit(u.put())) && u) u->get_MetersPerUnit(&m);
  return m;
}

}  // namespace GPZUFunc

int32_t GPZUFuncBase::UpdateZFactor(int32_t index, IArray* values, bool keep) {
  ComPtr<IGPValue> v;
  VARIANT_BOOL altered = VARIANT_FALSE;
  if (!UnpackGPValueForUpdate(values, index, v.put(), &altered)) return 0;
  // A filled and altered factor belongs to the user: it is neither recomputed nor warned about,
  // and 0 is returned.
  if (!Empty(v.get()) && altered != VARIANT_FALSE) return 0;
  if (!IsNumber(v.get()) && quor::host::ValueKind(v.get()) != quorGPValueDouble) return E_FAIL;

  // The analysis environment's system and extent, else the surface's; the
  // raster-analysis library computes the factor, as the tools do at run time.
  ComPtr<ISpatialReference> r;
  if (auto* env = analysisEnvironment()) env->get_OutSpatialReference(r.put());
  ComPtr<IGeoDataset> g;
  // g is set only when the environment has no valid system, so further down it also tells whether
  // the surface has been looked up already.
  if (!GEOUTIL_IsValidSpatialReference(r.get())) {
    r = nullptr;
    ComPtr<IGPValue> d;
    if (!GetSingleDependValue(index, values, d.put())) return 0;
    g = GeoDatasetOf(d.get());
    if (!g) return 0;
    g->get_SpatialReference(r.put());
  }
  ComPtr<IEnvelope> e;
  if (auto* env = analysisEnvironment()) {
    LONG type = 0;
    env->GetExtent(&type, e.put());
  }
  // System and extent fall back separately: a valid output system can be combined with the
  // surface's extent when the environment's extent is not valid.
  if (!GEOUTIL_IsValidExtent(e.get())) {
    if (g) {
      e = nullptr;
      g->get_Extent(e.put());
    } else {
      // The system came from the environment, so the surface is fetched now, for its extent alone.
      ComPtr<IGPValue> d;
      if (!GetSingleDependValue(index, values, d.put()) || !d) return 0;
      if (auto surface = GeoDatasetOf(d.get())) {
        e = nullptr;
        surface->get_Extent(e.put());
      }
    }
  }
  ClearParameterAltered(values, index);
  // With keep set, the mark is cleared but the number stays and no warning is worked out.
  if (keep) return 0;

  double z = 1.0;
  GEOUTIL_ComputeSpatialReferenceZFactor(r.get(), e.get(), &z);
  // Metres per z unit does not enter the number written; it only helps ZFactorWarning choose the
  // code that this method returns.
  const double m = GEOUTIL_ComputeMetersPerZUnit(r.get());
  SetNumber(v.get(), z);
  auto p = EditAt(values, index);
  if (!p) return E_FAIL;
  p->put_Value(v.get());
  return GPZUFunc::ZFactorWarning(m, IsGeographic(r.get()));
}

// ---- neighborhood defaults and checks

void GPZUFuncBase::UpdateDensityDefaults(int32_t index, IArray* values) {
  ComPtr<IGPValue> v;
  VARIANT_BOOL altered = VARIANT_FALSE;
  if (!UnpackGPValueForUpdate(values, index, v.put(), &altered)) return;
  auto n = As<IGPNeighborhoodValue>(v.get());
  auto shape = As<IGPNeighborhoodShape>(v.get());
  if (!n) return;
  ComPtr<IGPValue> d;
  GetSingleDependValue(index, values, d.put());
  // A record without dependencies gets no density defaults.
  if (records_[index].dependencies == 0) return;
  int32_t kind = 0;
  if (shape) shape->get_Kind(&kind);

  double c = 0.0;
  bool flag = true;
  int32_t cellIndex = -1;
  // The first record with this label id is taken as the cell size parameter; the output
  // environment is asked only when none is found behind position 0.
  for (int32_t i = 0; i < recordCount_; ++i)
    if (records_[i].labelId == 3004) {
      cellIndex = i;
      break;
    }
  if (cellIndex > 0) {
    ComPtr<IGPValue> cs;
    UnpackGPValue(values, cellIndex, nullptr, cs.put());
    // A cell size may be given as a dataset, in which case its raster's cell size is used, or as a
    // plain number.
    if (cs && (As<IDataElement>(cs.get()) || As<IGeoDataset>(cs.get())))
      GPZUFunc::RasterCellSize(cs.get(), &c);
    else if (cs)
      c = quor::host::ValueVariant(cs.get()).AsDouble();
    flag = c > 0.0;
  } else {
    c = CellSizeOf(outputEnvironment());
  }
  // This overrides whatever the cell size gave, so it has to come after the branches above.
  if (kind == 5 || kind == 6) flag = false;
  n->put_CellSizeFlag(flag ? VARIANT_TRUE : VARIANT_FALSE);
  n->put_CellSize(c);

  auto p = EditAt(values, index);
  if (!p) return;
  BString tool;
  if (auto* nm = nameObject()) nm->get_Name(tool.put());
  int32_t adapted = -1;
  // All but PointDensity with a kind 2 neighborhood finish here: they adapt to the cell size
  // alone, with no extent. The value is put back only when Adapt both succeeds and reports 0.
  if (String(tool).CompareNoCase(L"PointDensity") != 0 || kind != 2) {
    if (SUCCEEDED(n->Adapt(c, nullptr, &adapted)) && adapted == 0) {
      p->put_Value(v.get());
      ClearParameterAltered(values, index);
    }
    return;
  }
  double size = 0.0;
  int32_t units = 1;
  n->ReadSize(&size, &units);
  // An altered size above 0 is kept; the cell size and its flag have been set on the neighborhood
  // all the same.
  if (altered != VARIANT_FALSE && size > 0.0) return;
  auto g = GeoDatasetOf(d.get());
  if (!g) return;
  ComPtr<IEnvelope> e;
  if (FAILED(g->get_Extent(e.put())) || !e) return;
  if (SUCCEEDED(n->Adapt(c, e.get(), &adapted)) && adapted == 0) {
    p->put_Value(v.get());
    ClearParameterAltered(values, index);
  }
  // altered is the state read at the start, so the clearing just above does not influence this
  // test. units starts at 1 and keeps that when ReadSize does not set it. The default size is made
  // from the extent's width and height, and replaces what Adapt produced.
  if (altered == VARIANT_FALSE || units == 1) {
    double w = 0.0, h = 0.0;
    e->get_Width(&w);
    e->get_Height(&h);
    n->SetSize(GPZUFunc::DensityDefaultSize(w, h), units);
    p->put_Value(v.get());
    ClearParameterAltered(values, index);
  }
}

HRESULT GPZUFuncBase::CheckNeighborhoodValue(int32_t index, IGPValue* value, IGPMessages* messages) {
  if (!value || !messages) return E_FAIL;
  auto report = [&](int32_t code) {
    const GPZUFunc::ParamRecord* r = index >= 0 && index < recordCount_ ? &records_[index] : nullptr;
    return AddError(E_FAIL, code, GetParameterErrorString(code, r).c_str(), messages);
  };
  auto n = As<IGPNeighborhoodValue>(value);
  if (!n) return report(10146);
  VARIANT_BOOL flag = VARIANT_FALSE;
  n->get_CheckFlag(&flag);
  // The flag says whether there is anything to check; when it is false, or cannot be read, the
  // value passes and the code is not looked at.
  if (flag == VARIANT_FALSE) return S_OK;
  int32_t code = 0;
  n->get_CheckCode(&code);
  int32_t message = GPZUFunc::NeighborhoodCheckMessage(code);
  // A check code that maps to message 0 is no error.
  return message ? report(message) : S_OK;
}

HRESULT GPZUFuncBase::CheckTimeConfiguration(int32_t index, IGPValue* value, IGPMessages* messages) {
  if (!value || !messages) return E_FAIL;
  const GPZUFunc::ParamRecord* r = index >= 0 && index < recordCount_ ? &records_[index] : nullptr;
  auto t = As<ITimeConfigurationKind>(value);
  if (!t) return AddError(E_FAIL, 10389, GetParameterErrorString(10389, r).c_str(), messages);
  VARIANT_BOOL valid = VARIANT_FALSE;
  // Two errors are kept apart: 10389 for a value that is no time configuration and 10390 for one
  // that is not valid. A value that does not offer IsValid, or fails to answer it, counts as not
  // valid.
  if (auto c = As<ITimeConfiguration>(value)) c->get_IsValid(&valid);
  if (valid == VARIANT_FALSE) return AddError(E_FAIL, 10390, GetParameterErrorString(10390, r).c_str(), messages);
  return S_OK;
}
