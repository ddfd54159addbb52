#pragma once
// The zonal tools over the host's zonal operator: statistics of a value
// raster within the zones of a zone raster, as a raster or as a table.
#include "GPZUFunctions/catalogue/CatalogueTool.h"
#include "platform/host/data/feature.h"
#include "platform/host/rasterops/types.h"

#include <string>
#include <vector>

namespace quor::jobs {
class DistributedJobService;
class JobBatch;
}  // namespace quor::jobs
namespace Farrow {
class CouchDBClient;
}  // namespace Farrow

// The keyword lists of the statistics parameter: combined statistics only
// in the table tool; the counting statistics for integer and floating values alike.
const wchar_t* ZonalStatisticsKeywords(bool integerValues, bool combinedAllowed);

// The tools that read zone data with a zone field.
class GPZUZonalTool : public GPZUCatalogueTool {
 public:
  GPZUZonalTool(const GPZUFunc::CatalogueRow& row, IUnknown* outer);
  ~GPZUZonalTool() override;

 protected:
  // The zone data at index with its field at index + 1: a raster (zones are
  // its cells when the field is VALUE, else that field of each cell's row of
  // its attribute table) or features, rasterized by the field on the grid of
  // gridSource (features are refused without one).
  HRESULT ReadZones(int32_t index, IGeoDataset* gridSource, quor::ComPtr<IGeoDataset>* zones);
  // The input at index as features; null when it is not.
  quor::ComPtr<IFeatureClass> FeatureInput(int32_t index);

 private:
  // A name for zones made here; the file is removed with the tool. Throws
  // OpError when no name can be had.
  std::string TemporaryZones();
  std::vector<std::string> temporary_;
};

// Statistics tools share their reads of the zones and the value raster.
class GPZUZonalStatisticsTool : public GPZUZonalTool {
 public:
  GPZUZonalStatisticsTool(const GPZUFunc::CatalogueRow& row, bool combined, IUnknown* outer);

 protected:
  // Zones (with their field checked) and values; the first failure's code.
  HRESULT ReadZonesAndValues(quor::ComPtr<IGeoDataset>* zones, quor::ComPtr<IGeoDataset>* values);
  // The statistics parameter's domain refilled with the list.
  void FillStatistics(int32_t record, bool integerValues);
  void FillCodes(IGPCodedValueDomain* coded, bool integerValues);
  // The statistics list follows the value raster: integer or not.
  void UpdateDependentParameter(int32_t index, IArray* values) override;

 private:
  int32_t StatisticsIndex() const { return combined_ ? 5 : 4; }
  bool combined_;
};

class GPZUZonalStatistics final : public GPZUZonalStatisticsTool {
 public:
  explicit GPZUZonalStatistics(IUnknown* outer);

  // The run spread over the host's distributed job service: S_FALSE when it
  // is not distributed (the service is off, the value raster has at most
  // 25,000,000 cells, or fewer than two jobs); else the run's answer, the
  // output written and connected on success. op: the zonal operator, told
  // the output and the environment.
  HRESULT ExecuteDistributed(IUnknown* op, IGeoDataset* zone, IGeoDataset* value, IDataElement* output,
                             int32_t statistic, VARIANT_BOOL ignoreNoData);

 protected:
  HRESULT Run() override;

 private:
  // The results of the ended jobs into the output.
  HRESULT CollectDistributed(quor::jobs::DistributedJobService& service, quor::jobs::JobBatch& batch, int32_t jobs,
                             Farrow::CouchDBClient& couch, bool created, const std::wstring& database,
                             uint64_t partialBound, IRasterAnalysisEnvironment* env, const quor::raster::Operand& zones,
                             quor::raster::RunOptions& options, int32_t bits, VARIANT_BOOL ignoreNoData,
                             const std::string& outPath, IDataElement* output);
};

class GPZUZonalStatisticsAsTable final : public GPZUZonalStatisticsTool {
 public:
  explicit GPZUZonalStatisticsAsTable(IUnknown* outer);
  void GetKeywordList(uint32_t labelId, BString& text) override;

 protected:
  HRESULT Run() override;
};

class GPZUZonalFill final : public GPZUCatalogueTool {
 public:
  explicit GPZUZonalFill(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

// The tools whose zones carry a processing cell size.
class GPZUZonalCellSizeTool : public GPZUZonalTool {
 public:
  using GPZUZonalTool::GPZUZonalTool;

 protected:
  // The cell size parameter, when given, set on the operator's analysis
  // environment (after PrepareExecute).
  void HandCellSize(IUnknown* op, int32_t index);
};

class GPZUTabulateArea final : public GPZUZonalCellSizeTool {
 public:
  explicit GPZUTabulateArea(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUZonalGeometryAsTable final : public GPZUZonalCellSizeTool {
 public:
  explicit GPZUZonalGeometryAsTable(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

class GPZUZonalGeometry final : public GPZUZonalCellSizeTool {
 public:
  explicit GPZUZonalGeometry(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

// The histogram table only: a graph output is refused, not drawn.
class GPZUZonalHistogram final : public GPZUZonalCellSizeTool {
 public:
  explicit GPZUZonalHistogram(IUnknown* outer);

 protected:
  HRESULT Run() override;
};
