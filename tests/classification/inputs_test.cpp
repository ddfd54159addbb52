// The shared input helpers: image-service addresses, opening a raster
// input, snapping an extent to the cell grid, band ranges from statistics
// and from the cells (against a brute-force scan of the cells written), and
// the raster values under accuracy points (cells found by comparing each
// point with the cell edges, so a point left of or above the raster is
// outside it).
#include "GPZUFunctions/classification/shared/ClassificationInputs.h"
#include "platform/host/data/drivers.h"
#include "platform/host/data/geometry.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "tests/support/scratch_folder.h"

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <cpl_conv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace ZuClassify;
using gpzu::test::ScratchFolder;
using quor::ComPtr;

// A GeoTIFF written with GDAL alone; value(band, col, row) gives each cell.
void MakeTiff(const std::string& path, int cols, int rows, int bands, GDALDataType type, double left, double top,
              double cell, const std::function<double(int, int, int)>& value, const double* noData = nullptr,
              int epsg = 32616) {
  // Registering the drivers again is harmless, and without it the lookup of the GTiff driver below
  // would find nothing.
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), cols, rows, bands, type, nullptr);
  // ASSERT_ macros return from the function they stand in, so a helper that uses them has to
  // return void.
  ASSERT_NE(ds, nullptr);
  // The six numbers are left edge, cell width, 0, top edge, 0 and minus cell height. Rows
  // therefore run downwards: with top 15 and cell 1, row 0 covers y from 15 down to 14.
  double gt[6] = {left, cell, 0, top, 0, -cell};
  GDALSetGeoTransform(ds, gt);
  OGRSpatialReferenceH sr = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(sr, epsg);
  char* wkt = nullptr;
  OSRExportToWkt(sr, &wkt);
  GDALSetProjection(ds, wkt);
  // OSRExportToWkt allocates the text, and it has to go back through CPLFree, not free or delete.
  CPLFree(wkt);
  OSRDestroySpatialReference(sr);
  std::vector<double> line(static_cast<size_t>(cols));
  // GDAL counts bands from 1 while the value function counts from 0, hence the b - 1 below.
  for (int b = 1; b <= bands; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(ds, b);
    if (noData) GDALSetRasterNoDataValue(band, *noData);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) line[static_cast<size_t>(c)] = value(b - 1, c, r);
      // The row goes in as doubles whatever the band's type, and GDAL converts it to the type of
      // the file. A test that compares cells with doubles must allow for that conversion.
      ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, r, cols, 1, line.data(), cols, 1, GDT_Float64, 0, 0), CE_None);
    }
  }
  // Closing writes out what GDAL still holds in memory. Tests open the file again by its path, so
  // this must come before they do.
  GDALClose(ds);
}

// Returns a value, so a failure can only be recorded with EXPECT_ and not stop the test here. A
// file that does not open also comes back as an empty pointer under S_OK, which the check below
// does not see.
ComPtr<IRaster> Open(const std::string& path) {
  // Each byte of the path becomes one wide character, which is right for ASCII paths only.
  auto value = quor::host::MakeStringValue(std::wstring(path.begin(), path.end()).c_str());
  ComPtr<IRaster> raster;
  std::wstring where;
  EXPECT_EQ(OpenInputRaster(nullptr, value.get(), raster.put(), &where), S_OK);
  return raster;
}

// The accepted cases show the rules: leading blanks are dropped, the scheme and the path names
// match in any letter case, and a "/rest" after the host part is cut out while the rest keeps its
// spelling. An address without "/rest" is handed on unchanged.
TEST(ClassificationInputs, ImageServiceAddresses) {
  struct Case {
    const wchar_t* text;
    bool service;
    const wchar_t* handedOn;
  };
  const Case cases[] = {
      {L"https://host/Pixelhost/rest/services/x/ImageServer", true, L"https://host/Pixelhost/services/x/ImageServer"},
      {L"   HTTP://host/pixelhost/REST/services/y", true, L"HTTP://host/pixelhost/services/y"},
      {L"http://h/x/Pixelhost/services/z", true, L"http://h/x/Pixelhost/services/z"},
      {L"http:/Pixelhost/rest/a", false, L""},  // "/Pixelhost" before position 8
      {L"ftp://host/Pixelhost/rest/a", false, L""},
      {L"/data/Pixelhost/scene.tif", false, L""},
  };
  for (const Case& c : cases) {
    std::wstring url;
    EXPECT_EQ(IsImageServiceUrl(c.text, &url), c.service) << c.text;
    // For a refused text only the answer counts, so the handedOn column of those cases is not
    // compared.
    if (c.service) {
      EXPECT_EQ(url, c.handedOn);
    }
  }
}

// The four outcomes a caller has to tell apart are a raster with S_OK, no raster with S_OK,
// E_NOTIMPL for a service address and S_FALSE for a missing value.
TEST(ClassificationInputs, OpenInputRaster) {
  ScratchFolder dir;
  const std::string path = dir / "in.tif";
  MakeTiff(path, 3, 2, 2, GDT_Byte, 0, 2, 1, [](int b, int c, int r) { return b * 10 + c + r; });
  auto value = [](const std::string& s) { return quor::host::MakeStringValue(std::wstring(s.begin(), s.end()).c_str()); };

  ComPtr<IRaster> raster;
  std::wstring where, why;
  ASSERT_EQ(OpenInputRaster(nullptr, value(path).get(), raster.put(), &where, &why), S_OK);
  // The pointer is checked as well as the result, because S_OK alone does not promise a raster, as
  // the call on none.tif shows.
  ASSERT_TRUE(raster);
  EXPECT_EQ(where, std::wstring(path.begin(), path.end()));
  LONG bands = 0;
  quor::host::As<IRasterBandCollection>(raster.get())->get_Count(&bands);
  EXPECT_EQ(bands, 2);

  // Emptied first, so that the EXPECT_FALSE after the call cannot be looking at the raster opened
  // above.
  raster = nullptr;
  EXPECT_EQ(OpenInputRaster(nullptr, value("http://server/Pixelhost/rest/services/a/ImageServer").get(),
                            raster.put(), &where, &why),
            E_NOTIMPL);
  EXPECT_FALSE(raster);
  EXPECT_NE(why.find(L"not available on this platform"), std::wstring::npos);

  // A dataset that does not open: no raster, the reason names it.
  EXPECT_EQ(OpenInputRaster(nullptr, value(dir / "none.tif").get(), raster.put(), &where, &why), S_OK);
  EXPECT_FALSE(raster);
  EXPECT_NE(why.find(L"none.tif"), std::wstring::npos);
  EXPECT_EQ(OpenInputRaster(nullptr, nullptr, raster.put(), &where, &why), S_FALSE);
}

TEST(ClassificationInputs, SnapExtentToWholeCellsFromZero) {
  ScratchFolder dir;
  MakeTiff(dir / "g.tif", 20, 20, 1, GDT_Float32, -5, 15, 1, [](int, int, int) { return 1.0; });
  struct Case {
    quor::data::Box box;
    quor::data::Box want;
    LONG cols, rows;
  };
  const Case cases[] = {
      {{0.4, 0.4, 9.6, 9.6, false}, {0, 0, 10, 10, false}, 10, 10},
      {{-2.5, -0.1, 3.0, 1.0, false}, {-3, -1, 3, 1, false}, 6, 2},
  };
  for (const Case& c : cases) {
    // Opened afresh for each case, because the call changes the extent and size of the raster it
    // is given.
    auto raster = Open(dir / "g.tif");
    ComPtr<IEnvelope> env;
    quor::data::CreateEnvelope(c.box, nullptr, env.put());
    ASSERT_EQ(SnapRasterExtentToCells(env.get(), raster.get()), S_OK);
    auto props = quor::host::As<IRasterProps>(raster.get());
    // The result is read from the raster's properties and not from the envelope passed in, since
    // the raster is what later steps work on.
    ComPtr<IEnvelope> got;
    props->get_Extent(got.put());
    const auto b = quor::data::BoxOf(got.get());
    EXPECT_DOUBLE_EQ(b.xmin, c.want.xmin);
    EXPECT_DOUBLE_EQ(b.ymin, c.want.ymin);
    EXPECT_DOUBLE_EQ(b.xmax, c.want.xmax);
    EXPECT_DOUBLE_EQ(b.ymax, c.want.ymax);
    LONG w = 0, h = 0;
    props->get_Width(&w);
    props->get_Height(&h);
    EXPECT_EQ(w, c.cols);
    EXPECT_EQ(h, c.rows);
  }
  EXPECT_EQ(SnapRasterExtentToCells(nullptr, nullptr), E_POINTER);
}

TEST(ClassificationInputs, BandRangesFromStatistics) {
  ScratchFolder dir;
  // The cells run only from 10 to 20 over both bands, so a result of 0 to 255 can come from the
  // pixel type but not from the cells.
  MakeTiff(dir / "u8.tif", 4, 4, 2, GDT_Byte, 0, 4, 1, [](int b, int c, int r) { return 10 + b + c * r; });
  MakeTiff(dir / "u16.tif", 4, 4, 1, GDT_UInt16, 0, 4, 1, [](int, int c, int r) { return 300 + c + r; });
  std::vector<BandRange> ranges;
  // No statistics stored yet: an 8-bit raster counts as 0 to 255.
  EXPECT_EQ(GetBandMinMaxFromStatistics(Open(dir / "u8.tif").get(), &ranges), S_OK);
  ASSERT_EQ(ranges.size(), 2u);
  for (auto& r : ranges) EXPECT_EQ(std::pair(r.minimum, r.maximum), std::pair(0.0, 255.0));
  // Sixteen-bit cells get no assumed range. S_FALSE reports that, and the list still has an entry
  // for the band, set to 0 and 0, so the caller must look at the result before using the numbers.
  EXPECT_EQ(GetBandMinMaxFromStatistics(Open(dir / "u16.tif").get(), &ranges), S_FALSE);
  EXPECT_EQ(std::pair(ranges[0].minimum, ranges[0].maximum), std::pair(0.0, 0.0));

  // Once the band has statistics, they are the range.
  {
    // Opened for update, so that the statistics can be stored with the dataset and found by the
    // next reader.
    GDALDatasetH ds = GDALOpen((dir / "u16.tif").c_str(), GA_Update);
    double mn, mx, mean, sd;
    // FALSE refuses an approximation from a subsample. Every cell is read, which makes the
    // expected 300 and 300 + 3 + 3 = 306 exact.
    GDALComputeRasterStatistics(GDALGetRasterBand(ds, 1), FALSE, &mn, &mx, &mean, &sd, nullptr, nullptr);
    // The statistics reach the disk at the latest here, before the raster is opened again below.
    GDALClose(ds);
  }
  EXPECT_EQ(GetBandMinMaxFromStatistics(Open(dir / "u16.tif").get(), &ranges), S_OK);
  EXPECT_EQ(std::pair(ranges[0].minimum, ranges[0].maximum), std::pair(300.0, 306.0));
  EXPECT_EQ(GetBandMinMaxFromStatistics(nullptr, &ranges), E_POINTER);
}

TEST(ClassificationInputs, ScanBandMinMaxMatchesEveryValidCell) {
  ScratchFolder dir;
  // Larger than one block each way, NoData scattered, a band whose only
  // valid values lie in the last partial block, and one with no valid cell.
  const int cols = 1100, rows = 1030;
  const double noData = -9999;
  auto value = [&](int b, int c, int r) -> double {
    // Since 7 and 11 share no factor, every eleventh cell of each row is NoData, shifted from row
    // to row. Cell (0, 0) is one of them, so a scan cannot start its range from the first cell it
    // meets.
    if ((c * 7 + r * 3) % 11 == 0) return noData;
    // The valid corner is 76 columns by 6 rows. Its values run from 5 + 1024 - 1029 = 0 to 5 +
    // 1099 - 1024 = 80, and both of those cells escape the NoData pattern above.
    if (b == 1) return c >= 1024 && r >= 1024 ? 5.0 + c - r : noData;
    if (b == 2) return noData;
    // Cell (3, 1029) is valid and drops to about 3 + 514.5 - 1000 = -482.5, far below the rest of
    // the band. A scan that leaves out the short bottom row of blocks gets the wrong minimum.
    return std::sin(c * 0.01) * 100 + r * 0.5 - ((c == 3 && r == 1029) ? 1000 : 0);
  };
  MakeTiff(dir / "scan.tif", cols, rows, 3, GDT_Float32, 0, rows, 1, value, &noData);
  const double big = std::numeric_limits<double>::max();
  // The range starts inverted, so the first valid cell replaces both ends. A band without valid
  // cells keeps the inverted range, and callers can recognise it by minimum > maximum.
  std::vector<BandRange> want(3, BandRange{big, -big});
  for (int b = 0; b < 3; ++b)
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        // The file holds 32-bit floats, so the reference is rounded the same way. The doubles
        // themselves would miss the exact comparison below, while -9999 survives the rounding and
        // still equals noData.
        const double v = static_cast<float>(value(b, c, r));
        if (v == noData) continue;
        want[b].minimum = std::min(want[b].minimum, v);
        want[b].maximum = std::max(want[b].maximum, v);
      }
  std::vector<int32_t> positions;
  // The tracker passes on several kinds of progress event, and only the positions are kept.
  auto tracker = quor::host::MakeCancelTracker([&](const quor::host::ProgressEvent& e) {
    if (e.kind == quor::host::ProgressEvent::kPosition) positions.push_back(e.position);
  });
  std::vector<BandRange> got;
  ASSERT_EQ(ScanBandMinMax(tracker.get(), Open(dir / "scan.tif").get(), blockSize, &got), S_OK);
  ASSERT_EQ(got.size(), 3u);
  for (int b = 0; b < 3; ++b) {
    // Exact equality is right here, since taking a minimum or maximum does no arithmetic that
    // could round.
    EXPECT_EQ(got[b].minimum, want[b].minimum) << b;
    EXPECT_EQ(got[b].maximum, want[b].maximum) << b;
  }
  EXPECT_EQ(got[2].minimum, big);
  EXPECT_FALSE(positions.empty());
  // With blocks of 1024 cells a raster of 1100 x 1030 falls into 2 x 2 blocks, so the last
  // position is 4 for the three bands together.
  EXPECT_EQ(positions.back(), 4);

  // Cancelled before the call, so the scan has to notice it by itself and report E_ABORT, not a
  // range of the cells read so far.
  tracker->Cancel();
  EXPECT_EQ(ScanBandMinMax(tracker.get(), Open(dir / "scan.tif").get(), blockSize, &got), E_ABORT);

  // A 1-bit raster has no scanner of its own.
  {
    // GDAL takes creation options as a list ended by a null pointer. NBITS=1 stores one bit per
    // cell although the band's type is still Byte.
    const char* options[] = {"NBITS=1", nullptr};
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), (dir / "bits.tif").c_str(), 4, 4, 1, GDT_Byte,
                                 const_cast<char**>(options));
    double gt[6] = {0, 1, 0, 4, 0, -1};
    GDALSetGeoTransform(ds, gt);
    GDALClose(ds);
  }
  EXPECT_EQ(ScanBandMinMax(nullptr, Open(dir / "bits.tif").get(), blockSize, &got), E_NOTIMPL);
  EXPECT_EQ(ScanBandMinMax(nullptr, nullptr, blockSize, &got), E_POINTER);
}

TEST(ClassificationInputs, SampleRasterAtPointsFloorsOffsetsLeftOfAndAboveTheRaster) {
  ScratchFolder dir;
  // 4 x 3 cells of 10 m, top-left corner (1000, 2000); cell (c, r) holds
  // 10 * r + c + 1, cell (2, 1) is NoData.
  const double noData = 0;
  // By the formula cell (2, 1) would hold 13. It holds 0 instead, the NoData value, and a point on
  // it must count as having no class.
  MakeTiff(dir / "cls.tif", 4, 3, 1, GDT_Int16, 1000, 2000, 10,
           [](int, int c, int r) { return c == 2 && r == 1 ? 0.0 : 10.0 * r + c + 1; }, &noData);
  struct Case {
    double x, y;
    double want;  // -1: no cell under the point
  };
  // Columns are floor((x - 1000) / 10) and rows floor((2000 - y) / 10). The point (1039.9, 1970.1)
  // gives column 3 and row 2, so 10 * 2 + 3 + 1 = 24. At x = 1040 the column is 4 and at y = 1970
  // the row is 3, both just outside.
  const Case cases[] = {
      {1005, 1995, 1},    {1039.9, 1970.1, 24}, {1025, 1985, -1},  // NoData cell
      {996, 1995, -1},    // 0.4 cells left of the raster: truncation would give column 0
      {1005, 2004, -1},   // 0.4 cells above it
      {996, 2004, -1},    {1040, 1995, -1},     {1035, 1970, -1},  // on the right and bottom edges
      {1035, 1970.0001, 24},
  };
  // The reference: the cell whose edges enclose the point, found by search.
  auto reference = [](double x, double y) -> double {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        if (x >= 1000 + 10 * c && x < 1000 + 10 * (c + 1) && y <= 2000 - 10 * r && y > 2000 - 10 * (r + 1))
          return c == 2 && r == 1 ? -1 : 10.0 * r + c + 1;
    return -1;
  };
  std::vector<AccuracyPointRecord> records;
  for (const Case& c : cases) {
    // The table written by hand is first checked against the search, so a slip in it is not taken
    // for an error of the sampler.
    ASSERT_EQ(reference(c.x, c.y), c.want) << c.x << "," << c.y;
    // The third number is Classified and the fourth GroundTruth. The 7 is a marker that must
    // survive, because this call may write GroundTruth only.
    records.push_back({c.x, c.y, 7.0, -1.0});
  }
  ComPtr<ISpatialReference> sr;
  // The points carry the raster's own reference, EPSG 32616, so no projection moves them off the
  // edges being tested.
  ASSERT_EQ(quor::data::CreateSpatialReferenceFromEpsg(32616, sr.put()), S_OK);
  // The last argument picks the field that receives the cell values: true for GroundTruth, false
  // for Classified, as in the call on the larger raster below.
  ASSERT_EQ(SampleRasterAtPoints(nullptr, Open(dir / "cls.tif").get(), sr.get(), &records, true), S_OK);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].GroundTruth, cases[i].want) << cases[i].x << "," << cases[i].y;
    EXPECT_EQ(records[i].Classified, 7.0);
  }

  // Points in every tile of a raster of 2 x 2 tiles, read tile by tile; the
  // reference finds each point's cell by searching the cell edges.
  MakeTiff(dir / "big.tif", 1300, 1100, 1, GDT_Int32, 0, 11000, 10,
           [](int, int c, int r) { return c + 2000.0 * r; }, nullptr);
  // The third and fourth points lie on either side of a cell corner: (10240, 760) is column 1024,
  // row 1024, value 2049024, and (10239.9, 760.1) is column 1023, row 1023, value 2047023.
  const std::pair<double, double> spots[] = {{5, 10995}, {12995, 5}, {10240, 760}, {10239.9, 760.1}, {7777, 3333}};
  std::vector<AccuracyPointRecord> many;
  std::vector<double> expected;
  for (auto [x, y] : spots) {
    many.push_back({x, y, -1.0, -1.0});
    double want = -1;
    // The condition want < 0 ends the outer loop once the inner one has found the cell. It works
    // because real values start at 0, the value of the first cell.
    for (int r = 0; r < 1100 && want < 0; ++r)
      for (int c = 0; c < 1300; ++c)
        if (x >= 10.0 * c && x < 10.0 * (c + 1) && y <= 11000 - 10.0 * r && y > 11000 - 10.0 * (r + 1)) {
          want = c + 2000.0 * r;
          break;
        }
    expected.push_back(want);
  }
  ASSERT_EQ(SampleRasterAtPoints(nullptr, Open(dir / "big.tif").get(), sr.get(), &many, false), S_OK);
  for (size_t i = 0; i < many.size(); ++i) EXPECT_EQ(many[i].Classified, expected[i]) << i;

  std::vector<AccuracyPointRecord> none;
  // An empty list of points is an error of the caller and not a trivial success.
  EXPECT_EQ(SampleRasterAtPoints(nullptr, Open(dir / "cls.tif").get(), sr.get(), &none, true), E_INVALIDARG);
  EXPECT_EQ(SampleRasterAtPoints(nullptr, nullptr, sr.get(), &records, true), E_POINTER);
  auto tracker = quor::host::MakeCancelTracker();
  tracker->Cancel();
  EXPECT_EQ(SampleRasterAtPoints(tracker.get(), Open(dir / "cls.tif").get(), sr.get(), &records, false), E_ABORT);
}

// Names match in any letter case, and the class field wins over the value field even when it comes
// later: CLASSVALUE at index 2 beats Value at index 1. The name handed back is the function's own
// spelling, "Classvalue", not the one in the table.
TEST(ClassificationInputs, ClassValueFieldPrefersClassvalue) {
  struct Case {
    std::vector<const char*> fields;
    HRESULT hr;
    const wchar_t* name;
    int32_t index;
  };
  const Case cases[] = {
      {{"OBJECTID", "Value", "CLASSVALUE"}, S_OK, L"Classvalue", 2},
      {{"OBJECTID", "value"}, S_OK, L"Value", 1},
      {{"OBJECTID", "Classname"}, E_FAIL, L"untouched", -7},
  };
  for (const Case& c : cases) {
    ComPtr<IFieldsEdit> fields;
    ASSERT_EQ(quor::data::CreateFields(fields.put()), S_OK);
    for (const char* f : c.fields) {
      ComPtr<IField> field;
      ASSERT_EQ(quor::data::CreateField(f, quorFieldTypeInteger, field.put()), S_OK);
      fields->AddField(field.get());
    }
    // Both outputs start with values the function would not produce, which shows that a failed
    // search leaves them alone.
    std::wstring name = L"untouched";
    int32_t index = -7;
    EXPECT_EQ(FindClassValueField(fields.get(), &name, &index), c.hr);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(index, c.index);
  }
  EXPECT_EQ(FindClassValueField(nullptr, nullptr, nullptr), E_POINTER);
}

// A point shapefile written with OGR alone, in the given EPSG reference.
void MakePoints(const std::string& path, int epsg, const std::vector<std::pair<double, double>>& points) {
  GDALAllRegister();
  // Size, band count and type are zero or unknown because the dataset holds only vector layers.
  GDALDatasetH ds = GDALCreate(quor::data::VectorDriverForPath(path), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr);
  OGRSpatialReferenceH sr = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(sr, epsg);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "pts", sr, wkbPoint, nullptr);
  for (auto [x, y] : points) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(g, 0, x, y);
    // "Directly" hands the geometry over to the feature. It is freed with the feature below and
    // must not be destroyed separately.
    OGR_F_SetGeometryDirectly(f, g);
    ASSERT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
    OGR_F_Destroy(f);
  }
  OSRDestroySpatialReference(sr);
  // The layer is complete on disk only after this, and the inputs are opened by path later.
  GDALClose(ds);
}

TEST(ClassificationInputs, TrainingInputsMustOverlapTheRaster) {
  ScratchFolder dir;
  // 100 x 100 cells of 10 m from (500000, 4000000) up to (501000, 4001000).
  MakeTiff(dir / "img.tif", 100, 100, 1, GDT_Byte, 500000, 4001000, 10, [](int, int, int) { return 1.0; });
  // This raster shares the y range from 4000900 to 4001000 with img.tif and differs only in x, so
  // a test of one axis alone would accept it. The points of outside.shp are placed the same way.
  MakeTiff(dir / "apart.tif", 10, 10, 1, GDT_Byte, 600000, 4001000, 10, [](int, int, int) { return 1.0; });
  MakePoints(dir / "inside.shp", 32616, {{500100, 4000100}, {500900, 4000900}});
  MakePoints(dir / "outside.shp", 32616, {{400000, 4000100}, {400100, 4000200}});
  // The same place in geographic coordinates, projected before the test.
  double lon = 500500, lat = 4000500;
  {
    OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr), geo = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(utm, 32616);
    OSRImportFromEPSG(geo, 4326);
    // EPSG 4326 itself puts latitude first. The traditional order makes x the longitude, and
    // without it the two results would land in each other's variable.
    OSRSetAxisMappingStrategy(geo, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(utm, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH t = OCTNewCoordinateTransformation(utm, geo);
    OCTTransform(t, 1, &lon, &lat, nullptr);
    OCTDestroyCoordinateTransformation(t);
    OSRDestroySpatialReference(utm);
    OSRDestroySpatialReference(geo);
  }
  // A thousandth of a degree is roughly 100 m here, well within the 500 m from the centre to each
  // edge of the raster.
  MakePoints(dir / "geographic.shp", 4326, {{lon - 0.001, lat - 0.001}, {lon + 0.001, lat + 0.001}});
  auto value = [](const std::string& s) { return quor::host::MakeStringValue(std::wstring(s.begin(), s.end()).c_str()); };
  ComPtr<IGPUtilities> gp;
  ASSERT_EQ(quor::host::CreateByClass(quor::host::CLSID_GPUtilities, &gp), S_OK);
  const std::pair<const char*, bool> cases[] = {
      {"inside.shp", true}, {"outside.shp", false}, {"geographic.shp", true}, {"apart.tif", false},
      {"img.tif", true}, {"none.shp", false},
  };
  for (auto [second, overlaps] : cases) {
    ComPtr<IEnvelope> extent;
    EXPECT_EQ(ValidateTrainingInputs(gp.get(), value(dir / "img.tif").get(), value(dir / second).get(), &extent),
              overlaps)
        << second;
    // An extent comes back for the refused inputs too, even for none.shp, so a caller has to go by
    // the returned bool and not by the pointer.
    EXPECT_TRUE(extent) << second;
  }
  ComPtr<IEnvelope> extent;
  EXPECT_FALSE(ValidateTrainingInputs(nullptr, value(dir / "img.tif").get(), value(dir / "img.tif").get(), &extent));
}

}  // namespace
