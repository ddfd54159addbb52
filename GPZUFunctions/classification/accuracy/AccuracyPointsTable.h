#pragma once
// The accuracy points feature class ("OBJECTID", "SHAPE", "Classified",
// "GrndTruth"; -1 means not assessed) and the routines the three accuracy
// tools share: reading and writing points, class tables, counting and
// scanning classified rasters for the sampler, and random points inside
// class polygons.
#include "GPZUFunctions/classification/accuracy/AccuracySampler.h"
#include "GPZUFunctions/classification/shared/ClassificationInputs.h"

#include <string>
#include <vector>

// A value or index outside the range it must lie in.
inline constexpr HRESULT E_BOUNDS = static_cast<HRESULT>(0x8000000B);

namespace ZuClassify {

inline constexpr int32_t kUnassessedValue = -1;

// A table or feature class named by a path ("<folder>/x.shp", "<folder>/x.dbf",
// "<file>.gpkg/<layer>"); the error text names the path.
HRESULT OpenTableOfPath(const std::wstring& path, ITable** table, std::wstring* why);

// Accuracy points read from a point feature class, in cursor order: null
// or missing class values read as -1. why names the table or the field
// when the table is not such a feature class, a class field is not numeric
// or a value has no 32-bit integer; a cursor that fails part way fails the read.
HRESULT ReadAccuracyPoints(ITable* table, std::vector<AccuracyPointRecord>* records, ISpatialReference** reference,
                           std::wstring* why);

// The empty points feature class in the workspace.
HRESULT CreatePointsFeatureClass(IWorkspace* workspace, const std::wstring& name, ISpatialReference* reference,
                                 IFeatureClass** out);
// One point per cell at its centre, the value (truncated) in the target
// field. The writers answer E_BOUNDS for a value beyond the 32-bit fields.
HRESULT WriteCellPoints(const std::vector<SampledCell>& cells, const std::vector<double>& values, IRaster* raster,
                        bool targetIsGroundTruth, IFeatureClass* points);
// One point per record into an empty feature class.
HRESULT WritePointRecords(const std::vector<AccuracyPointRecord>& records, IFeatureClass* points);

// The strata of a class table keyed on "Classvalue" (else "Value"); with
// both, each "Value" takes the class of its first row. E_FAIL without
// either field; a key that is not a whole 64-bit number gives E_BOUNDS.
HRESULT ReadClassTable(ITable* table, ClassStrata* strata);

// The raster walks over square blocks of plane 0. Every valid cell that
// holds a number is counted and offered, negative values included.
HRESULT CountValidCells(ITrackCancel* tracker, IRaster* raster, double* total);
// Adds each valid cell to its stratum; E_BOUNDS for a value of no stratum.
HRESULT CountCellsPerStratum(ITrackCancel* tracker, IRaster* raster, const ClassStrata& strata,
                             std::vector<double>* counts);
// The strata from the distinct cell values (pixel types up to 16 bits).
HRESULT FindStrataFromPixels(ITrackCancel* tracker, IRaster* raster, ClassStrata* strata, std::vector<double>* counts);
// Offers every valid cell to the sampler; E_FAIL at its first refusal.
HRESULT ScanRasterForSampler(ITrackCancel* tracker, IRaster* raster, AccuracySampler* sampler,
                             std::wstring* why = nullptr);

// Points per stratum in proportion to its polygons' area, at least 10.
HRESULT AllocatePolygonQuotas(ITable* polygons, const ClassStrata& strata, int32_t n, std::vector<int32_t>* quotas);
// Random points inside the exterior rings of each stratum's polygons (never
// in a hole) until every quota is met. A run of passes that places nothing
// ends with E_FAIL and why naming the class that could not be filled;
// E_ABORT once the tracker (when given) says stop, asked per polygon.
HRESULT WritePolygonPoints(ITable* polygons, const ClassStrata& strata, const std::vector<int32_t>& quotas,
                           bool targetIsGroundTruth, IFeatureClass* points, std::wstring* why,
                           ITrackCancel* tracker = nullptr);

// An output dataset written under a name of its own in the target's
// workspace and put in the target's place only when complete, so a failed
// run leaves the existing output as it was and no partial one.
class ReplacedOutput {
 public:
  ~ReplacedOutput();
  // The workspace of the path, made when it is a GeoPackage not there yet;
  // table: the dataset is a table, not a feature class.
  HRESULT Open(const std::wstring& path, bool table, std::wstring* why);
  IWorkspace* workspace() const { return workspace_.get(); }
  // The name to create the new dataset under.
  const std::wstring& scratchName() const { return scratch_; }
  // Whether the target exists already.
  bool TargetExists() const;
  // The new dataset takes the target's place (the old one removed). A
  // file of a folder is closed (the last hold on it is given here) and
  // linked into place under the host's rule for every output.
  HRESULT Commit(quor::ComPtr<IUnknown> created, std::wstring* why);

 private:
  quor::ComPtr<IWorkspace> workspace_;
  std::wstring name_, scratch_, madeFile_;
  std::wstring renameTo_;  // the name the new dataset is given in its workspace
  bool package_ = false;   // a layer of a GeoPackage, not a file of a folder
  bool committed_ = false;
};

}  // namespace ZuClassify
