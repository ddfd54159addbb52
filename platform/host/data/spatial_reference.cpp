/*
 * Wraps OGR coordinate system definitions in COM objects and converts coordinates between them.
 * The factory functions all end in CreateSpatialReferenceFromOgr, which copies a definition into
 * one class that serves projected, geographic and unknown systems; the kind is settled once in its
 * constructor. The free functions get from an interface pointer back to that class through Impl,
 * and take null or a foreign object as unknown. ProjectPoints builds on them and on a small cache
 * of transformations per thread.
 */
#include "platform/host/data/spatial_reference.h"

#include "platform/com/ptr.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/object.h"

#include <ogr_spatialref.h>

#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <numbers>
#include <vector>

namespace quor::data {

namespace {

BSTR ToBstr(const char* utf8) { return SysAllocString(FromUtf8Lossy(utf8 ? utf8 : "").c_str()); }

// Reads a whole decimal number from 1 to INT32_MAX and gives 0, meaning no code, for anything
// else: "4326" gives 4326, while null, "4326x" and "-1" give 0.
LONG ToCode(const char* text) {
  if (!text || !*text) return 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  return (end && *end == 0 && v > 0 && v <= INT32_MAX) ? static_cast<LONG>(v) : 0;
}

// EPSG codes of the common units, for definitions that carry a unit without
// its authority.
LONG LinearUnitCode(double metres) {
  // The tolerances must stay tight enough to tell the foot, 0.3048 m, from the US survey foot,
  // about 0.3048006 m: they differ by some 6e-7, far more than 1e-12.
  if (std::fabs(metres - 1.0) < 1e-12) return 9001;
  if (std::fabs(metres - 0.3048) < 1e-12) return 9002;
  if (std::fabs(metres - 1200.0 / 3937.0) < 1e-12) return 9003;
  if (std::fabs(metres - 1000.0) < 1e-9) return 9036;
  return 0;
}
LONG AngularUnitCode(double radians) {
  if (std::fabs(radians - std::numbers::pi / 180.0) < 1e-15) return 9102;
  if (std::fabs(radians - 1.0) < 1e-15) return 9101;
  if (std::fabs(radians - std::numbers::pi / 200.0) < 1e-15) return 9105;
  return 0;
}

class LinearUnit final : public ComObject<ILinearUnit> {
 public:
  LinearUnit(std::string name, double factor, LONG code) : name_(std::move(name)), factor_(factor), code_(code) {}
  HRESULT get_Name(BSTR* n) override { return n ? (*n = ToBstr(name_.c_str()), S_OK) : E_POINTER; }
  HRESULT get_FactoryCode(LONG* c) override { return c ? (*c = code_, S_OK) : E_POINTER; }
  HRESULT get_MetersPerUnit(double* f) override { return f ? (*f = factor_, S_OK) : E_POINTER; }

 private:
  std::string name_;
  double factor_;
  LONG code_;
};

class AngularUnit final : public ComObject<IAngularUnit> {
 public:
  AngularUnit(std::string name, double factor, LONG code) : name_(std::move(name)), factor_(factor), code_(code) {}
  HRESULT get_Name(BSTR* n) override { return n ? (*n = ToBstr(name_.c_str()), S_OK) : E_POINTER; }
  HRESULT get_FactoryCode(LONG* c) override { return c ? (*c = code_, S_OK) : E_POINTER; }
  HRESULT get_RadiansPerUnit(double* f) override { return f ? (*f = factor_, S_OK) : E_POINTER; }

 private:
  std::string name_;
  double factor_;
  LONG code_;
};

class Spheroid final : public ComObject<ISpheroid> {
 public:
  Spheroid(std::string name, LONG code, double a, double b, double f)
      : name_(std::move(name)), code_(code), a_(a), b_(b), f_(f) {}
  HRESULT get_Name(BSTR* n) override { return n ? (*n = ToBstr(name_.c_str()), S_OK) : E_POINTER; }
  HRESULT get_FactoryCode(LONG* c) override { return c ? (*c = code_, S_OK) : E_POINTER; }
  HRESULT get_SemiMajorAxis(double* v) override { return v ? (*v = a_, S_OK) : E_POINTER; }
  HRESULT get_SemiMinorAxis(double* v) override { return v ? (*v = b_, S_OK) : E_POINTER; }
  HRESULT get_Flattening(double* v) override { return v ? (*v = f_, S_OK) : E_POINTER; }

 private:
  std::string name_;
  LONG code_;
  double a_, b_, f_;
};

class Datum final : public ComObject<IDatum> {
 public:
  explicit Datum(const OGRSpatialReference& srs) {
    // GetAttrValue gives null for a missing node, and a std::string must not be made from null.
    name_ = srs.GetAttrValue("DATUM") ? srs.GetAttrValue("DATUM") : "";
    code_ = ToCode(srs.GetAuthorityCode("DATUM"));
    OGRErr err = OGRERR_NONE;
    double a = srs.GetSemiMajor(&err);
    double invf = srs.GetInvFlattening(&err);
    // OGR writes a sphere as inverse flattening 0, so the division is skipped and the flattening
    // is 0. An inverse of 298.257223563 gives about 0.0033528.
    double f = invf != 0.0 ? 1.0 / invf : 0.0;
    double b = srs.GetSemiMinor(&err);
    const char* sname = srs.GetAttrValue("SPHEROID");
    spheroid_ = NewObject<Spheroid>(sname ? sname : "", ToCode(srs.GetAuthorityCode("SPHEROID")), a, b, f);
  }
  ~Datum() override { spheroid_->Release(); }
  HRESULT get_Name(BSTR* n) override { return n ? (*n = ToBstr(name_.c_str()), S_OK) : E_POINTER; }
  HRESULT get_FactoryCode(LONG* c) override { return c ? (*c = code_, S_OK) : E_POINTER; }
  HRESULT get_Spheroid(ISpheroid** s) override {
    if (!s) return E_POINTER;
    // This reference is the caller's; the datum keeps its own until the destructor.
    spheroid_->AddRef();
    *s = spheroid_;
    return S_OK;
  }

 private:
  std::string name_;
  LONG code_ = 0;
  Spheroid* spheroid_ = nullptr;
};

// One class implements the interfaces of all three kinds, and kind_ decides through Declines which
// of them apply. It owns its OGR object and does not modify it after the constructor, so holders
// can share a reference.
class SpatialRef final
    : public ComObject<IProjectedCoordinateSystem, IGeographicCoordinateSystem, IUnknownCoordinateSystem,
                       ISpatialReferenceVertical, IClone, ISpatialReferenceOgr> {
 public:
  explicit SpatialRef(std::unique_ptr<OGRSpatialReference> srs) : srs_(std::move(srs)) {
    // Makes x the longitude or easting and y the latitude or northing in transformations. Without
    // it EPSG:4326 would expect latitude first, as its definition says.
    srs_->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (srs_->IsProjected())
      kind_ = SpatialReferenceKind::Projected;
    else if (srs_->IsGeographic())
      kind_ = SpatialReferenceKind::Geographic;
    else
      kind_ = SpatialReferenceKind::Unknown;
  }

  SpatialReferenceKind kind() const { return kind_; }

  // ISpatialReferenceInfo / ISpatialReference
  HRESULT get_Name(BSTR* n) override {
    if (!n) return E_POINTER;
    *n = ToBstr(srs_->GetName());
    return S_OK;
  }
  // Gives the EPSG code stored in the definition or, for a projected or geographic system that
  // names no EPSG authority, the one OGR can recognise; otherwise 0 with S_OK.
  HRESULT get_FactoryCode(LONG* c) override {
    if (!c) return E_POINTER;
    *c = 0;
    const char* auth = srs_->GetAuthorityName(nullptr);
    if (auth && EQUAL(auth, "EPSG")) {
      *c = ToCode(srs_->GetAuthorityCode(nullptr));
    } else if (kind_ != SpatialReferenceKind::Unknown) {
      // AutoIdentifyEPSG writes what it finds into the object, so it works on a copy and this
      // reference stays as it was.
      std::unique_ptr<OGRSpatialReference> copy(srs_->Clone());
      if (copy->AutoIdentifyEPSG() == OGRERR_NONE) *c = ToCode(copy->GetAuthorityCode(nullptr));
    }
    return S_OK;
  }
  HRESULT ExportToWkt(BSTR* wkt) override {
    if (!wkt) return E_POINTER;
    *wkt = SysAllocString(FromUtf8Lossy(Wkt()).c_str());
    return S_OK;
  }

  // IProjectedCoordinateSystem
  HRESULT get_CoordinateUnit(ILinearUnit** unit) override {
    if (!unit) return E_POINTER;
    const char* name = nullptr;
    double f = srs_->GetLinearUnits(&name);
    // The definition's own code goes first; the size of the unit is only a fallback.
    LONG code = ToCode(srs_->GetAuthorityCode("PROJCS|UNIT"));
    if (!code) code = LinearUnitCode(f);
    return MakeObject<LinearUnit>(unit, name ? name : "", f, code);
  }
  HRESULT get_GeographicCoordinateSystem(IGeographicCoordinateSystem** gcs) override {
    if (!gcs) return E_POINTER;
    *gcs = nullptr;
    std::unique_ptr<OGRSpatialReference> g(srs_->CloneGeogCS());
    if (!g) return Fail(E_FAIL, "The projected coordinate system has no geographic coordinate system");
    return MakeObject<SpatialRef>(gcs, std::move(g));
  }

  // IGeographicCoordinateSystem
  HRESULT get_CoordinateUnit(IAngularUnit** unit) override {
    if (!unit) return E_POINTER;
    const char* name = nullptr;
    double f = srs_->GetAngularUnits(&name);
    LONG code = ToCode(srs_->GetAuthorityCode("GEOGCS|UNIT"));
    // 9122 is the degree "as the supplier represents it": the degree, 9102.
    if (code == 9122) code = 9102;
    if (!code) code = AngularUnitCode(f);
    return MakeObject<AngularUnit>(unit, name ? name : "", f, code);
  }
  HRESULT get_Datum(IDatum** datum) override {
    if (!datum) return E_POINTER;
    return MakeObject<Datum>(datum, *srs_);
  }

  // ISpatialReferenceVertical
  HRESULT get_HasVerticalCoordinateSystem(VARIANT_BOOL* has) override {
    if (!has) return E_POINTER;
    *has = (srs_->IsCompound() || srs_->IsVertical()) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_VerticalUnit(ILinearUnit** unit) override {
    if (!unit) return E_POINTER;
    *unit = nullptr;
    if (!srs_->IsCompound() && !srs_->IsVertical()) return S_FALSE;
    const char* name = nullptr;
    // Asks for the unit of the vertical part, which can differ from the horizontal one, as in a
    // system in metres with heights in feet.
    double f = srs_->GetTargetLinearUnits("VERT_CS", &name);
    LONG code = ToCode(srs_->GetAuthorityCode("VERT_CS|UNIT"));
    if (!code) code = LinearUnitCode(f);
    return MakeObject<LinearUnit>(unit, name ? name : "", f, code);
  }

  // IClone
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    return MakeObject<SpatialRef>(copy, std::unique_ptr<OGRSpatialReference>(srs_->Clone()));
  }
  // References are immutable once made: several objects may share one.
  HRESULT Assign(IClone*) override { return E_NOTIMPL; }
  // Compares definitions, so a clone can equal its source although IsIdentical, which compares
  // pointers, says false for the pair.
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override {
    if (!equal) return E_POINTER;
    *equal = VARIANT_FALSE;
    ComPtr<ISpatialReferenceOgr> o;
    if (!other || FAILED(other->QueryInterface(uuidof<ISpatialReferenceOgr>(), o.put_void()))) return S_OK;
    *equal = Same(*srs_, *o->Ogr()) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override {
    if (!identical) return E_POINTER;
    *identical = other == static_cast<IClone*>(this) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // ISpatialReferenceOgr
  const OGRSpatialReference* Ogr() override { return srs_.get(); }

  // Tries the default WKT form first and turns to WKT2 only when that gives nothing. An empty
  // reference gives an empty string.
  std::string Wkt() const {
    if (srs_->IsEmpty()) return {};
    char* text = nullptr;
    std::string out;
    if (srs_->exportToWkt(&text) == OGRERR_NONE && text) out = text;
    CPLFree(text);
    if (out.empty()) {
      const char* opts[] = {"FORMAT=WKT2_2018", nullptr};
      // Cleared because the old buffer is already freed: if the second export left the pointer
      // alone, the next CPLFree would free it twice.
      text = nullptr;
      if (srs_->exportToWkt(&text, opts) == OGRERR_NONE && text) out = text;
      CPLFree(text);
    }
    return out;
  }

  static bool Same(const OGRSpatialReference& a, const OGRSpatialReference& b) {
    if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
    // With these options two geographic systems that differ only in whether latitude or longitude
    // comes first are the same. That fits the constructor, which gives all references one axis
    // order.
    const char* opts[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES",
                          "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
    return a.IsSame(&b, opts) != 0;
  }

 protected:
  // Lists the interfaces that do not fit the kind: a projected reference turns down the geographic
  // and the unknown one. Others, such as IClone, are open to all kinds.
  bool Declines(REFIID riid) override {
    switch (kind_) {
      case SpatialReferenceKind::Projected:
        return riid == IGeographicCoordinateSystem::iid || riid == IUnknownCoordinateSystem::iid;
      case SpatialReferenceKind::Geographic:
        return riid == IProjectedCoordinateSystem::iid || riid == IUnknownCoordinateSystem::iid;
      default:
        return riid == IProjectedCoordinateSystem::iid || riid == IGeographicCoordinateSystem::iid;
    }
  }

 private:
  std::unique_ptr<OGRSpatialReference> srs_;
  SpatialReferenceKind kind_ = SpatialReferenceKind::Unknown;
};

// Gives null for null and for objects without ISpatialReferenceOgr. The cast holds only as long as
// SpatialRef alone answers that interface. The result is borrowed: o lets go of its reference on
// return, so the caller must keep sr alive.
SpatialRef* Impl(ISpatialReference* sr) {
  if (!sr) return nullptr;
  ComPtr<ISpatialReferenceOgr> o;
  if (FAILED(sr->QueryInterface(uuidof<ISpatialReferenceOgr>(), o.put_void()))) return nullptr;
  return static_cast<SpatialRef*>(o.get());
}

// Transformations are not thread-safe and costly to build: each thread
// keeps the few it used last.
struct TransformCache {
  // GDAL keeps a PROJ context per thread, and freeing a transformation
  // needs it: touching it first makes it outlive this cache at thread exit.
  // Otherwise it is made anew after its own teardown, and never freed.
  TransformCache() {
    OGRSpatialReference touch;
    touch.SetWellKnownGeogCS("WGS84");
  }

  // The keys are the WKT2 texts of both systems. Direction matters: A to B and B to A are two
  // entries.
  struct Entry {
    std::string from, to;
    std::unique_ptr<OGRCoordinateTransformation> ct;
  };
  // Most recently used first, at most eight between calls.
  std::list<Entry> entries;

  // Returns a pointer the cache still owns. Later calls may push the entry out, so it should be
  // used at once and not kept.
  OGRCoordinateTransformation* Get(const OGRSpatialReference& a, const OGRSpatialReference& b) {
    std::string ka = Key(a), kb = Key(b);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->from == ka && it->to == kb) {
        entries.splice(entries.begin(), entries, it);
        return entries.front().ct.get();
      }
    }
    std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&a, &b));
    if (!ct) return nullptr;
    entries.push_front({ka, kb, std::move(ct)});
    // A ninth entry drops the one unused for longest; the new one, at the front, cannot be hit.
    if (entries.size() > 8) entries.pop_back();
    return entries.front().ct.get();
  }
  // Builds the key from the content, so separate objects with one definition share a
  // transformation. The axis mapping is not part of the text and need not be, because the
  // SpatialRef constructor sets the same one for all.
  static std::string Key(const OGRSpatialReference& s) {
    char* text = nullptr;
    const char* opts[] = {"FORMAT=WKT2_2018", nullptr};
    std::string out;
    if (s.exportToWkt(&text, opts) == OGRERR_NONE && text) out = text;
    CPLFree(text);
    return out;
  }
};

}  // namespace

// Copies srs, which stays the caller's. Null makes an empty definition, whose kind is Unknown.
HRESULT CreateSpatialReferenceFromOgr(const OGRSpatialReference* srs, ISpatialReference** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto copy = srs ? std::unique_ptr<OGRSpatialReference>(srs->Clone()) : std::make_unique<OGRSpatialReference>();
  SpatialRef* s = new (std::nothrow) SpatialRef(std::move(copy));
  if (!s) return E_OUTOFMEMORY;
  s->AddRef();
  *out = static_cast<IProjectedCoordinateSystem*>(s);
  return S_OK;
}

HRESULT CreateUnknownSpatialReference(ISpatialReference** out) { return CreateSpatialReferenceFromOgr(nullptr, out); }

HRESULT CreateSpatialReference(const std::string& definition, ISpatialReference** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  OGRSpatialReference srs;
  // Clears what earlier GDAL calls left behind, so that an old message does not end up in the text
  // below.
  CPLErrorReset();
  if (srs.SetFromUserInput(definition.c_str()) != OGRERR_NONE)
    return Fail(E_INVALIDARG, "Cannot read the spatial reference '" + definition + "': " +
                                  GdalErrorText("not a known definition"));
  return CreateSpatialReferenceFromOgr(&srs, out);
}

HRESULT CreateSpatialReferenceFromEpsg(int code, ISpatialReference** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  OGRSpatialReference srs;
  CPLErrorReset();
  if (srs.importFromEPSG(code) != OGRERR_NONE)
    return Fail(E_INVALIDARG, "No coordinate system has the EPSG code " + std::to_string(code));
  return CreateSpatialReferenceFromOgr(&srs, out);
}

SpatialReferenceKind KindOf(ISpatialReference* sr) {
  SpatialRef* s = Impl(sr);
  return s ? s->kind() : SpatialReferenceKind::Unknown;
}

const OGRSpatialReference* OgrOf(ISpatialReference* sr) {
  SpatialRef* s = Impl(sr);
  return s ? s->Ogr() : nullptr;
}

std::string WktOf(ISpatialReference* sr) {
  SpatialRef* s = Impl(sr);
  return s ? s->Wkt() : std::string();
}

bool SameSpatialReference(ISpatialReference* a, ISpatialReference* b) {
  const OGRSpatialReference* oa = OgrOf(a);
  const OGRSpatialReference* ob = OgrOf(b);
  // Null, foreign objects and empty definitions all count as unknown. Two unknowns are the same;
  // an unknown never matches a known one.
  bool ea = !oa || oa->IsEmpty(), eb = !ob || ob->IsEmpty();
  if (ea || eb) return ea && eb;
  return SpatialRef::Same(*oa, *ob);
}

// Converts in place. On an error code the arrays are untouched; S_FALSE means that some points
// failed. It passes SUCCEEDED, so a caller that needs every point must compare with S_OK.
HRESULT ProjectPoints(ISpatialReference* from, ISpatialReference* to, size_t n, double* x, double* y, double* z) {
  // Comes before the pointer check because the arrays of an empty shape may be null.
  if (n == 0) return S_OK;
  if (!x || !y) return E_POINTER;
  // Must precede the test for unknown references: two unknown ones count as the same and leave the
  // points as they are, where the test below would refuse them.
  if (SameSpatialReference(from, to)) return S_OK;
  const OGRSpatialReference* a = OgrOf(from);
  const OGRSpatialReference* b = OgrOf(to);
  if (!a || a->IsEmpty() || !b || b->IsEmpty())
    return Fail(QUOR_E_NO_SPATIAL_REFERENCE, "Cannot project: one of the two spatial references is unknown");
  thread_local TransformCache cache;
  CPLErrorReset();
  OGRCoordinateTransformation* ct = cache.Get(*a, *b);
  if (!ct) return Fail(E_FAIL, "Cannot project between the two spatial references: " + GdalErrorText("no transformation"));
  // Starts at 0, so a point that Transform does not mark as done counts as failed.
  std::vector<int> ok(n, 0);
  ct->Transform(n, x, y, z, ok.data());
  bool all = true;
  for (size_t i = 0; i < n; ++i) {
    if (!ok[i]) {
      all = false;
      // If the second of three points fails, x[1] and y[1] become NaN while the others keep their
      // new values, so a failed point cannot pass for a converted one.
      x[i] = y[i] = std::nan("");
      if (z) z[i] = std::nan("");
    }
  }
  return all ? S_OK : S_FALSE;
}

}  // namespace quor::data
