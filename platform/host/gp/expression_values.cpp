// The map-algebra expression value and its data type.
#include "platform/host/gp/expression_values.h"

#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <string>

namespace quor::host {
namespace {

class ExpressionValue final : public Object<ExpressionValue, IGPValue, IdentityClone, IGPExpressionValue,
                                            IGPExpressionRewrite> {
 public:
  explicit ExpressionValue(IGPDataType* type) : type_(type) {}

  // ---- IGPValue
  HRESULT get_DataType(IGPDataType** type) override {
    if (!type) return E_POINTER;
    *type = ComPtr<IGPDataType>(type_).Detach();
    return S_OK;
  }
  HRESULT Empty() override {
    text_.clear();
    return S_OK;
  }
  HRESULT IsEmpty(VARIANT_BOOL* empty) override {
    if (!empty) return E_POINTER;
    *empty = text_.empty() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT GetAsText(BSTR* text) override { return OutText(text, text_); }
  HRESULT SetAsText(BSTR text) override {
    // Length-aware: a BSTR may hold embedded NULs, which the text keeps.
    text_ = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
    return S_OK;
  }

  // ---- IClone
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    auto c = Make(type_.get());
    c->text_ = text_;
    *copy = static_cast<IClone*>(c.Detach());
    return S_OK;
  }

  // ---- IGPExpressionValue
  HRESULT get_ExpressionText(BSTR* text) override { return OutText(text, text_); }

  // ---- IGPExpressionRewrite: this host keeps no rewriting rules, so the
  // text comes back as it went in.
  HRESULT Rewrite(BSTR text, BSTR* rewritten) override {
    return OutText(rewritten, text ? std::wstring(text, SysStringLen(text)) : std::wstring());
  }

 private:
  ComPtr<IGPDataType> type_;
  std::wstring text_;
};

class ExpressionDataType final
    : public Object<ExpressionDataType, IGPDataType, IdentityClone, IGPMapAlgebraExpressionType> {
 public:
  HRESULT get_Name(BSTR* name) override { return OutText(name, L"GPMapAlgebraExpression"); }
  HRESULT get_DisplayName(BSTR* name) override { return OutText(name, L"Map Algebra expression"); }
  HRESULT CreateValue(BSTR text, IGPValue** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    auto v = ExpressionValue::Make(static_cast<IGPDataType*>(this));
    HRESULT hr = v->SetAsText(text);
    if (FAILED(hr)) return hr;
    *value = static_cast<IGPValue*>(v.Detach());
    return S_OK;
  }
  HRESULT ValidateDataType(IGPDataType* other, IGPMessage** message) override {
    if (message) *message = nullptr;
    if (!other) return E_POINTER;
    CLSID c{};
    return SUCCEEDED(other->GetClassID(&c)) && c == CLSID_GPMapAlgebraExpressionType ? S_OK : S_FALSE;
  }
  HRESULT ValidateValue(IGPValue* value, IGPMessage** message) override {
    if (message) *message = nullptr;
    if (!value) return E_POINTER;
    const bool fits = static_cast<bool>(As<IGPExpressionValue>(value));
    if (message)
      *message = fits ? MakeMessage(quorGPMessageTypeInformative, 0, L"").Detach()
                      : MakeMessage(quorGPMessageTypeError, 0, L"The value is not a map algebra expression.").Detach();
    return fits ? S_OK : S_FALSE;
  }
  HRESULT get_ValueKind(int32_t* kind) override {
    if (!kind) return E_POINTER;
    *kind = 0;  // a kind of its own, none of the plain ones
    return S_OK;
  }
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_GPMapAlgebraExpressionType;
    return S_OK;
  }
  HRESULT Clone(IClone** copy) override {
    if (!copy) return E_POINTER;
    *copy = static_cast<IClone*>(Make().Detach());
    return S_OK;
  }
};

}  // namespace

ComPtr<IGPDataType> MakeExpressionDataType() {
  return ComPtr<IGPDataType>(static_cast<IGPDataType*>(ExpressionDataType::Make().get()));
}

bool RegisterExpressionValueClasses() {
  static const bool done = RegisterHostClass(CLSID_GPMapAlgebraExpressionType, &ExpressionDataType::Create);
  return done;
}

namespace {
const bool kRegistered = RegisterExpressionValueClasses();
}  // namespace

}  // namespace quor::host
