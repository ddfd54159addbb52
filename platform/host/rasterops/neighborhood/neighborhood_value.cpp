// The value of a neighbourhood parameter: its text ("Rectangle 3 3 CELL"),
// checked when it is set, and the neighbourhood object the operators take.
#include "platform/host/data/error.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/tool_values.h"
#include "platform/host/gp/value_type.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/host/rasterops/neighborhood/neighborhood.h"
#include "platform/com/text.h"

#include <optional>

namespace quor::raster {

namespace {

using host::Object;
using host::OutText;

class NeighborhoodValue final : public Object<NeighborhoodValue, host::TextValue, host::TextClone<NeighborhoodValue>,
                                              IGPNeighborhoodValue, IGPNeighborhoodShape> {
 public:
  explicit NeighborhoodValue(IGPDataType* type) { type_ = type; }

  // ---- IGPValue
  HRESULT Empty() override {
    parsed_.reset();
    return TextValue::Empty();
  }
  HRESULT SetAsText(BSTR text) override {
    return SetCheckedText(text, [this](const std::wstring& t) -> HRESULT {
      auto utf8 = WideToUtf8(t);
      if (!utf8) return data::Fail(E_INVALIDARG, "The neighborhood text is not valid Unicode.");
      try {
        parsed_ = Neighborhood::Parse(*utf8);
      } catch (const OpError& e) {
        return data::Fail(e.hr(), e.what());
      }
      return S_OK;
    });
  }

  // ---- IClone
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make(type_.get());
    c->text_ = text_;
    c->parsed_ = parsed_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

  // ---- IGPNeighborhoodValue
  HRESULT get_Neighborhood(IUnknown** neighborhood) override {
    if (!neighborhood) return E_POINTER;
    *neighborhood = nullptr;
    if (text_.empty()) return S_FALSE;
    ComPtr<IRasterNeighborhood> n;
    HRESULT hr = host::CreateByClass(CLSID_RasterNeighborhood, &n);
    if (FAILED(hr)) return hr;
    BString t(text_.c_str());
    hr = n->put_Text(t.get());
    if (FAILED(hr)) return hr;
    *neighborhood = ComPtr<IUnknown>(n.get()).Detach();
    return S_OK;
  }
  HRESULT get_Kind(int32_t* kind) override {
    if (!kind) return E_POINTER;
    *kind = parsed_ ? static_cast<int32_t>(parsed_->kind) : 0;
    return S_OK;
  }
  HRESULT put_Kind(int32_t) override { return E_NOTIMPL; }
  HRESULT GetDimensions(double* first, double* second, int32_t* units) override {
    if (!first || !second || !units) return E_POINTER;
    const Neighborhood n = parsed_.value_or(Neighborhood{});
    const bool box = n.kind == NeighborhoodKind::Rectangle;
    *first = box ? n.width : n.radius;
    *second = box ? n.height : n.innerRadius;
    *units = n.mapUnits ? 2 : 1;
    return S_OK;
  }
  HRESULT get_CheckFlag(VARIANT_BOOL* flag) override {
    if (!flag) return E_POINTER;
    *flag = VARIANT_FALSE;  // the text was checked when it was set
    return S_OK;
  }
  HRESULT get_CheckCode(int32_t* code) override {
    if (!code) return E_POINTER;
    *code = 0;
    return S_OK;
  }
  HRESULT ReadSize(double*, int32_t*) override { return E_NOTIMPL; }
  HRESULT SetSize(double, int32_t) override { return E_NOTIMPL; }
  HRESULT put_CellSizeFlag(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT put_CellSize(double) override { return E_NOTIMPL; }
  HRESULT Adapt(double, IUnknown*, int32_t*) override { return E_NOTIMPL; }

  // ---- IGPNeighborhoodShape
  HRESULT get_Width(double* width) override {
    int32_t u = 0;
    double second = 0;
    return GetDimensions(width, &second, &u);
  }
  HRESULT get_Height(double* height) override {
    int32_t u = 0;
    double first = 0;
    return GetDimensions(&first, height, &u);
  }
  HRESULT get_Units(int32_t* units) override {
    double a = 0, b = 0;
    return GetDimensions(&a, &b, units);
  }
  HRESULT put_Units(int32_t) override { return E_NOTIMPL; }
  // The dimensions stay those of the text.
  HRESULT SetDimensions(double, double, int32_t) override { return S_OK; }

 private:
  std::optional<Neighborhood> parsed_;
};

const host::ValueTypeFacts kNeighborhoodType{
    host::CLSID_GPSANeighborhoodType,
    L"GPSANeighborhood",
    L"Neighborhood",
    [](IGPDataType* type, BSTR text, IGPValue** value) {
      return host::ValueFromText(NeighborhoodValue::Make(type), text, value);
    },
    // A text value passes here; the neighbourhood check names what it lacks.
    [](IGPValue* value) {
      return host::As<IGPNeighborhoodValue>(value) || host::ValueKind(value) == quorGPValueString;
    },
    L"The value is not a neighborhood: give the shape, its sizes and CELL or MAP, such as \"Rectangle 3 3 CELL\", "
    L"\"Circle 2 CELL\", \"Annulus 1 3 CELL\" or \"Wedge 3 0 90 CELL\", or a kernel file, such as "
    L"\"Irregular kernel.txt\" or \"Weight kernel.txt\".",
};

}  // namespace

bool RegisterNeighborhoodValueType() {
  static const bool done = host::RegisterValueDataType<IGPNeighborhoodType>(kNeighborhoodType);
  return done;
}

}  // namespace quor::raster
