/*
 * Opens and creates the GDAL datasets of the segmentation tools, parses their text parameters and
 * writes their segmented output. OpenGdal is the common way in: OpenOnGridOf, PathIsSegmented and
 * SaveSegmentedOutput open their files through it, and ownership stays with the returned
 * GdalDataset. Failures come back as null, false or an HRESULT, often with a text in why for the
 * tool to report. SaveSegmentedOutput has the strictest order: reserve both names, write and mark
 * the copy, build pyramids, number the segments, then commit the two files one after the other.
 */
#include "GPZUFunctions/classification/segment/SegmentSupport.h"

#include "GPZUFunctions/classification/shared/RasterPaths.h"

#include "platform/com/path_text.h"
#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/raster.h"
#include "platform/host/data/raster_output.h"
#include "platform/host/gp/services.h"
#include "platform/pixmere/segmentation.h"

#include <gdal_utils.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <filesystem>

namespace ZuClassify {

// The words a user may give: COLOR, MEAN, STD, COUNT, COMPACTNESS,
// RECTANGULARITY, separated by ';'.
const ParamRow kUsedAttributesRow = {L"used_attributes", 3469, 0, 1, ParamKind::String, L"COLOR;MEAN", nullptr, nullptr,
                                     3470};

// An empty path, or one that does not convert to UTF-8, gives null like a file that fails to open.
// GDAL's messages are silenced only while this function runs, and the reset drops an older error,
// so the last GDAL error afterwards belongs to this open.
GdalDataset OpenGdal(const std::wstring& path, bool update) {
  auto utf8 = quor::WideToUtf8(path);
  if (!utf8 || utf8->empty()) return nullptr;
  GDALAllRegister();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  return GdalDataset(static_cast<GDALDataset*>(GDALOpenEx(
      utf8->c_str(), GDAL_OF_RASTER | (update ? GDAL_OF_UPDATE : GDAL_OF_READONLY), nullptr, nullptr, nullptr)));
}

bool BandValueRange(GDALRasterBand* band, double* lo, double* hi) {
  if (!band) return false;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  double mean = 0, sd = 0;
  // With both flags FALSE GDAL neither accepts approximate statistics nor computes missing ones,
  // so this succeeds only for exact statistics that exist already. Otherwise the exact scan below
  // reads the whole band, which can be slow on a large raster.
  if (band->GetStatistics(FALSE, FALSE, lo, hi, &mean, &sd) == CE_None) return true;
  double minmax[2] = {0, 0};
  if (band->ComputeRasterMinMax(FALSE, minmax) != CE_None) return false;
  *lo = minmax[0], *hi = minmax[1];
  return true;
}

// Gives null for a null template, a path that does not convert or a failed creation. NoData is not
// copied from the template; callers that need it set it themselves.
GdalDataset CreateLike(GDALDataset* like, const std::wstring& path, int32_t bands, GDALDataType type) {
  auto utf8 = quor::WideToUtf8(path);
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!like || !utf8 || !driver) return nullptr;
  CPLStringList options(quor::data::RasterCreationOptionList("GTiff", type), TRUE);
  GdalDataset ds(driver->Create(utf8->c_str(), like->GetRasterXSize(), like->GetRasterYSize(), bands, type,
                                options.List()));
  if (!ds) return nullptr;
  double gt[6];
  // A template without a geotransform leaves the new raster without one, rather than with GDAL's
  // default coefficients.
  if (like->GetGeoTransform(gt) == CE_None) ds->SetGeoTransform(gt);
  if (const OGRSpatialReference* srs = like->GetSpatialRef()) ds->SetSpatialRef(srs);
  return ds;
}

namespace {

// Sizes must match exactly, while a missing geotransform or spatial reference on either side
// counts as a match, since there is nothing to compare.
bool SameCells(GDALDataset* a, GDALDataset* b) {
  if (a->GetRasterXSize() != b->GetRasterXSize() || a->GetRasterYSize() != b->GetRasterYSize()) return false;
  double ga[6], gb[6];
  if (a->GetGeoTransform(ga) != CE_None || b->GetGeoTransform(gb) != CE_None) return true;
  // The tolerance is a millionth of the larger cell side: with 30 m cells, coefficients may differ
  // by 0.00003 m. Rounding in a file's header therefore does not force a resampling, but a shift
  // of half a cell does.
  const double cell = std::max(std::fabs(ga[1]), std::fabs(ga[5]));
  for (int i = 0; i < 6; ++i)
    if (std::fabs(ga[i] - gb[i]) > 1e-6 * cell) return false;
  const OGRSpatialReference *sa = a->GetSpatialRef(), *sb = b->GetSpatialRef();
  return !sa || !sb || sa->IsSame(sb);
}

// Seventeen significant digits bring a double back unchanged when the text is read, so the warp
// extent does not drift from the grid's own corners.
std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace

GdalDataset OpenOnGridOf(GDALDataset* grid, const std::wstring& path, RunTempFolder& temp, std::wstring* why) {
  GdalDataset other = OpenGdal(path);
  if (!other) return *why = L"Cannot open the additional raster '" + path + L"'.", nullptr;
  double gt[6];
  // Nothing is warped when the cells already match, or when the grid has no geotransform to warp
  // onto. The call in this condition also fills gt, which the extent below is made from.
  if (!grid || SameCells(grid, other.get()) || grid->GetGeoTransform(gt) != CE_None) return other;
  const std::wstring warped = temp.MakeUniqueTempPath(L"AddlOnGrid_%d.vrt");
  auto target = quor::WideToUtf8(warped);
  if (warped.empty() || !target) return *why = L"Cannot create a temporary raster.", nullptr;
  const int32_t w = grid->GetRasterXSize(), h = grid->GetRasterYSize();
  // The extent goes in as left, bottom, right, top. In a north-up raster gt[5] is negative: a top
  // of 5000, cells of -10 and 100 rows give a bottom of 4000. Fixing both extent and size forces
  // exactly the grid's columns and rows, and a floating point type is needed to hold NaN as
  // NoData.
  std::vector<std::string> args = {"-of", "VRT", "-r", "near", "-ot", "Float64", "-dstnodata", "nan",
                                   "-te", Number(gt[0]), Number(gt[3] + gt[5] * h), Number(gt[0] + gt[1] * w),
                                   Number(gt[3]), "-ts", std::to_string(w), std::to_string(h)};
  char* wkt = nullptr;
  if (const OGRSpatialReference* sr = grid->GetSpatialRef()) sr->exportToWkt(&wkt);
  if (wkt) args.insert(args.end(), {"-t_srs", wkt});
  CPLFree(wkt);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change or go away before the
  // options are built. GDAL expects the list to end with a null.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.data(), nullptr);
  GDALDatasetH sources[1] = {other.get()};
  int usage = 0;
  GdalDataset out(options ? GDALDataset::FromHandle(GDALWarp(target->c_str(), nullptr, 1, sources, options, &usage))
                          : nullptr);
  GDALWarpAppOptionsFree(options);
  // The warped raster is written out and opened on its own, apart from the
  // source handle it was made with.
  const bool made = out != nullptr;
  // Closing the warped dataset writes its VRT file, so it has to happen before the file is opened
  // again, and before the source it reads from is closed.
  out.reset();
  other.reset();
  out = made ? OpenGdal(warped) : nullptr;
  if (!out) return *why = L"Cannot bring the additional raster '" + path + L"' onto the segmented raster's grid.", nullptr;
  return out;
}

// With four bands "3 2 1" gives 2, 1, 0: the order is kept. Only spaces separate, so "1,2" is one
// token and bad. A text of spaces alone yields an empty list, which is not valid.
void ParseBandIndexes(const std::wstring& text, int32_t bandCount, std::vector<int32_t>* list, bool* valid) {
  list->clear();
  if (text.empty()) {
    for (int32_t i = 0; i < bandCount; ++i) list->push_back(i);
    *valid = bandCount == 1 || bandCount == 3;
    return;
  }
  bool bad = false;
  size_t i = 0;
  while (i < text.size() && !bad) {
    while (i < text.size() && text[i] == L' ') ++i;
    if (i >= text.size()) break;
    size_t end = text.find(L' ', i);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring token = text.substr(i, end - i);
    i = end;
    wchar_t* stop = nullptr;
    const long long v = std::wcstoll(token.c_str(), &stop, 10);
    // A token that is not wholly a number becomes -1 and so fails the same range test as a number
    // out of range.
    const long long index = (stop == token.c_str() || *stop) ? -1 : v - 1;
    bad = index < 0 || index >= bandCount ||
          std::find(list->begin(), list->end(), static_cast<int32_t>(index)) != list->end();
    // The bad index is stored too, clamped to fit, so the list may be used only when valid is
    // true.
    list->push_back(static_cast<int32_t>(std::clamp<long long>(index, -1, INT32_MAX)));
  }
  *valid = !bad && (list->size() == 1 || list->size() == 3);
}

HRESULT ParseUsedAttributes(const std::wstring& text, pixmere::UsedAttributes* used, std::wstring* why) {
  // The default picks are in place before the text is looked at, so an empty text can return at
  // once. Once there is something to parse, the flags are cleared again and only the named words
  // count.
  used->Init(false);
  used->color = used->mean = true;
  std::wstring t = text;
  t.erase(std::remove_if(t.begin(), t.end(), [](wchar_t c) { return c == L'\'' || c == L'"'; }), t.end());
  if (std::all_of(t.begin(), t.end(), [](wchar_t c) { return std::iswspace(c); })) return S_FALSE;
  used->Init(false);
  size_t from = 0;
  // Reaching t.size() is allowed, so that a text ending in a separator yields one last empty word,
  // which is skipped. After the final word from is t.size() + 1 and the loop ends.
  while (from <= t.size()) {
    size_t end = t.find_first_of(L";,", from);
    if (end == std::wstring::npos) end = t.size();
    std::wstring word = t.substr(from, end - from);
    from = end + 1;
    while (!word.empty() && std::iswspace(word.back())) word.pop_back();
    // The search gives npos for an empty word, and the minimum turns that into erasing nothing.
    word.erase(0, std::min(word.size(), word.find_first_not_of(L" \t")));
    for (auto& c : word) c = static_cast<wchar_t>(std::towupper(c));
    if (word.empty()) continue;
    bool pixmere::UsedAttributes::*flag = word == L"COLOR"            ? &pixmere::UsedAttributes::color
                                          : word == L"MEAN"           ? &pixmere::UsedAttributes::mean
                                          : word == L"STD"            ? &pixmere::UsedAttributes::std
                                          : word == L"COUNT"          ? &pixmere::UsedAttributes::count
                                          : word == L"COMPACTNESS"    ? &pixmere::UsedAttributes::compactness
                                          : word == L"RECTANGULARITY" ? &pixmere::UsedAttributes::rectangularity
                                                                      : nullptr;
    if (!flag) {
      if (why)
        *why = L"The segment attribute '" + word +
               L"' is not one of COLOR, MEAN, STD, COUNT, COMPACTNESS, RECTANGULARITY.";
      // A refused word puts the defaults back, so the caller never holds the half of the list read
      // so far.
      used->InitToDefault();
      return E_INVALIDARG;
    }
    used->*flag = true;
  }
  // A text of separators alone, such as ";", names nothing and ends with the defaults, but as S_OK
  // and not S_FALSE.
  if (!used->AnySelected()) used->InitToDefault();
  return S_OK;
}

GDALDriver* OutputDriver(const std::string& path) {
  const std::string format = quor::data::DriverForFormat("", path);
  return GetGDALDriverManager()->GetDriverByName(format.empty() ? "GTiff" : format.c_str());
}

bool PathIsSegmented(const std::wstring& path) {
  GdalDataset ds = OpenGdal(path);
  return ds && pixmere::IsRasterSegmented(ds.get());
}

bool IsJpegPath(const std::wstring& path) {
  std::wstring ext = quor::WideOfPath(quor::PathOfWide(path).extension());
  for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  return ext == L".jpg" || ext == L".jpeg";
}

HRESULT SaveSegmentedOutput(GDALDataset* raster, const std::wstring& output, std::wstring* why) {
  auto utf8 = quor::WideToUtf8(output);
  if (!raster || !utf8 || utf8->empty()) return E_POINTER;
  GDALDriver* driver = OutputDriver(*utf8);
  if (!driver) return *why = L"No raster format for '" + output + L"'.", E_FAIL;
  // The name is derived from the final output, not from the pending file, because the index must
  // lie beside the raster once both are in place.
  const std::string interIndex = pixmere::InterIndexRasterHelper::CreateInterIndexFnFromSegmFn(*utf8);
  // Both rasters are written beside their names and linked into place
  // last: a failed run, or one that loses a race for the names, leaves
  // what was there.
  const bool replace = quor::host::RunOverwrite() != 0;
  quor::data::PendingOutput segmented, index;
  auto refused = [&] {
    *why = quor::Utf8ToWide(quor::data::LastErrorMessage()).value_or(L"Cannot write '" + output + L"'.");
    return E_FAIL;
  };
  // Both names are reserved before any cell is written, so a name that is refused costs no
  // copying.
  if (FAILED(segmented.Reserve(*utf8, replace, true)) || FAILED(index.Reserve(interIndex, replace, true)))
    return refused();
  const std::wstring written = quor::Utf8ToWide(segmented.Path()).value_or(L"");
  // Both are written under one watch: a write GDAL only reports, as on a
  // full disk, fails the run naming the output.
  why->clear();
  HRESULT hr = quor::data::WriteWatched(segmented, [&]() -> HRESULT {
    CPLErrorReset();
    CPLStringList options(
        quor::data::RasterCreationOptionList(driver->GetDescription(), raster->GetRasterBand(1)->GetRasterDataType()),
        TRUE);
    GdalDataset copy(driver->CreateCopy(segmented.Path().c_str(), raster, FALSE, options.List(), nullptr, nullptr));
    if (!copy) {
      *why = L"Cannot write '" + output + L"': " + quor::Utf8ToWide(CPLGetLastErrorMsg()).value_or(L"");
      return E_FAIL;
    }
    // The copy must be closed first, so that its cells are in the file when it is opened for
    // update.
    copy.reset();
    // The copy again for update: NoData and the mark go on whatever the
    // source carried.
    GdalDataset saved = OpenGdal(written, true);
    bool ok = saved != nullptr;
    for (int b = 1; ok && b <= saved->GetRasterCount(); ++b) ok = saved->GetRasterBand(b)->SetNoDataValue(0) == CE_None;
    if (ok) pixmere::MarkSegmented(saved.get());
    // Closing writes the NoData values and the mark to the file before the pyramids are built and
    // the raster is read again.
    saved.reset();
    if (!ok) {
      *why = L"Cannot write '" + output + L"'.";
      return E_FAIL;
    }
    // Its failure says why in its own words.
    if (HRESULT built = quor::data::BuildOutputPyramids(segmented.Path()); FAILED(built)) return built;
    saved = OpenGdal(written);
    int32_t count = 0;
    double value = 0;
    // The index is numbered from the saved file and with kSegmentTile, whatever tile size a tool
    // worked in. Sampling reuses an index beside the raster only when it was made for its own
    // tiles. The count and range are not needed here.
    HRESULT made = saved ? pixmere::WriteInterIndexRaster(saved.get(), kSegmentTile, index.Path(), &count, &value, why)
                         : E_FAIL;
    if (FAILED(made) && why->empty()) *why = L"Cannot write the inter-index raster beside '" + output + L"'.";
    return made;
  });
  if (FAILED(hr)) {
    // The watch's words say why a write failed; the writer's, anything else.
    if (why->empty() || hr == QUOR_E_WRITE_FAULT)
      *why = quor::Utf8ToWide(quor::data::LastErrorMessage()).value_or(L"Cannot write '" + output + L"'.");
    return hr;
  }
  if (FAILED(segmented.Commit())) return refused();
  if (FAILED(index.Commit())) {
    // The segmented raster is already in place at this point. It is taken away again, so that a
    // new output does not stand without its index.
    quor::data::RemoveOwnOutput(*utf8);
    return refused();
  }
  return hr;
}

}  // namespace ZuClassify
