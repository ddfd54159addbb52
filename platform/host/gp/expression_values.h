#pragma once
// The map-algebra expression value: the expression text exactly as given,
// so that a command line can hand a tool its expression. The text is not
// checked here; the tool's own validation reads it.
#include "platform/com/ptr.h"
#include "platform/host/gp/interfaces.h"
#include "platform/host/gp/tool_values.h"

// What the expression data type answers for the tool base's type check.
struct IGPMapAlgebraExpressionType : IUnknown {
  QUOR_IID("{C0F654C1-5C4A-4AAD-B82F-37C94694BEF7}");

 protected:
  ~IGPMapAlgebraExpressionType() = default;
};

namespace quor::host {

inline constexpr CLSID CLSID_GPMapAlgebraExpressionType = MakeGuid("{4A631006-BEDA-4277-B1F6-E9B4296BC77C}");

// Registers the data type with BsCreateInstance (done at load as well); a
// library that only creates it by class ID calls it to stay linked.
bool RegisterExpressionValueClasses();

ComPtr<IGPDataType> MakeExpressionDataType();

}  // namespace quor::host
