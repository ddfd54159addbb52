#pragma once
// Small operations the classification, segmentation and accuracy tools
// share: the stop query, the class-value field of a table, opening a tool's
// raster input, the overlap of two inputs, fitting a raster to an area on
// its own cell grid, per-band minimum and maximum, and reading a raster's
// values under points. Free functions over host objects; no state.
#include "GPZUFunctions/classification/shared/ClassifierDefinition.h"
#include "platform/com/ptr.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/spatial_reference.h"
#include "platform/host/gp/services.h"

#include <string>
#include <string_view>
#include <vector>

namespace ZuClassify {

// Side of the square pixel blocks the tools read and write.
inline constexpr int32_t blockSize = 1024;

// True when the tracker says the run is to stop; false without a tracker.
bool IsVariantFalseProperty(ITrackCancel* tracker);

// "Classvalue" when the fields have it, else "Value". E_POINTER without
// fields; E_FAIL (outputs untouched) when neither exists.
HRESULT FindClassValueField(IFields* fields, std::wstring* name, int32_t* index);

// Whether the text names an image service: "http" at its start and
// "/Pixelhost" at position 8 or later (case ignored, leading blanks
// skipped). The address handed on drops the first "/rest" segment.
bool IsImageServiceUrl(std::wstring_view text, std::wstring* serviceUrl);

// Opens the raster a parameter value names (a raster dataset on disk).
// S_FALSE without a value or when no raster results; S_OK with the raster
// and the dataset's path; S_OK with neither when the dataset cannot be
// opened. An image-service address answers E_NOTIMPL: there are no image
// services on this platform. why, when given, receives the reason whenever
// no raster comes back.
HRESULT OpenInputRaster(IGPUtilities* utilities, IGPValue* value, IRaster** raster, std::wstring* path,
                        std::wstring* why = nullptr);

// The extent of a raster or feature input; null when it cannot be opened.
quor::ComPtr<IEnvelope> InputExtent(IGPUtilities* utilities, IGPValue* value);

// Whether the second input lies over the first: both have an extent and
// the second, projected into the first's reference, meets it. The first
// extent is kept in (or taken from) firstExtent.
bool ValidateTrainingInputs(IGPUtilities* utilities, IGPValue* first, IGPValue* second,
                            quor::ComPtr<IEnvelope>* firstExtent);

// Sets the raster's extent, width and height from the envelope grown
// outward to whole cells counted from coordinate 0. E_POINTER without a
// raster or envelope.
HRESULT SnapRasterExtentToCells(IEnvelope* extent, IRaster* raster);

// Each band's range from its statistics. S_FALSE when a band has none and
// the raster is not unsigned 8-bit (the missing ones stay (0, 0)); an
// unsigned 8-bit raster then gets (0, 255) for every band.
HRESULT GetBandMinMaxFromStatistics(IRaster* raster, std::vector<BandRange>* ranges);

// Each band's range from its valid cells, read in square blocks. A band
// without a valid cell keeps (largest double, its negative). E_ABORT when
// the tracker stops the scan, E_NOTIMPL for a pixel type below 8 bits.
HRESULT ScanBandMinMax(ITrackCancel* tracker, IRaster* raster, int32_t blockSide, std::vector<BandRange>* ranges);

// Widens the ranges by the block's valid cells, read as T.
template <class T>
HRESULT ScanMinMax(IPixelBlock* block, std::vector<BandRange>* ranges);

// One accuracy point held in memory; -1 means not assessed.
struct AccuracyPointRecord {
  double X = 0.0, Y = 0.0;
  double Classified = -1.0;
  double GroundTruth = -1.0;
};

// Sets the target member (GroundTruth or Classified) of every record whose
// point lies on a valid cell of the raster's first band. A point's cell is
// the floor of its offset from the raster's top-left corner in cells, so a
// point left of or above the raster lies outside it. E_POINTER without a
// raster or reference, E_INVALIDARG for no records, E_ABORT when stopped.
HRESULT SampleRasterAtPoints(ITrackCancel* tracker, IRaster* raster, ISpatialReference* pointsReference,
                             std::vector<AccuracyPointRecord>* records, bool targetIsGroundTruth);

}  // namespace ZuClassify
