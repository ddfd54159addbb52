/*
 * Converts field definitions, shape types, dates and cell values between the host's COM interfaces
 * and OGR. OgrFieldOf and OgrShapeType translate towards OGR, HostTypeOf and HostShapeType back.
 * VariantToOgr and OgrToVariant carry single values across and lean on FromOleDate and ToOleDate
 * for dates. The type tables have to agree: a column that HostTypeOf reports as single must leave
 * OgrToVariant as VT_R4, which is also what get_VarType names for it. Nothing here takes a store's
 * lock, so that is left to the callers.
 */
#include "platform/host/data/feature_parts.h"

#include "platform/host/data/ogr_store.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace quor::data::feature_parts {

HRESULT FieldImpl::get_VarType(VARTYPE* vt) {
  if (!vt) return E_POINTER;
  switch (type_) {
    case quorFieldTypeSmallInteger: *vt = VT_I2; break;
    case quorFieldTypeInteger: case quorFieldTypeOID: *vt = VT_I4; break;
    case quorFieldTypeSingle: *vt = VT_R4; break;
    case quorFieldTypeDouble: *vt = VT_R8; break;
    case quorFieldTypeString: *vt = VT_BSTR; break;
    case quorFieldTypeDate: *vt = VT_DATE; break;
    case quorFieldTypeGeometry: *vt = VT_UNKNOWN; break;
    default: *vt = VT_ARRAY | VT_UI1; break;
  }
  return S_OK;
}

// The verdict goes into ok; a value that does not fit still returns S_OK. Fitting means that OLE
// can convert it to the type from get_VarType: for a small integer field the text "12" passes,
// while 40000 overflows VT_I2 and is refused.
HRESULT FieldImpl::CheckValue(VARIANT v, VARIANT_BOOL* ok) {
  if (!ok) return E_POINTER;
  *ok = VARIANT_FALSE;
  if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
    *ok = nullable_;
    return S_OK;
  }
  VARTYPE want;
  get_VarType(&want);
  // Shapes are judged by variant type alone; the object is not asked whether it is a geometry.
  if (want == VT_UNKNOWN) {
    *ok = v.vt == VT_UNKNOWN ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  VARIANT c;
  VariantInit(&c);
  if (SUCCEEDED(VariantChangeType(&c, &v, 0, want))) *ok = VARIANT_TRUE;
  VariantClear(&c);
  return S_OK;
}

// Writes the members directly and so bypasses the checks in put_Name and put_Type; the caller must
// pass a non-empty name and a known type code.
FieldImpl* MakeField(const std::string& name, int32_t type) {
  auto* f = NewObject<FieldImpl>();
  f->name_ = name;
  f->type_ = type;
  return f;
}

// The getter hands over a BSTR that has to be freed here; a null one reads as an empty name.
std::string FieldName(IField* f) {
  BSTR b = nullptr;
  f->get_Name(&b);
  std::string s = Utf8(b);
  SysFreeString(b);
  return s;
}
int32_t FieldType(IField* f) {
  int32_t t = -1;
  f->get_Type(&t);
  return t;
}

// ---------------------------------------------------------------- values

// OLE dates count days from 1899-12-30.
double ToOleDate(int y, int mo, int d, int h, int mi, float s) {
  // Years are counted from March, so a leap day comes last and one formula covers the month
  // lengths. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 is 0.
  auto days = [](int y, int m, int d) {
    y -= m <= 2;
    // Integer division truncates towards zero, so negative years are shifted first to round the
    // 400-year era down.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;  // days since 1970-01-01
  };
  // Day 0 of 1970 is OLE day 25569, so noon on 1970-01-01 gives 25569.5.
  return days(y, mo, d) + 25569.0 + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
}
void FromOleDate(double v, int* y, int* mo, int* d, int* h, int* mi, float* s) {
  // Runs the steps of ToOleDate backwards: 25569.5 gives z 719468, era 4, doe 135080, yoe 369, doy
  // 306 and mp 10, which is 1 January 1970, and leaves 43200 seconds for 12:00.
  double whole = std::floor(v);
  long z = static_cast<long>(whole) - 25569 + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  // Leap days are taken out before dividing by 365; otherwise late days of an era would spill into
  // the next year.
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long yy = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *mo = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yy + (*mo <= 2));
  // Rounding to milliseconds removes the noise of the binary day fraction before the truncating
  // casts, which could otherwise turn 08:00 into 07:59.
  double secs = std::round((v - whole) * 86400.0 * 1000.0) / 1000.0;
  *h = static_cast<int>(secs / 3600);
  *mi = static_cast<int>((secs - *h * 3600) / 60);
  *s = static_cast<float>(secs - *h * 3600 - *mi * 60);
}

int32_t HostTypeOf(const OGRFieldDefn* f) {
  switch (f->GetType()) {
    case OFTInteger: return f->GetSubType() == OFSTInt16 ? quorFieldTypeSmallInteger : quorFieldTypeInteger;
    case OFTInteger64: return quorFieldTypeDouble;  // no 64-bit integer type among the host's codes
    case OFTReal: return f->GetSubType() == OFSTFloat32 ? quorFieldTypeSingle : quorFieldTypeDouble;
    case OFTDate: case OFTDateTime: case OFTTime: return quorFieldTypeDate;
    case OFTBinary: return quorFieldTypeBlob;
    default: return quorFieldTypeString;
  }
}

HRESULT OgrFieldOf(IField* f, OGRFieldDefn* out) {
  int32_t t = FieldType(f);
  std::string name = FieldName(f);
  // A bad name is refused before out is touched; a bad type is found only after the name has been
  // set.
  HRESULT hr = CheckObjectName(name, "field");
  if (FAILED(hr)) return hr;
  LONG len = 0, prec = 0, scale = 0;
  f->get_Length(&len);
  f->get_Precision(&prec);
  f->get_Scale(&scale);
  out->SetName(name.c_str());
  switch (t) {
    // The type is set first because OGR checks a subtype against the field's current type.
    case quorFieldTypeSmallInteger: out->SetType(OFTInteger); out->SetSubType(OFSTInt16); break;
    case quorFieldTypeInteger: out->SetType(OFTInteger); if (len > 0) out->SetWidth(len); break;
    case quorFieldTypeSingle: out->SetType(OFTReal); out->SetSubType(OFSTFloat32); break;
    case quorFieldTypeDouble: out->SetType(OFTReal); break;
    case quorFieldTypeString: out->SetType(OFTString); out->SetWidth(len > 0 ? len : 254); break;
    case quorFieldTypeDate: out->SetType(OFTDateTime); break;
    case quorFieldTypeBlob: out->SetType(OFTBinary); break;
    // Row id and geometry fields end here too, so callers must keep them out of the attribute
    // columns.
    default: return Fail(E_INVALIDARG, "Field '" + name + "' has a type that cannot be stored as an attribute");
  }
  if (t == quorFieldTypeDouble && prec > 0) out->SetWidth(prec), out->SetPrecision(scale);
  return S_OK;
}

// Lines and polygons map to the multi types because one host shape can have several parts.
// HostShapeType folds single and multi back together, ignoring Z and M.
OGRwkbGeometryType OgrShapeType(int32_t type, bool z) {
  OGRwkbGeometryType t = type == quorGeometryPoint        ? wkbPoint
                         : type == quorGeometryMultipoint ? wkbMultiPoint
                         : type == quorGeometryPolyline   ? wkbMultiLineString
                         : type == quorGeometryPolygon    ? wkbMultiPolygon
                                                          : wkbUnknown;
  return z ? OGR_GT_SetZ(t) : t;
}

int32_t HostShapeType(OGRwkbGeometryType t) {
  switch (wkbFlatten(t)) {
    case wkbPoint: return quorGeometryPoint;
    case wkbMultiPoint: return quorGeometryMultipoint;
    case wkbLineString: case wkbMultiLineString: return quorGeometryPolyline;
    case wkbPolygon: case wkbMultiPolygon: return quorGeometryPolygon;
    default: return quorGeometryNull;
  }
}

HRESULT VariantToOgr(OGRFeature* f, int i, const VARIANT& v, const std::string& what) {
  if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
    f->SetFieldNull(i);
    return S_OK;
  }
  const OGRFieldDefn* d = f->GetFieldDefnRef(i);
  VARIANT c;
  VariantInit(&c);
  // Clears c on the failure path; this works at any point below because c is initialised first.
  auto bad = [&] {
    VariantClear(&c);
    return Fail(DISP_E_TYPEMISMATCH, "The value does not fit field '" + std::string(d->GetNameRef()) + "' of " + what);
  };
  switch (d->GetType()) {
    case OFTInteger:
      if (FAILED(VariantChangeType(&c, &v, 0, VT_I4))) return bad();
      // The conversion to VT_I4 lets 40000 through, so the 16-bit range needs its own check.
      if (d->GetSubType() == OFSTInt16 && (c.lVal < -32768 || c.lVal > 32767)) return bad();
      f->SetField(i, c.lVal);
      break;
    case OFTInteger64:
      if (FAILED(VariantChangeType(&c, &v, 0, VT_I8))) return bad();
      f->SetField(i, static_cast<GIntBig>(c.llVal));
      break;
    case OFTReal:
      if (FAILED(VariantChangeType(&c, &v, 0, VT_R8))) return bad();
      f->SetField(i, c.dblVal);
      break;
    case OFTDate: case OFTDateTime: case OFTTime: {
      if (FAILED(VariantChangeType(&c, &v, 0, VT_DATE))) return bad();
      int y, mo, dd, h, mi;
      float s;
      FromOleDate(c.date, &y, &mo, &dd, &h, &mi, &s);
      // The final 0 is OGR's flag for an unknown time zone, as an OLE date carries none.
      f->SetField(i, y, mo, dd, h, mi, s, 0);
      break;
    }
    default: {
      if (FAILED(VariantChangeType(&c, &v, 0, VT_BSTR))) return bad();
      auto s = WideToUtf8(c.bstrVal ? c.bstrVal : L"");
      if (!s) return bad();
      f->SetField(i, s->c_str());
    }
  }
  VariantClear(&c);
  return S_OK;
}

// Overwrites v without clearing it, so it must own nothing on entry; afterwards the caller owns
// any string or array in it. Unset and null fields both become VT_NULL.
HRESULT OgrToVariant(const OGRFeature* f, int i, VARIANT* v) {
  VariantInit(v);
  if (!f->IsFieldSetAndNotNull(i)) {
    v->vt = VT_NULL;
    return S_OK;
  }
  const OGRFieldDefn* d = f->GetFieldDefnRef(i);
  switch (d->GetType()) {
    case OFTInteger:
      if (d->GetSubType() == OFSTInt16) v->vt = VT_I2, v->iVal = static_cast<int16_t>(f->GetFieldAsInteger(i));
      else v->vt = VT_I4, v->lVal = f->GetFieldAsInteger(i);
      break;
    // Matches the double that HostTypeOf reports; whole numbers are exact up to 2^53.
    case OFTInteger64: v->vt = VT_R8, v->dblVal = static_cast<double>(f->GetFieldAsInteger64(i)); break;
    case OFTReal:
      if (d->GetSubType() == OFSTFloat32) v->vt = VT_R4, v->fltVal = static_cast<float>(f->GetFieldAsDouble(i));
      else v->vt = VT_R8, v->dblVal = f->GetFieldAsDouble(i);
      break;
    case OFTDate: case OFTDateTime: case OFTTime: {
      int y = 1899, mo = 12, dd = 30, h = 0, mi = 0, tz = 0;
      float s = 0;
      f->GetFieldAsDateTime(i, &y, &mo, &dd, &h, &mi, &s, &tz);
      v->vt = VT_DATE;
      // A time-only field has no day, so it becomes a bare day fraction: 06:00 gives 0.25.
      v->date = d->GetType() == OFTTime ? (h * 3600.0 + mi * 60.0 + s) / 86400.0 : ToOleDate(y, mo, dd, h, mi, s);
      break;
    }
    case OFTBinary: {
      int n = 0;
      const GByte* b = const_cast<OGRFeature*>(f)->GetFieldAsBinary(i, &n);
      // The bytes belong to the feature and are copied. The variant's type is set only once the
      // array exists, so running out of memory leaves v empty.
      SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
      if (!a) return E_OUTOFMEMORY;
      if (n) std::memcpy(a->pvData, b, n);
      v->vt = VT_ARRAY | VT_UI1, v->parray = a;
      break;
    }
    default:
      v->vt = VT_BSTR;
      v->bstrVal = Bstr(f->GetFieldAsString(i));
  }
  return S_OK;
}

}  // namespace quor::data::feature_parts
