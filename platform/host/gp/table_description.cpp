/*
 * Registers a raster-band element that keeps a table's name and fields, and supplies the field
 * collection such an element hands out. The element passes its own pointer to the shared helper,
 * so the collection is made on first request.
 */
#include "platform/host/gp/table_description.h"

#include "platform/host/data/feature.h"
#include "platform/host/gp/object.h"

namespace quor::host {

HRESULT HandOutFields(ComPtr<IFields>& held, IFields** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A failed creation leaves held null, so a later call tries again.
  if (!held) {
    ComPtr<IFieldsEdit> made;
    HRESULT hr = data::CreateFields(made.put());
    if (FAILED(hr)) return hr;
    held = As<IFields>(made.get());
  }
  *out = ComPtr<IFields>(held).Detach();
  return S_OK;
}

namespace {

class RasterBandElement : public Object<RasterBandElement, IDETable> {
 public:
  HRESULT put_Name(BSTR name) override {
    name_ = name ? name : L"";
    return S_OK;
  }
  HRESULT get_Name(BSTR* name) override { return OutText(name, name_); }
  HRESULT get_Fields(IFields** fields) override {
    return HandOutFields(fields_, fields);
  }
  HRESULT putref_Fields(IFields* fields) override {
    // After null, the next get_Fields makes a new empty collection.
    fields_ = fields;
    return S_OK;
  }

 private:
  std::wstring name_;
  ComPtr<IFields> fields_;
};

struct Registration {
  Registration() { RegisterHostClass(CLSID_DERasterBand, &RasterBandElement::Create); }
};
const Registration registration;

}  // namespace

}  // namespace quor::host
