// The map-algebra expression value and its data type.
#include "platform/host/gp/expression_values.h"

#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/value_type.h"

#include <string>

namespace quor::host {
namespace {

class ExpressionValue final : public Object<ExpressionValue, TextValue, IdentityClone, IGPExpressionValue,
                                            IGPExpressionRewrite> {
 public:
  explicit ExpressionValue(IGPDataType* type) { type_ = type; }

  // ---- IGPValue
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
};

const ValueTypeFacts kExpressionType{
    CLSID_GPMapAlgebraExpressionType,
    L"GPMapAlgebraExpression",
    L"Map Algebra expression",
    [](IGPDataType* type, BSTR text, IGPValue** value) { return ValueFromText(ExpressionValue::Make(type), text, value); },
    [](IGPValue* value) { return static_cast<bool>(As<IGPExpressionValue>(value)); },
    L"The value is not a map algebra expression.",
};

}  // namespace

ComPtr<IGPDataType> MakeExpressionDataType() { return MakeValueDataType<IGPMapAlgebraExpressionType>(kExpressionType); }

bool RegisterExpressionValueClasses() {
  static const bool done = RegisterValueDataType<IGPMapAlgebraExpressionType>(kExpressionType);
  return done;
}

namespace {
const bool kRegistered = RegisterExpressionValueClasses();
}  // namespace

}  // namespace quor::host
