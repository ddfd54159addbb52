#pragma once
// The local tools: a value per cell from a stack of inputs through the
// host's local operator. The nine tools differ in their records, how they
// read their inputs and the operation they call; each is a row here.
#include "GPZUFunctions/framework/GPZUFuncBase.h"

#include <cstddef>
#include <cstdint>

namespace GPZUFunc {

enum class LocalTool : int32_t {
  CellStatistics,
  Popularity,
  Rank,
  HighestPosition,
  LowestPosition,
  Combine,
  EqualToFrequency,
  GreaterThanFrequency,
  LessThanFrequency,
  Count
};

struct LocalToolRow {
  const wchar_t* className;
  const wchar_t* toolName;
  CLSID clsid;
  int32_t outputIndex;
};

extern const LocalToolRow kLocalTools[static_cast<size_t>(LocalTool::Count)];

// GPZUFuncBase::GetMultiRaster of the tool (E_NOINTERFACE for a tool of
// another base).
HRESULT GetMultiRaster(GPRasterFuncBase& tool, int32_t index, IUnknown** out);

}  // namespace GPZUFunc

class GPZULocalToolBase : public GPZUFuncBase {
 public:
  GPZULocalToolBase(GPZUFunc::LocalTool tool, IUnknown* outer);
  const wchar_t* GetClassName() const override;
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;

  GPZUFunc::LocalTool tool() const { return tool_; }

 private:
  const GPZUFunc::LocalToolRow& row() const { return GPZUFunc::kLocalTools[static_cast<size_t>(tool_)]; }
  GPZUFunc::LocalTool tool_;
};

template <GPZUFunc::LocalTool Tool>
class GPZULocalTool final : public GPZULocalToolBase {
 public:
  explicit GPZULocalTool(IUnknown* outer) : GPZULocalToolBase(Tool, outer) {}
};

using GPZUCellStatistics = GPZULocalTool<GPZUFunc::LocalTool::CellStatistics>;
using GPZUPopularity = GPZULocalTool<GPZUFunc::LocalTool::Popularity>;
using GPZURank = GPZULocalTool<GPZUFunc::LocalTool::Rank>;
using GPZUHighestPosition = GPZULocalTool<GPZUFunc::LocalTool::HighestPosition>;
using GPZULowestPosition = GPZULocalTool<GPZUFunc::LocalTool::LowestPosition>;
using GPZUCombine = GPZULocalTool<GPZUFunc::LocalTool::Combine>;
using GPZUEqualToFrequency = GPZULocalTool<GPZUFunc::LocalTool::EqualToFrequency>;
using GPZUGreaterThanFrequency = GPZULocalTool<GPZUFunc::LocalTool::GreaterThanFrequency>;
using GPZULessThanFrequency = GPZULocalTool<GPZUFunc::LocalTool::LessThanFrequency>;
