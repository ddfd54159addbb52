#pragma once
// The extraction tools over the host's extraction operator: a raster cut
// down to the cells a where clause, a mask or an entered shape selects.
#include "GPZUFunctions/catalogue/CatalogueTool.h"

#include <string>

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
