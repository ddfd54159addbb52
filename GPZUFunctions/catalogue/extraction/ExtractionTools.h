#pragma once
// The extraction tools over the host's extraction operator: a raster cut
// down to the cells a where clause, a mask or an entered shape selects.
#include "GPZUFunctions/catalogue/CatalogueTool.h"
#include "GPZUFunctions/catalogue/extraction/MultiValueFields.h"
#include "platform/host/data/shape.h"

#include <string>
#include <vector>

// The six raster extractions: the input raster, the output and the flag of
// the tool base that only they raise; each tool gives its selection.
class GPZUExtractionTool : public GPZUCatalogueTool {
 protected:
  GPZUExtractionTool(const GPZUFunc::CatalogueRow& row, IUnknown* outer);
  // The input raster (a failed read ends the run) and the output; then the
  // method on the prepared operator and the connection.
  template <class Call>
  HRESULT RunOnOperator(int32_t outputIndex, Call call);
  // INSIDE (any case) or anything else: true; OUTSIDE: false.
  VARIANT_BOOL InsideFlag(int32_t index);
  // A selection the tool could not read: the run fails with the reason
  // (never a quiet S_FALSE).
  HRESULT Refused(const std::wstring& why);
  // The points of a list parameter; a list that holds none, or a member
  // that is no point, is refused.
  HRESULT PointList(int32_t index, std::vector<quor::data::ShapePoint>* points);
};

#define GPZU_EXTRACTION_TOOL(Name)               \
  class Name final : public GPZUExtractionTool { \
   public:                                       \
    explicit Name(IUnknown* outer);              \
                                                 \
   protected:                                    \
    HRESULT Run() override;                      \
  };

GPZU_EXTRACTION_TOOL(GPZUExtractByAttributes)
GPZU_EXTRACTION_TOOL(GPZUExtractByMask)
GPZU_EXTRACTION_TOOL(GPZUExtractByPoints)
GPZU_EXTRACTION_TOOL(GPZUExtractByPolygon)
GPZU_EXTRACTION_TOOL(GPZUExtractByRectangle)
GPZU_EXTRACTION_TOOL(GPZUExtractByCircle)

#undef GPZU_EXTRACTION_TOOL

// Raster values written with the point features into a new feature class.
class GPZUExtractValuesToPoints final : public GPZUCatalogueTool {
 public:
  explicit GPZUExtractValuesToPoints(IUnknown* outer);

 protected:
  HRESULT Run() override;
};

// The values of a table of rasters added as new fields to the point
// features themselves. Each row of in_rasters is "raster [field name]".
class GPZUExtractMultiValuesToPoints final : public GPZUCatalogueTool {
 public:
  explicit GPZUExtractMultiValuesToPoints(IUnknown* outer);

  // The raster table: its rows checked and their field names made (the
  // names the run will use are written back into the rows).
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override;

 protected:
  HRESULT Run() override;

 private:
  struct Row;
  // The rows of the table with what each raster is; a raster that cannot
  // be opened is reported (1268) and fails.
  HRESULT ReadInputRastersTable(IUnknown* table, IGPMessages* messages, std::vector<Row>* rows);
  // The fields the rows make, named and checked beside the points' own.
  HRESULT PlanFields(const std::string& points, const std::vector<Row>& rows,
                     std::vector<GPZUExtraction::OutputField>* fields);
  // One band count per row (0 for a row that makes no field).
  std::vector<int32_t> bandCounts_;
};

// The values of rasters at locations (points, or the cells of a location
// raster) written to a table.
class GPZUSample final : public GPZUCatalogueTool {
 public:
  explicit GPZUSample(IUnknown* outer);

 protected:
  HRESULT Run() override;
};
