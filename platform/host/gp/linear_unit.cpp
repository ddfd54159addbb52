#include "platform/host/gp/linear_unit.h"

#include "platform/basalt/create.h"
#include "platform/host/gp/object.h"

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

}  // namespace quor::host
