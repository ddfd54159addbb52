// The solar tools' host objects: the topography and solar settings, the
// time-configuration data type and its values, and the writer that turns a
// points table of the operator into the tool's feature class.
#include "platform/host/rasterops/solar/solar_settings.h"

#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/value_type.h"
#include "platform/host/rasterops/op_base.h"
#include "platform/host/rasterops/vector_output.h"

#include <ogrsf_frmts.h>

#include <cmath>
#include <cwctype>
#include <fstream>
#include <sstream>

namespace quor::raster {

namespace {

using host::Object;
using host::OutRef;
using host::OutText;
using ops::ComObject;

// Holds the topography settings as given; ReadSettings checks the ranges later. The object owns
// copies of both variants, and its default values lie inside the limits ReadSettings enforces.
class TopographySettingsObj final : public ComObject<ITopographySettings> {
 public:
  // Both variants must be initialised before the first VariantClear or VariantCopy, which would
  // otherwise act on an undefined type tag.
  TopographySettingsObj() {
    VariantInit(&offset_);
    VariantInit(&points_);
  }
  ~TopographySettingsObj() {
    VariantClear(&offset_);
    VariantClear(&points_);
  }
  HRESULT GetSurface(int32_t* kind, VARIANT* heightOffset, VARIANT* points) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    // VariantCopy clears its destination first, so the caller must pass an initialised variant, as
    // ReadSettings does, or null if it is not wanted.
    if (heightOffset) VariantCopy(heightOffset, &offset_);
    if (points) VariantCopy(points, &points_);
    return S_OK;
  }
  HRESULT SetSurface(int32_t kind, VARIANT* heightOffset, VARIANT* points) override {
    kind_ = kind;
    // Clearing first means a null argument resets the value to empty instead of keeping the old
    // one. Empty variants later read as a height offset of 0 and, in a points run, as the single
    // site at the surface's middle.
    VariantClear(&offset_);
    VariantClear(&points_);
    if (heightOffset) VariantCopy(&offset_, heightOffset);
    if (points) VariantCopy(&points_, points);
    return S_OK;
  }
  HRESULT get_SlopeAspectInputType(int32_t* t) override { return t ? (*t = slopeAspect_, S_OK) : E_POINTER; }
  HRESULT put_SlopeAspectInputType(int32_t t) override { return slopeAspect_ = t, S_OK; }
  HRESULT get_CalculationDirections(int32_t* d) override { return d ? (*d = directions_, S_OK) : E_POINTER; }
  HRESULT put_CalculationDirections(int32_t d) override { return directions_ = d, S_OK; }
  // The reserved methods have to stay in place, since COM callers reach a method by its position
  // in the interface.
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT get_ZFactor(double* z) override { return z ? (*z = zFactor_, S_OK) : E_POINTER; }
  HRESULT put_ZFactor(double z) override { return zFactor_ = z, S_OK; }

 private:
  int32_t kind_ = 1, slopeAspect_ = 1, directions_ = 32;
  double zFactor_ = 1.0;
  VARIANT offset_, points_;
};

// Stores the solar settings unchecked, like the topography object. With both objects left at their
// defaults, ReadSettings accepts them and the run is an area calculation over a whole year, as no
// time configuration is set.
class SolarSettingsObj final : public ComObject<ISolarSettings> {
 public:
  HRESULT get_TimeConfiguration(IUnknown** p) override { return OutRef(p, period_); }
  // Any object is accepted here; ReadSettings refuses one that does not offer ISolarPeriod.
  HRESULT putref_TimeConfiguration(IUnknown* p) override { return period_ = p, S_OK; }
  HRESULT get_Latitude(double* v) override { return v ? (*v = latitude_, S_OK) : E_POINTER; }
  HRESULT put_Latitude(double v) override { return latitude_ = v, S_OK; }
  HRESULT get_SkySize(int32_t* v) override { return v ? (*v = skySize_, S_OK) : E_POINTER; }
  HRESULT put_SkySize(int32_t v) override { return skySize_ = v, S_OK; }
  HRESULT get_ZenithDivisions(int32_t* v) override { return v ? (*v = zenith_, S_OK) : E_POINTER; }
  HRESULT put_ZenithDivisions(int32_t v) override { return zenith_ = v, S_OK; }
  HRESULT get_AzimuthDivisions(int32_t* v) override { return v ? (*v = azimuth_, S_OK) : E_POINTER; }
  HRESULT put_AzimuthDivisions(int32_t v) override { return azimuth_ = v, S_OK; }
  HRESULT get_DiffuseModelType(int32_t* v) override { return v ? (*v = model_, S_OK) : E_POINTER; }
  HRESULT put_DiffuseModelType(int32_t v) override { return model_ = v, S_OK; }
  HRESULT get_DiffuseProportion(double* v) override { return v ? (*v = proportion_, S_OK) : E_POINTER; }
  HRESULT put_DiffuseProportion(double v) override { return proportion_ = v, S_OK; }
  HRESULT get_TransmittivityModel(int32_t* v) override { return v ? (*v = transModel_, S_OK) : E_POINTER; }
  HRESULT put_TransmittivityModel(int32_t v) override { return transModel_ = v, S_OK; }
  HRESULT get_DayInterval(int32_t* v) override { return v ? (*v = dayInterval_, S_OK) : E_POINTER; }
  HRESULT put_DayInterval(int32_t v) override { return dayInterval_ = v, S_OK; }
  HRESULT get_HourInterval(double* v) override { return v ? (*v = hourInterval_, S_OK) : E_POINTER; }
  HRESULT put_HourInterval(double v) override { return hourInterval_ = v, S_OK; }
  HRESULT get_EachInterval(VARIANT_BOOL* v) override { return v ? (*v = each_, S_OK) : E_POINTER; }
  HRESULT put_EachInterval(VARIANT_BOOL v) override { return each_ = v, S_OK; }
  HRESULT get_Transmittivity(double* v) override { return v ? (*v = transmittivity_, S_OK) : E_POINTER; }
  HRESULT put_Transmittivity(double v) override { return transmittivity_ = v, S_OK; }

 private:
  ComPtr<IUnknown> period_;
  double latitude_ = 45.0, proportion_ = 0.3, hourInterval_ = 0.5, transmittivity_ = 0.5;
  int32_t skySize_ = 200, zenith_ = 8, azimuth_ = 8, model_ = 1, transModel_ = 1, dayInterval_ = 14;
  VARIANT_BOOL each_ = VARIANT_FALSE;
};

// Makes 2024 and 2000 leap years but not 1900, which divides by 100 and not by 400.
bool IsLeap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A time configuration kept twice: as the text the user sees and as the period parsed from it. The
// two must change together, because an empty text is the sign, in all the getters, that no
// configuration is set and period_ holds only defaults.
class TimeConfigurationValue final
    : public Object<TimeConfigurationValue, host::TextValue, host::TextClone<TimeConfigurationValue>,
                    ITimeConfigurationKind, ITimeConfiguration, ISolarPeriod> {
 public:
  explicit TimeConfigurationValue(IGPDataType* type) { type_ = type; }

  // ---- IGPValue
  HRESULT SetAsText(BSTR text) override {
    return SetCheckedText(text, [this](const std::wstring& t) -> HRESULT {
      SolarPeriod p;
      std::string why;
      if (!ParseSolarPeriod(t, &p, &why)) return data::Fail(E_INVALIDARG, why);
      // Assigned only after the whole text has parsed, so a refused text leaves the earlier period
      // untouched.
      period_ = p;
      return S_OK;
    });
  }

  // ---- IClone
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make(type_.get());
    // Text and period are copied directly, without parsing again; copying one alone would break
    // their agreement.
    c->text_ = text_;
    c->period_ = period_;
    c->longitude_ = longitude_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

  // ---- ITimeConfigurationKind, ITimeConfiguration
  HRESULT get_Kind(int32_t* kind) override { return kind ? (*kind = text_.empty() ? 0 : period_.kind, S_OK) : E_POINTER; }
  HRESULT get_IsValid(VARIANT_BOOL* valid) override {
    if (!valid) return E_POINTER;
    *valid = text_.empty() ? VARIANT_FALSE : VARIANT_TRUE;  // a text that parses is the only kind kept
    return S_OK;
  }
  HRESULT put_Longitude(double longitude) override { return longitude_ = longitude, S_OK; }
  // The day values are filled even when the text is empty and E_FAIL is returned, so callers must
  // look at the result before using them.
  HRESULT GetDays(int32_t* year, int32_t* first, int32_t* last) override {
    if (!year || !first || !last) return E_POINTER;
    *year = period_.year;
    *first = period_.first;
    *last = period_.last;
    return text_.empty() ? E_FAIL : S_OK;
  }
  HRESULT get_Configuration(IUnknown** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (text_.empty()) return E_FAIL;
    // The caller receives a separate object, so changing it does not alter this value. Detach
    // passes the reference on to the caller.
    auto c = Make(type_.get());
    c->text_ = text_;
    c->period_ = period_;
    *object = static_cast<IGPValue*>(c.Detach());
    return S_OK;
  }

  // ---- ISolarPeriod
  HRESULT GetPeriod(SolarPeriod* period) override {
    if (!period) return E_POINTER;
    *period = period_;
    return text_.empty() ? E_FAIL : S_OK;
  }

 private:
  SolarPeriod period_;
  double longitude_ = 0.0;
};

const host::ValueTypeFacts kTimeConfigurationType{
    CLSID_TimeConfigurationDataType,
    L"GPSATimeConfiguration",
    L"Time configuration",
    [](IGPDataType* type, BSTR text, IGPValue** value) {
      return host::ValueFromText(TimeConfigurationValue::Make(type), text, value);
    },
    // A text value passes here; the tool base's time configuration check names what it lacks.
    [](IGPValue* value) {
      return host::As<ITimeConfigurationKind>(value) != nullptr || host::ValueKind(value) == quorGPValueString;
    },
    L"The value is not a time configuration.",
};

}  // namespace

// Reads a keyword in any letter case followed by its numbers. "MultipleDays 2024 60 90" gives kind
// 3, year 2024, first 60 and last 90. On success only period is written, on failure only why, so
// the caller's period is never half filled.
bool ParseSolarPeriod(const std::wstring& text, SolarPeriod* period, std::string* why) {
  std::wistringstream in(text);
  std::wstring word;
  in >> word;
  for (wchar_t& c : word) c = static_cast<wchar_t>(std::towupper(c));
  std::vector<double> n;
  for (std::wstring t; in >> t;) {
    wchar_t* end = nullptr;
    const double v = std::wcstod(t.c_str(), &end);
    // The whole word must be a number: "12abc" stops at the a and is refused. The conversion also
    // accepts inf and nan, which the finite test turns away.
    if (!end || *end != 0 || !std::isfinite(v)) {
      *why = "A time configuration takes numbers after its keyword.";
      return false;
    }
    n.push_back(v);
  }
  // The size limit keeps the later casts to int32_t in range.
  auto whole = [](double v) { return v == std::floor(v) && std::fabs(v) < 1e6; };
  // Demands the exact number of values, which is what makes the fixed indices into n further down
  // valid.
  auto count = [&](size_t k, const char* form) {
    if (n.size() == k) return true;
    *why = std::string("The time configuration takes the form \"") + form + "\".";
    return false;
  };
  SolarPeriod p;
  if (word == L"SPECIALDAYS") {
    if (!count(0, "SpecialDays")) return false;
    p.kind = 1;
  } else if (word == L"WITHINDAY") {
    if (!count(4, "WithinDay year day startHour endHour")) return false;
    p.kind = 2;
  } else if (word == L"MULTIPLEDAYS") {
    if (!count(3, "MultipleDays year firstDay lastDay")) return false;
    p.kind = 3;
  } else if (word == L"WHOLEYEAR") {
    if (!count(1, "WholeYear year")) return false;
    p.kind = 4;
  } else {
    *why = "A time configuration begins with SpecialDays, WithinDay, MultipleDays or WholeYear.";
    return false;
  }
  // Only SpecialDays comes without numbers; it keeps the default year of SolarPeriod.
  if (!n.empty()) {
    if (!whole(n[0]) || n[0] < 1 || n[0] > 9999) return *why = "The year must be a whole number from 1 to 9999.", false;
    p.year = static_cast<int32_t>(n[0]);
  }
  // Has to follow the year, as it decides the last valid day: "WithinDay 2023 366 8 17" is
  // refused, while the same day in 2024 passes.
  const int32_t days = IsLeap(p.year) ? 366 : 365;
  auto day = [&](double v, int32_t* out) {
    if (!whole(v) || v < 1 || v > days) {
      *why = "A day must be a whole number from 1 to " + std::to_string(days) + ".";
      return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
  };
  if (p.kind == 2) {
    if (!day(n[1], &p.first)) return false;
    p.last = p.first;
    p.startHour = n[2];
    p.endHour = n[3];
    // Hours may be fractional, such as 6.5, and 24 is allowed as an end. NaN was refused while
    // reading, so plain comparisons are enough.
    if (p.startHour < 0 || p.endHour > 24 || p.startHour >= p.endHour)
      return *why = "The hours must lie from 0 to 24, the start before the end.", false;
  } else if (p.kind == 3) {
    if (!day(n[1], &p.first) || !day(n[2], &p.last)) return false;
  } else {
    p.first = 1;
    p.last = days;
  }
  *period = p;
  return true;
}

// Turns a table written by Points into point features: column 0 becomes POINTID, columns 1 and 2
// the geometry, and the rest real-valued fields named after their headers. The wkt must describe
// the system of those X and Y values, which is the raster's.
void WriteSolarPointFeatures(const std::string& table, const std::string& output, const std::string& wkt) {
  std::ifstream in(table);
  std::string header;
  if (!in || !std::getline(in, header)) throw OpError(E_FAIL, "The points result " + table + " cannot be read.");
  std::vector<std::string> names;
  // The stream holds its own copy of the line, so header can be reused as the buffer for each
  // name.
  for (std::stringstream h(header); std::getline(h, header, ',');) names.push_back(header);
  if (names.size() < 3) throw OpError(E_FAIL, "The points result " + table + " has no columns.");
  NewVectorFile file(output, "points");
  OGRSpatialReference sr;
  const bool hasSr = !wkt.empty() && sr.importFromWkt(wkt.c_str()) == OGRERR_NONE;
  // Fixes the order as x then y, matching the OGRPoint below. Without it GDAL 3 may follow the
  // authority's order, which for many geographic systems puts latitude first.
  if (hasSr) sr.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayer* layer = file.get()->CreateLayer(file.layer().c_str(), hasSr ? &sr : nullptr, wkbPoint, nullptr);
  if (!layer) throw OpError(E_FAIL, "The points output " + output + " cannot be made: " + CPLGetLastErrorMsg());
  OGRFieldDefn id("POINTID", OFTInteger);
  file.AddField(layer, &id, "the points output");
  // X and Y get no field, so column i is field i - 2: T0 in column 3 is field 1, after POINTID in
  // field 0. The fields must be added in this order for the indices below to hold.
  for (size_t i = 3; i < names.size(); ++i) {
    OGRFieldDefn f(names[i].c_str(), OFTReal);
    file.AddField(layer, &f, "the points output");
  }
  for (std::string line; std::getline(in, line);) {
    std::vector<double> v;
    for (std::stringstream l(line); std::getline(l, header, ',');) v.push_back(std::strtod(header.c_str(), nullptr));
    if (v.size() != names.size()) throw OpError(E_FAIL, "The points result " + table + " is cut short.");
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetField(0, static_cast<int>(v[0]));
    for (size_t i = 3; i < v.size(); ++i) {
      // NaN marks a site without a result and is stored as null, so it is not mistaken for a
      // measured value.
      if (std::isnan(v[i]))
        feature.SetFieldNull(static_cast<int>(i - 2));
      else
        feature.SetField(static_cast<int>(i - 2), v[i]);
    }
    OGRPoint pt(v[1], v[2]);
    feature.SetGeometry(&pt);
    file.Write(layer, &feature);
  }
  // Comes last, so an exception on a bad or short row leaves before the file is marked as kept.
  file.Keep();
}

bool RegisterSolarSettings() {
  // Registration stops at the first failure, and the outcome is remembered for later calls.
  static const bool done = RegisterHostClass(CLSID_TopographySettings, ops::Creator<TopographySettingsObj>()) &&
                           RegisterHostClass(CLSID_SolarSettings, ops::Creator<SolarSettingsObj>()) &&
                           host::RegisterValueDataType<IGPTimeConfigurationType>(kTimeConfigurationType);
  return done;
}

}  // namespace quor::raster
