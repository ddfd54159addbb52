#include "platform/host/gp/linear_unit.h"

#include "platform/basalt/create.h"
#include "platform/host/gp/object.h"

#include <cwctype>

namespace quor::host {

namespace {

HRESULT CreateLinearUnitType(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto type = MakeDataType(CLSID_GPLinearUnitType);
  return type ? type->QueryInterface(riid, ppv) : E_FAIL;
}

// An empty value, as the host's own value classes are made.
HRESULT CreateLinearUnitValue(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto value = MakeValue(MakeDataType(CLSID_GPLinearUnitType).get(), L"");
  return value ? value->QueryInterface(riid, ppv) : E_FAIL;
}

const HostClassRegistrar typeRegistrar(CLSID_LinearUnitType, &CreateLinearUnitType);
const HostClassRegistrar valueRegistrar(CLSID_LinearUnitValue, &CreateLinearUnitValue);

}  // namespace

std::wstring CanonicalLinearUnit(std::wstring_view word) {
  static const struct {
    const wchar_t* name;
    const wchar_t* words[5];  // lower case, without blanks or underscores
  } kUnits[] = {
      {L"Inches", {L"inches", L"inch", L"in"}},
      {L"Points", {L"points", L"point", L"pt"}},
      {L"Feet", {L"feet", L"foot", L"ft"}},
      {L"Yards", {L"yards", L"yard", L"yd"}},
      {L"Miles", {L"miles", L"mile", L"mi"}},
      {L"NauticalMiles", {L"nauticalmiles", L"nauticalmile", L"nmi"}},
      {L"Millimeters", {L"millimeters", L"millimeter", L"millimetres", L"millimetre", L"mm"}},
      {L"Centimeters", {L"centimeters", L"centimeter", L"centimetres", L"centimetre", L"cm"}},
      {L"Decimeters", {L"decimeters", L"decimeter", L"decimetres", L"decimetre", L"dm"}},
      {L"Meters", {L"meters", L"meter", L"metres", L"metre", L"m"}},
      {L"Kilometers", {L"kilometers", L"kilometer", L"kilometres", L"kilometre", L"km"}},
      {L"DecimalDegrees", {L"decimaldegrees", L"decimaldegree"}},
      {L"Unknown", {L"unknown"}},
  };
  std::wstring w;
  for (wchar_t c : word)
    if (c != L' ' && c != L'_') w.push_back(static_cast<wchar_t>(std::towlower(c)));
  for (const auto& u : kUnits)
    for (const wchar_t* known : u.words)
      if (known && w == known) return u.name;
  return {};
}

}  // namespace quor::host
