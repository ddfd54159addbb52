/*
 * Implements three geoprocessing tools: mean shift segmentation, the removal of segment borders
 * along tile seams, and a raster of segment numbers with an attribute table. In each tool
 * CheckValues reports faults in the parameters and may correct some values in place, while Run
 * reads the values afresh and opens its inputs again. Intermediate rasters go to the run's
 * temporary folder. The first two tools finish through SaveSegmentedOutput; the third writes its
 * index raster and table itself. MergeTileSeams is the step the first two share, needed only when
 * a raster is larger than one tile.
 */
#include "GPZUFunctions/classification/segment/SegmentTools.h"

#include "GPZUFunctions/classification/segment/SegmentSupport.h"
#include "GPZUFunctions/classification/shared/ClassificationInputs.h"
#include "platform/com/path_text.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/raster_output.h"
#include "platform/host/gp/services.h"
#include "platform/pixmere/segment_attributes.h"
#include "platform/pixmere/segmentation.h"

#include <gdal_rat.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <filesystem>

namespace ZuClassify {

using quor::ComPtr;

namespace {

// Message numbers for ReportError and ReplaceBadParameter. The checks below use 0 for "no fault",
// so no message here may have that number.
constexpr int32_t kOutOfMemory = 426;
constexpr int32_t kBadBandIndexes = 1543;
constexpr int32_t kBandCount = 1645;
constexpr int32_t kNot8Bit = 1646;
constexpr int32_t kNotSegmented = 1647;
constexpr int32_t kAdditionalApart = 1648;
constexpr int32_t kJpegOutput = 1652;
constexpr int32_t kNoStatistics = 1734;
constexpr int32_t kCannotCreateTemporary = 1780;
constexpr int32_t kNoExtension = 1921;

// The place of a row is the position by which the code reads its value: ValueText(values, 5) is
// band_indexes. Moving or inserting a row means changing those numbers in CheckValues and Run, and
// the defaults here are repeated there as fallbacks.
const ParamRow kMeanShiftParams[] = {
    {L"in_raster", 3460, 0, 0, ParamKind::RasterInput},
    {L"out_raster_dataset", 3461, 1, 0, ParamKind::OutputRasterDataset},
    {L"spectral_detail", 3462, 0, 1, ParamKind::Double, L"15.5"},
    {L"spatial_detail", 3463, 0, 1, ParamKind::Long, L"15"},
    {L"min_segment_size", 3464, 0, 1, ParamKind::Long, L"20"},
    {L"band_indexes", 3465, 0, 1, ParamKind::String},
};

const ParamRow kRemoveParams[] = {
    {L"in_segmented_raster", 3466, 0, 0, ParamKind::RasterInput},
    {L"out_raster_dataset", 3461, 1, 0, ParamKind::OutputRasterDataset},
    {L"tileSizeX", 3508, 0, 1, ParamKind::Long, L"512"},
    {L"tileSizeY", 3509, 0, 1, ParamKind::Long, L"512"},
};

const ParamRow kAttributeParams[] = {
    {L"in_segmented_raster", 3466, 0, 0, ParamKind::RasterInput},
    {L"out_index_raster_dataset", 3467, 1, 0, ParamKind::OutputRasterDataset},
    {L"in_additional_raster", 3468, 0, 1, ParamKind::RasterInput},
    kUsedAttributesRow,
};

// A number parameter; fallback when empty or not a number.
double NumberValue(IArray* values, int32_t position, double fallback) {
  // Reading stops at the first character that does not fit, so "12abc" counts as 12. Infinity and
  // NaN give the fallback, and callers can rely on a finite result.
  const std::wstring text = ValueText(values, position);
  wchar_t* end = nullptr;
  const double v = text.empty() ? fallback : std::wcstod(text.c_str(), &end);
  return (end == text.c_str() || !std::isfinite(v)) ? fallback : v;
}

// Fractions are cut towards zero, 15.9 to 15. The clamp comes before the cast because converting a
// double outside the range of int32_t is undefined; 1e12 becomes 2147483647.
int32_t WholeValue(IArray* values, int32_t position, int32_t fallback) {
  return static_cast<int32_t>(std::clamp(std::trunc(NumberValue(values, position, fallback)), -2147483648.0, 2147483647.0));
}

void WriteBack(IArray* values, int32_t position, const wchar_t* text) {
  ComPtr<IGPValue> value;
  if (GPFunctionBase::UnpackGPValue(values, position, value.put()) == S_OK && value) value->SetAsText(BString(text));
}

// The input at a position through the tool's raster opening, and as a GDAL
// dataset. Null without a value or when it does not open.
struct OpenedRaster {
  ComPtr<IRaster> raster;
  GdalDataset gdal;
  std::wstring path, why;
};
// An absent value leaves both raster and gdal null with an empty why, which lets a caller tell an
// optional input not given from one that failed. When only GDAL cannot open the path, raster is
// set and gdal is null, so callers test the member they are going to use.
OpenedRaster OpenAt(IGPUtilities* utilities, IArray* values, int32_t position) {
  OpenedRaster r;
  ComPtr<IGPValue> value;
  if (ValueText(values, position).empty() || !utilities ||
      GPFunctionBase::UnpackGPValue(values, position, value.put()) != S_OK || !value)
    return r;
  OpenInputRaster(utilities, value.get(), r.raster.put(), &r.path, &r.why);
  if (r.raster) r.gdal = OpenGdal(r.path);
  if (r.raster && !r.gdal) r.why = L"Cannot open the raster '" + r.path + L"'.";
  return r;
}

bool AllBytes(GDALDataset* ds) {
  for (int b = 1; b <= ds->GetRasterCount(); ++b)
    if (ds->GetRasterBand(b)->GetRasterDataType() != GDT_Byte) return false;
  return ds->GetRasterCount() > 0;
}

// The message of an output path that cannot take a segmented raster.
int32_t OutputFault(const std::wstring& output, bool needsExtension) {
  // JPEG compression is lossy and would change the cell values of the segments.
  if (IsJpegPath(output)) return kJpegOutput;
  const std::filesystem::path p = quor::PathOfWide(output);
  // A name without an extension passes when its folder has one: "data.gdb\seg" is accepted,
  // "out\seg" is not. An empty output is no fault here.
  if (needsExtension && !output.empty() && !p.has_extension() && !p.parent_path().has_extension()) return kNoExtension;
  return 0;
}

}  // namespace

// ---- segment mean shift

std::span<const ParamRow> GPSegmentMeanShift::Parameters() const { return kMeanShiftParams; }

void GPSegmentMeanShift::PrepareValues(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env) {
  DefaultOutput(values, update, env, 1, 0, L"", true);
}

// A fault in the input or the output ends the check, while the details and band indexes are looked
// at one after the other. An input that does not open is not reported here; Run fails with the
// reason.
void GPSegmentMeanShift::CheckValues(IArray* values, IGPEnvironmentManager*, IGPMessages* messages) {
  ComPtr<IGPValue> first;
  if (UnpackGPValue(values, 0, first.put()) != S_OK || !first) return;
  OpenedRaster in = OpenAt(utilities(), values, 0);
  if (in.raster) {
    std::vector<BandRange> ranges;
    if (GetBandMinMaxFromStatistics(in.raster.get(), &ranges) != S_OK) {
      ReplaceBadParameter(messages, 0, quorGPMessageTypeError, kNoStatistics, nullptr);
      return;
    }
  }
  if (int32_t fault = OutputFault(ValueText(values, 1), true)) {
    ReplaceBadParameter(messages, 1, quorGPMessageTypeError, fault, nullptr);
    return;
  }
  // A detail outside 1 to 20 is corrected; NaN is no detail at all.
  if (auto given = ValueNumber(values, 2); given && std::isnan(*given))
    ReplaceBadParameter(messages, 2, quorGPMessageTypeError, 0, L"spectral_detail must be a number from 1 to 20.");
  // NumberValue turns NaN into the default, so the value refused above is not overwritten here. A
  // detail of 25 does become 15.5 in the parameter itself, where the user sees it.
  const double spectral = NumberValue(values, 2, 15.5);
  if (spectral < 1.0 || spectral > 20.0) WriteBack(values, 2, L"15.5");
  const double spatial = NumberValue(values, 3, 15);
  if (spatial < 1 || spatial > 20) WriteBack(values, 3, L"15");
  ComPtr<IGPValue> indexes;
  if (UnpackGPValue(values, 5, indexes.put()) != S_OK || !indexes) return;
  // An unchanged text is parsed again only if it failed last time, which keeps its error showing
  // on every check until it is corrected. bandIndexesValid_ carries that result from one call to
  // the next.
  if (GetAltered(values, 5) || !bandIndexesValid_) {
    // Without an open raster the indexes are judged as if it had three bands.
    const int32_t bands = in.gdal ? in.gdal->GetRasterCount() : 3;
    std::vector<int32_t> list;
    ParseBandIndexes(ValueText(values, 5), bands, &list, &bandIndexesValid_);
    PutAltered(values, 5, false);
    if (!bandIndexesValid_) ReplaceBadParameter(messages, 5, quorGPMessageTypeError, kBadBandIndexes, nullptr);
  }
}

// Segments the chosen bands tile by tile into one temporary raster, merges the segments across the
// seams into a second when there is more than one tile, and saves whichever holds the result.
HRESULT GPSegmentMeanShift::Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager* env) {
  auto fail = [this](HRESULT hr, const std::wstring& why) {
    // A failure that says why needs no general failure after it.
    if (!why.empty()) ReportText(quorGPMessageTypeError, why), ReportedFailure();
    return hr;
  };
  pixmere::SegmentationParams params;
  params.spectralDetail = NumberValue(values, 2, 15.5);
  params.spatialDetail = WholeValue(values, 3, 15);
  // A size below 1, such as 0 or a negative number, is raised to 1.
  params.minSegmentSize = std::max(1, WholeValue(values, 4, 20));
  // The parallel processing factor sizes the engine's threads; a setting
  // that is no count leaves them to the engine.
  params.threads = std::max(0, ParallelThreadCount(env));
  OpenedRaster in = OpenAt(utilities(), values, 0);
  if (!in.gdal) return fail(E_FAIL, in.why);
  GDALDataset* src = in.gdal.get();
  const int32_t n = src->GetRasterCount();

  // Band selection: a usable list, else the red, green and blue bands (or
  // the first three) of a raster of more than three bands, else all.
  pixmere::SegmentInput input;
  // The parser's indexes are 0-based and GDAL's bands 1-based, hence the + 1. A list that is not
  // valid is not an error here: the bands stay empty and the choice falls through to the rules
  // below.
  const std::wstring text = ValueText(values, 5);
  if (!text.empty()) {
    std::vector<int32_t> list;
    bool valid = false;
    ParseBandIndexes(text, n, &list, &valid);
    if (valid)
      for (int32_t b : list) input.bands.push_back(b + 1);
  }
  if (input.bands.empty() && n > 3) {
    int32_t rgb[3] = {0, 0, 0};
    for (int32_t b = 1; b <= n; ++b) {
      // If several bands carry the same colour the last one wins. A raster whose bands are blue,
      // green, red and one other gives 3, 2, 1; if one of the three colours is missing, bands 1,
      // 2, 3 are taken.
      const GDALColorInterp c = src->GetRasterBand(b)->GetColorInterpretation();
      if (c == GCI_RedBand) rgb[0] = b;
      if (c == GCI_GreenBand) rgb[1] = b;
      if (c == GCI_BlueBand) rgb[2] = b;
    }
    if (rgb[0] && rgb[1] && rgb[2])
      input.bands.assign(rgb, rgb + 3);
    else
      input.bands = {1, 2, 3};
  }
  if (input.bands.empty())
    for (int32_t b = 1; b <= n; ++b) input.bands.push_back(b);
  const int32_t used = static_cast<int32_t>(input.bands.size());
  bool stretch = false;
  // One band that is not 8-bit makes every chosen band stretched, the 8-bit ones included, so that
  // input.stretch has either no entries or one for each band in the order of input.bands.
  for (int32_t b : input.bands) stretch = stretch || src->GetRasterBand(b)->GetRasterDataType() != GDT_Byte;
  if (stretch)
    for (int32_t b : input.bands) {
      double lo = 0, hi = 0;
      if (!BandValueRange(src->GetRasterBand(b), &lo, &hi))
        return fail(E_FAIL, L"Cannot compute the statistics of band " + std::to_wstring(b) + L" of the input.");
      input.stretch.push_back({lo, hi});
    }

  // Makes a raster on the input's grid, or null when the path or the file fails. Byte rasters get
  // 0 as NoData; the Int32 index raster does not.
  auto temporary = [&](const wchar_t* pattern, int32_t bands, GDALDataType type) {
    const std::wstring path = TempFolder().MakeUniqueTempPath(pattern);
    GdalDataset ds = path.empty() ? nullptr : CreateLike(src, path, bands, type);
    if (ds && type == GDT_Byte)
      for (int b = 1; b <= bands; ++b) ds->GetRasterBand(b)->SetNoDataValue(0);
    return ds;
  };
  GdalDataset a = temporary(L"SMS_Segm_0_%d.tif", used, GDT_Byte);
  // The raster for the merged result is made before the long segmentation, so a folder that cannot
  // take it fails the run early.
  GdalDataset b = a ? temporary(L"SMS_Segm_1_%d.tif", used, GDT_Byte) : nullptr;
  if (!a || !b) {
    ReportError(kCannotCreateTemporary);
    ReportedFailure();
    return E_FAIL;
  }
  std::wstring why;
  auto stop = [tracker] { return IsVariantFalseProperty(tracker); };
  HRESULT hr = pixmere::SegmentRasterByTiles(src, input, a.get(), kSegmentTile, params, stop, &why);
  if (FAILED(hr)) return fail(hr, why);
  a->FlushCache();
  GDALDataset* save = a.get();
  // A raster of 1024 by 1024 cells is a single tile without seams, while one of 1025 columns needs
  // the merge.
  if (src->GetRasterXSize() > kSegmentTile || src->GetRasterYSize() > kSegmentTile) {
    GdalDataset index = temporary(L"SMS_Index_%d.tif", 1, GDT_Int32);
    if (!index) {
      ReportError(kCannotCreateTemporary);
      return E_FAIL;
    }
    hr = pixmere::MergeTileSeams(a.get(), index.get(), b.get(), kSegmentTile, kSegmentTile, &why);
    if (hr == E_OUTOFMEMORY) ReportError(kOutOfMemory);
    if (FAILED(hr)) return fail(hr, why);
    // A success code other than S_OK means b is not the result, and the tile by tile raster is
    // saved as it is.
    if (hr == S_OK) {
      b->FlushCache();
      save = b.get();
    }
  }
  hr = SaveSegmentedOutput(save, ValueText(values, 1), &why);
  return FAILED(hr) ? fail(hr, why) : S_OK;
}

// ---- remove raster segment tiling artifacts

std::span<const ParamRow> GPRemoveRasterSegmentTilingArtifacts::Parameters() const { return kRemoveParams; }

void GPRemoveRasterSegmentTilingArtifacts::PrepareValues(IArray* values, VARIANT_BOOL update,
                                                         IGPEnvironmentManager* env) {
  DefaultOutput(values, update, env, 1, 0, L"", true);
}

void GPRemoveRasterSegmentTilingArtifacts::CheckValues(IArray* values, IGPEnvironmentManager*,
                                                       IGPMessages* messages) {
  ComPtr<IGPValue> first;
  if (UnpackGPValue(values, 0, first.put()) != S_OK || !first) return;
  OpenedRaster in = OpenAt(utilities(), values, 0);
  if (in.gdal) {
    const int32_t bands = in.gdal->GetRasterCount();
    // The first fault in this order is the one reported: band type, band count, then the segmented
    // mark.
    int32_t fault = !AllBytes(in.gdal.get()) ? kNot8Bit
                    : (bands < 1 || bands > 3)  ? kBandCount
                    : !pixmere::IsRasterSegmented(in.gdal.get()) ? kNotSegmented
                                                                  : 0;
    if (fault) {
      ReplaceBadParameter(messages, 0, quorGPMessageTypeError, fault, nullptr);
      return;
    }
  }
  // Only a JPEG name is refused; unlike in the mean shift tool, an output without an extension
  // passes.
  if (IsJpegPath(ValueText(values, 1))) {
    ReplaceBadParameter(messages, 1, quorGPMessageTypeError, kJpegOutput, nullptr);
    return;
  }
  // A side of 100 is set to 512 and 128 stays. Text that is no number reads as 512 here and is
  // left as written.
  for (int32_t position : {2, 3})
    if (NumberValue(values, position, 512) < 128) WriteBack(values, position, L"512");
}

// Numbers and merges the segments that meet at the borders of the given tiles, then saves the
// result as a new segmented raster. The sides should be those the input was segmented with, as the
// seams are looked for there.
HRESULT GPRemoveRasterSegmentTilingArtifacts::Run(IArray* values, ITrackCancel*, IGPEnvironmentManager*) {
  auto fail = [this](HRESULT hr, const std::wstring& why) {
    // A failure that says why needs no general failure after it.
    if (!why.empty()) ReportText(quorGPMessageTypeError, why), ReportedFailure();
    return hr;
  };
  const int32_t tileX = WholeValue(values, 2, 512), tileY = WholeValue(values, 3, 512);
  // The tile sides divide the raster into seams: none below 1.
  if (tileX < 1 || tileY < 1) return fail(E_INVALIDARG, L"The tile width and height must be 1 or more.");
  OpenedRaster in = OpenAt(utilities(), values, 0);
  if (!in.gdal) return fail(E_FAIL, in.why);
  GDALDataset* src = in.gdal.get();
  const int32_t bands = src->GetRasterCount();
  // Tested again although CheckValues does so, because the byte raster created below has as many
  // bands as the source.
  if (!AllBytes(src) || bands > 3) return fail(E_FAIL, L"The segmented raster must have 1 to 3 unsigned 8-bit bands.");
  const std::wstring rPath = TempFolder().MakeUniqueTempPath(L"RRSTA_Segm_1_%d.tif");
  GdalDataset r = rPath.empty() ? nullptr : CreateLike(src, rPath, bands, GDT_Byte);
  if (!r) {
    ReportError(kCannotCreateTemporary);
    ReportedFailure();
    return E_FAIL;
  }
  for (int b = 1; b <= bands; ++b) r->GetRasterBand(b)->SetNoDataValue(0);
  // Unless the merge yields a new raster, the input itself is copied to the output. That happens
  // when it fits in one tile or the merge returns a success code other than S_OK.
  GDALDataset* save = src;
  std::wstring why;
  if (src->GetRasterXSize() > tileX || src->GetRasterYSize() > tileY) {
    const std::wstring indexPath = TempFolder().MakeUniqueTempPath(L"RRSTA_Index_%d.tif");
    // The merge needs 32-bit cells for segment numbers, which can go far beyond 255.
    GdalDataset index = indexPath.empty() ? nullptr : CreateLike(src, indexPath, 1, GDT_Int32);
    if (!index) {
      ReportError(kCannotCreateTemporary);
      return E_FAIL;
    }
    HRESULT hr = pixmere::MergeTileSeams(src, index.get(), r.get(), tileX, tileY, &why);
    if (hr == E_OUTOFMEMORY) ReportError(kOutOfMemory);
    if (FAILED(hr)) return fail(hr, why);
    if (hr == S_OK) {
      r->FlushCache();
      save = r.get();
    }
  }
  HRESULT hr = SaveSegmentedOutput(save, ValueText(values, 1), &why);
  return FAILED(hr) ? fail(hr, why) : S_OK;
}

// ---- compute segment attributes

std::span<const ParamRow> GPComputeSegmentAttributes::Parameters() const { return kAttributeParams; }

void GPComputeSegmentAttributes::PrepareValues(IArray* values, VARIANT_BOOL update, IGPEnvironmentManager* env) {
  DefaultOutput(values, update, env, 1, 0, L"", true);
}

void GPComputeSegmentAttributes::CheckValues(IArray* values, IGPEnvironmentManager*, IGPMessages* messages) {
  pixmere::UsedAttributes used;
  std::wstring why;
  // A refused word does not end the check, so a fault in the input raster can be reported in the
  // same pass.
  if (ParseUsedAttributes(ValueText(values, 3), &used, &why) == E_INVALIDARG)
    ReplaceBadParameter(messages, 3, quorGPMessageTypeError, 0, why.c_str());
  ComPtr<IGPValue> first;
  if (UnpackGPValue(values, 0, first.put()) != S_OK || !first) return;
  OpenedRaster in = OpenAt(utilities(), values, 0);
  int32_t fault = 0;
  if (in.gdal) {
    const int32_t bands = in.gdal->GetRasterCount();
    fault = (bands != 1 && bands != 3)                     ? kBandCount
            : !AllBytes(in.gdal.get())                     ? kNot8Bit
            : !pixmere::IsRasterSegmented(in.gdal.get()) ? kNotSegmented
                                                           : 0;
  }
  if (fault) {
    ReplaceBadParameter(messages, 0, quorGPMessageTypeError, fault, nullptr);
    return;
  }
  if (ApartFromInputRaster(values, 2)) ReplaceBadParameter(messages, 2, quorGPMessageTypeError, kAdditionalApart, nullptr);
}

// Numbers the segments into a temporary index raster, computes the attributes of those numbers
// into a table in memory, then writes the raster with the table attached. VALUE in the table is
// the cell value in the raster, and this is what joins the two.
HRESULT GPComputeSegmentAttributes::Run(IArray* values, ITrackCancel* tracker, IGPEnvironmentManager*) {
  auto fail = [this](HRESULT hr, const std::wstring& why) {
    // A failure that says why needs no general failure after it.
    if (!why.empty()) ReportText(quorGPMessageTypeError, why), ReportedFailure();
    return hr;
  };
  pixmere::UsedAttributes used;
  std::wstring refused;
  // S_FALSE, for an empty text, goes on with the default attributes.
  if (ParseUsedAttributes(ValueText(values, 3), &used, &refused) == E_INVALIDARG) return fail(E_INVALIDARG, refused);
  OpenedRaster in = OpenAt(utilities(), values, 0);
  if (!in.gdal) return fail(E_FAIL, in.why);
  OpenedRaster extra = OpenAt(utilities(), values, 2);
  // The additional raster is optional: no text is fine, but a text that leads to no open raster
  // fails the run.
  if (!ValueText(values, 2).empty() && !extra.gdal)
    return fail(E_FAIL, extra.why.empty() ? L"Cannot open the additional raster." : extra.why);
  GDALDataset* src = in.gdal.get();
  if (!AllBytes(src) || src->GetRasterCount() > 3)
    return fail(E_FAIL, L"The segmented raster must have 1 to 3 unsigned 8-bit bands.");
  if (extra.gdal) {
    std::wstring why;
    // The attributes are taken over the cells of each segment, so the additional raster has to
    // have the same rows and columns as the index.
    extra.gdal = OpenOnGridOf(src, extra.path, TempFolder(), &why);
    if (!extra.gdal) return fail(E_FAIL, why);
  }

  const std::wstring indexPath = TempFolder().MakeUniqueTempPath(L"CompSegmAttr_Index_%d.tif");
  GdalDataset index = indexPath.empty() ? nullptr : CreateLike(src, indexPath, 1, GDT_Int32);
  if (!index) {
    ReportError(kCannotCreateTemporary);
    return E_FAIL;
  }
  // count includes the number 0, which no segment has: three segments give a count of 4.
  int32_t count = 0;
  double range = 0;
  std::wstring why;
  HRESULT hr = pixmere::CreateIndexRasterFromSegmentRaster(src, index.get(), kSegmentTile, kSegmentTile, false, &count,
                                                           &range, &why);
  if (hr == E_OUTOFMEMORY) ReportError(kOutOfMemory);
  if (FAILED(hr)) return fail(hr, why);
  // Both column counts must be set before ColumnNames and Compute, since the colour and band
  // columns depend on them. Without an additional raster there are no band columns.
  used.colorColumns = src->GetRasterCount();
  used.bandColumns = extra.gdal ? extra.gdal->GetRasterCount() : 0;
  const std::vector<std::string> names = used.ColumnNames();
  GDALDefaultRasterAttributeTable table;
  table.CreateColumn("VALUE", GFT_Integer, GFU_MinMax);
  for (const auto& name : names) table.CreateColumn(name.c_str(), GFT_Real, GFU_Generic);

  // Rows for the segments 1 ... count - 1 (index 0 names none), computed in
  // chunks whose values fit in 256 MB.
  if (!names.empty() && count > 1) {
    // Each value is a double of 8 bytes, so four columns give chunks of 268435456 / 32 = 8388608
    // segments. The test above also keeps this from dividing by zero when there are no columns.
    const uint32_t chunk = 268435456u / (8u * static_cast<uint32_t>(names.size()));
    std::vector<double> row;
    // The counter is 64-bit because first + chunk may pass the largest int32_t before it is cut to
    // count.
    for (int64_t first = 1; first < count; first += chunk) {
      if (IsVariantFalseProperty(tracker)) return E_ABORT;
      // end is one past the chunk's last segment. With a count of 5 and a large chunk, first is 1,
      // end is 5 and four segments are computed.
      const int32_t end = static_cast<int32_t>(std::min<int64_t>(first + chunk, count));
      pixmere::SegmentAttributes attributes(kSegmentTile, kSegmentTile, false);
      hr = attributes.Compute(index.get(), src, extra.gdal.get(), end - static_cast<int32_t>(first), {}, used,
                              static_cast<int32_t>(first), &why);
      if (hr == E_OUTOFMEMORY) ReportError(kOutOfMemory);
      if (FAILED(hr)) return fail(hr, why);
      for (int32_t j = 0; j < attributes.NumActiveSegments(); ++j) {
        // Rows are appended, so the row number runs on across chunks while j starts again at 0;
        // first + j restores the segment's number in the raster.
        const int r = table.GetRowCount();
        attributes.GetActiveAttributes(j, &row);
        table.SetRowCount(r + 1);
        table.SetValue(r, 0, static_cast<int>(first + j));
        // Column 0 is VALUE, which moves attribute c to column c + 1. The values are rounded to
        // single precision before they are stored.
        for (size_t c = 0; c < row.size() && c < names.size(); ++c)
          table.SetValue(r, static_cast<int>(c + 1), static_cast<double>(static_cast<float>(row[c])));
      }
    }
  }
  index->FlushCache();

  const std::wstring output = ValueText(values, 1);
  auto utf8 = quor::WideToUtf8(output);
  if (!utf8 || utf8->empty()) return fail(E_FAIL, L"No output raster is given.");
  GDALDriver* driver = OutputDriver(*utf8);
  if (!driver) return fail(E_FAIL, L"No raster format for '" + output + L"'.");
  // Written beside its name under the watch and put in place when whole: a
  // failed run, a full disk or a race lost leaves what was there.
  quor::data::PendingOutput pending;
  auto notWritten = [&](HRESULT failure) {
    return fail(failure, quor::Utf8ToWide(quor::data::LastErrorMessage()).value_or(L"Cannot write '" + output + L"'."));
  };
  if (FAILED(hr = pending.Reserve(*utf8, quor::host::RunOverwrite() != 0, true))) return notWritten(hr);
  // The error state is reset first, so that the test after the flush sees only errors of this
  // write. The table is attached before the flush, and the dataset is closed before the pyramids
  // are built from the file.
  hr = quor::data::WriteWatched(pending, [&]() -> HRESULT {
    CPLErrorReset();
    CPLStringList options(
        quor::data::RasterCreationOptionList(driver->GetDescription(), index->GetRasterBand(1)->GetRasterDataType()),
        TRUE);
    GdalDataset saved(driver->CreateCopy(pending.Path().c_str(), index.get(), FALSE, options.List(), nullptr, nullptr));
    bool ok = saved && saved->GetRasterBand(1)->SetDefaultRAT(&table) == CE_None;
    if (saved) saved->FlushCache();
    // A failed write of cached blocks may only be reported through GDAL's error state, so a
    // successful copy and table are not enough.
    if (ok) ok = CPLGetLastErrorType() != CE_Failure;
    saved.reset();
    if (!ok) return quor::data::Fail(E_FAIL, "Cannot write '" + *utf8 + "': " + quor::data::GdalErrorText("write error"));
    return quor::data::BuildOutputPyramids(pending.Path());
  });
  // The commit is tried only after the whole write has succeeded, pyramids included; its own
  // failure is reported in the same way.
  if (FAILED(hr) || FAILED(hr = pending.Commit())) return notWritten(hr);
  return S_OK;
}

}  // namespace ZuClassify
