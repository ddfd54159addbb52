#pragma once
// The neighbourhood tools over the host's neighbourhood operator: focal and
// block statistics of a raster over a neighbourhood, point and line
// statistics of features, the low and high pass filter and focal flow.
// Each is its row and its Run.
#include "GPZUFunctions/catalogue/CatalogueTool.h"
#include "platform/basalt/string.h"

// A tool with a statistics keyword: one outside the tool's list is
// refused, not run as MEAN.
class GPZUStatisticsKeywordTool : public GPZUCatalogueTool {
 public:
  using GPZUCatalogueTool::GPZUCatalogueTool;

 protected:
  // The operator's code of the keyword of parameter index (MEAN, 3, when
  // it is empty); E_INVALIDARG with a message for a keyword outside list.
  HRESULT ListedStatistic(int32_t index, const wchar_t* list, int32_t* code);
};

// Focal and block statistics share their records and their reads; they
// differ in the operator's method.
class GPZUNeighborhoodStatisticsTool : public GPZUStatisticsKeywordTool {
 public:
  enum class Method { Block, Focal };
  GPZUNeighborhoodStatisticsTool(const GPZUFunc::CatalogueRow& row, Method method, IUnknown* outer);

 protected:
  HRESULT Run() override;

 private:
  Method method_;
};

class GPZUFocalStatistics final : public GPZUNeighborhoodStatisticsTool {
 public:
  explicit GPZUFocalStatistics(IUnknown* outer);
};

class GPZUBlockStatistics final : public GPZUNeighborhoodStatisticsTool {
 public:
  explicit GPZUBlockStatistics(IUnknown* outer);
};

class GPZUFilter final : public GPZUCatalogueTool {
 public:
  explicit GPZUFilter(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUFocalFlow final : public GPZUCatalogueTool {
 public:
  explicit GPZUFocalFlow(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUPointStatistics final : public GPZUStatisticsKeywordTool {
 public:
  explicit GPZUPointStatistics(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

// Line statistics keeps a statistics list of its own, shorter for a field
// of floating-point numbers, converts its keyword itself and keeps its
// field in step with LENGTH, which needs none.
class GPZULineStatistics final : public GPZUStatisticsKeywordTool {
 public:
  explicit GPZULineStatistics(IUnknown* outer);

  void GetKeywordList(uint32_t labelId, BString& text) override;
  void UpdateDependentParameter(int32_t index, IArray* values) override;
  void UpdateFieldParameter(IGPParameter* statistics, IArray* values);
  // S_OK with the operator's code of the keyword (case ignored) in the
  // current list; E_FAIL, the code left 3, when it is not in that list.
  HRESULT StatisticCode(const wchar_t* keyword, int32_t* code) const;
  bool fullList() const { return fullList_; }

 protected:
  HRESULT Run() override;

 private:
  // The field type (2 or 3: single or double) decides the list.
  void SetListFor(int32_t fieldType) { fullList_ = fieldType != 2 && fieldType != 3; }
  // The current list as the codes of a coded-value domain; false for any
  // other domain.
  bool FillStatistics(IUnknown* domain) const;

  bool fullList_ = true;
  String lastField_;
};
