#pragma once
// The LocateRegions tool: its twenty parameters, the checks and automatic
// choices of its validation, and Execute, which turns the values into the
// settings of one run of the region-location engine.
#include "GPZUFunctions/framework/GPZUFuncBase.h"
#include "GPZUFunctions/regions/GrowRegions.h"
#include "GPZUFunctions/regions/LandUse.h"
#include "GPZUFunctions/regions/RunGeometry.h"

#include <map>

struct IRasterDataset;

class GPZULocateRegions final : public GPZUFuncBase {
 public:
  explicit GPZULocateRegions(IUnknown* outer);
  ~GPZULocateRegions() override;
  const wchar_t* GetClassName() const override { return L"GPZULocateRegions"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  HRESULT Execute(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env, IGPMessages* messages) override;
  HRESULT ValidateSpecial(int32_t index, IArray* values, IGPMessages* messages) override;

  // The engine run over the settings; existing is the raster made of
  // existing-region features (null when none was made).
  HRESULT Run(ITrackCancel* tracker, IGPMessages* messages, LocateRegionsSettings* settings, IUnknown* existing);

  // What the input value gives: extent width and height (map units), their
  // product, the cell size and the linear unit code. S_FALSE when the value
  // describes nothing.
  struct InputDescription {
    double area = 0, cellSize = 0, width = 0, height = 0;
    int32_t unit = 0;
    int64_t cells = 0;
    // A geographic input: its extent's area on the ellipsoid (square
    // metres) and the metres of a degree on its mean sphere; 0 otherwise.
    double groundArea = 0, metresPerDegree = 0;
  };
  HRESULT DescribeInput(IGPValue* value, InputDescription* out);
  void CheckRasterInput(IGPValue* value, bool* isRaster, bool* usable);

  // Members validation keeps for Execute.
  double inputArea = 0.0;
  int32_t inputCellCount = 0;
  int32_t distanceUnit = 0;
  int32_t mapUnit = 0;
  int32_t areaUnit = 0;
  bool noExistingRegions = true;
  bool existingRegionsIsRaster = false;
  bool totalAreaEdited = false;
  double lastTotalArea = 0.0;
  // Of a geographic input: square degrees per square metre and degrees per
  // metre; 0 for any other input.
  double degreesSquaredPerSquareMetre = 0.0;
  double degreesPerMetre = 0.0;

 private:
  // What the output stage measures of each region on the output raster.
  struct RegionTotals {
    double sum = 0.0;
    uint32_t count = 0;
    std::vector<regions::OutputCell> cells;
  };
  struct OutputTotals {
    std::vector<RegionTotals> regions;
    std::map<int32_t, int64_t> valueCounts;  // cells per output value
    uint32_t columns = 0;
  };
  HRESULT ReadLandUse(regions::LandUseMask& mask, IUnknown* dataset, ISpatialReference* cellSystem,
                      IGPMessages* messages);
  HRESULT WriteRegionOutput(IRasterDataset* dataset, int32_t columns, int32_t rows, regions::RasterTileMap& map,
                            const LocateRegionsSettings& settings, regions::Progress* progress, IGPMessages* messages,
                            OutputTotals* totals);
  HRESULT WriteRegionTable(const std::string& path, const OutputTotals& totals,
                           const std::vector<regions::RegionStatistic>& statistics);
  int32_t AreaUnitOf(const BString& keyword) const;
  int32_t DistanceUnitOf(const BString& keyword) const;
  // Square map units in one area unit, map units in one linear unit: on a
  // geographic input a known unit is measured on the earth, as degrees are
  // no unit of length; code 0 (map units) is taken as it is.
  double MapAreaPer(int32_t areaCode) const;
  double MapLengthPer(int32_t linearCode) const;
  void Post(int32_t code, const wchar_t* argument);
  void Warn(const wchar_t* text, IGPMessages* messages);
  void Fail(int32_t code, IGPMessages* messages);
  BString TextOf(IArray* values, int32_t index);
  bool ValueOf(IArray* values, int32_t index, double* out);
  void SetDouble(IArray* values, int32_t index, double v);
  void SetText(IArray* values, int32_t index, const wchar_t* text);
  void Enable(IArray* values, int32_t index, bool on);
  HRESULT ValidateInput(IArray* values, IGPValue* value, IGPMessages* messages);
};
