// The zonal statistics tools end to end, as `gpzu run` runs them: the raster
// and the table hold the statistics computed here from the cells; refused
// requests write nothing.
#include "GPZUFunctions/catalogue/zonal/ZonalTools.h"
#include "platform/com/text.h"
#include "platform/host/data/drivers.h"
#include "platform/host/data/feature.h"
#include "platform/host/gp/object.h"
#include "tests/platform/host/rasterops/raster_fixture.h"
#include "tests/support/recording_operator.h"
#include "tests/support/tool_runs.h"

#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <map>

namespace {

using quor::ComPtr;
using quor::raster::PixelType;
using quor::raster::testing::ND;

// The three rasters share one 4 x 3 grid, so cell i of one lies on cell i of the others and on
// entry i of kZoneOf. Changing a cell here means recomputing the expected numbers in the tests
// below.
class ZonalTools : public quor::raster::testing::RasterTest {
 protected:
  void SetUp() override {
    // The override hides the base version, so the base set-up is called by hand, before the first
    // raster is made.
    RasterTest::SetUp();
    // Zones 1, 2, 3 and a NoData cell; values with one NoData (in zone 2).
    zones_ = Make("zones.tif", PixelType::S16, 4, 3, {1, 1, 2, 2, 1, 3, 2, 2, ND, 3, 3, 3}, ND);
    values_ = Make("values.tif", PixelType::S32, 4, 3, {1, 2, 3, 4, 5, 6, 7, ND, 9, 10, 11, 12}, ND);
    // The same numbers as values_ except the first cell, 1.5, which no integer raster could hold.
    floats_ = Make("floats.tif", PixelType::F32, 4, 3, {1.5, 2, 3, 4, 5, 6, 7, ND, 9, 10, 11, 12}, ND);
  }
  std::string zones_, values_, floats_;
};

// The zone of each cell (0: none) and the statistics of each zone, by hand:
// zone 1: 1 2 5; zone 2: 3 4 7 and a NoData; zone 3: 6 10 11 12.
constexpr int kZoneOf[] = {1, 1, 2, 2, 1, 3, 2, 2, 0, 3, 3, 3};

// Runs the raster tool once per case and reads the output back cell by cell. A cell passes when it
// holds the statistic of the zone it lies in, or NoData where nothing is expected.
TEST_F(ZonalTools, TheRasterHoldsEachZonesStatistic) {
  struct Case {
    const char* keyword;
    const char* ignore;
    // Keyed by zone; nullopt means the whole zone is NoData. With NODATA, one NoData value spoils
    // its zone: zone 2 has such a cell and loses its mean, while zones 1 and 3 keep theirs. STD
    // divides by the count, not the count less one: for 1, 2, 5 it is 30 / 3 - (8 / 3)^2 = 26 / 9
    // under the root.
    std::map<int, std::optional<double>> want;
  } cases[] = {
      {"MEAN", "DATA", {{1, 8.0 / 3}, {2, 14.0 / 3}, {3, 39.0 / 4}}},
      {"MEAN", "NODATA", {{1, 8.0 / 3}, {2, std::nullopt}, {3, 39.0 / 4}}},
      {"MEDIAN", "DATA", {{1, 2}, {2, 4}, {3, 10.5}}},
      {"RANGE", "DATA", {{1, 4}, {2, 4}, {3, 6}}},
      {"STD", "DATA", {{1, std::sqrt(26.0 / 9)}, {2, std::sqrt(26.0 / 9)}, {3, std::sqrt(20.75 / 4)}}},
      {"VARIETY", "DATA", {{1, 3}, {2, 3}, {3, 4}}},
      {"SUM", "DATA", {{1, 8}, {2, 14}, {3, 39}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " " + c.ignore);
    // Both words go into the name because MEAN runs twice, and each run needs an output of its
    // own.
    const std::string out = Path(std::string("out_") + c.keyword + c.ignore + ".tif");
    auto run = gpzu::test::RunTool<GPZUZonalStatistics>(
        {"in_zone_data=" + zones_, "zone_field=VALUE", "in_value_raster=" + values_, "out_raster=" + out,
         std::string("statistics_type=") + c.keyword, std::string("ignore_nodata=") + c.ignore});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto cells = gpzu::test::ReadCells(out);
    // Stops the test here on a wrong size, since the loop below indexes twelve cells.
    ASSERT_EQ(cells.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
      SCOPED_TRACE("cell " + std::to_string(i));
      // Zone 0 is looked up nowhere, as the maps have no entry for it. It gives nullopt, the same
      // as a zone that NoData has spoiled.
      const std::optional<double> want = kZoneOf[i] ? c.want.at(kZoneOf[i]) : std::nullopt;
      // Presence is asserted first so that the dereference below cannot touch an empty optional.
      ASSERT_EQ(cells[i].has_value(), want.has_value());
      if (want) {
        EXPECT_NEAR(*cells[i], *want, 1e-6);
      }
    }
  }
}

// The keyword is written in lower case, so the test also shows that case does not matter. It picks
// MIN, MAX and MEAN; VALUE, COUNT and AREA come with them.
TEST_F(ZonalTools, TheTableHasARowPerZoneWithTheChosenFields) {
  const std::string out = Path("stats.dbf");
  auto run = gpzu::test::RunTool<GPZUZonalStatisticsAsTable>({"in_zone_data=" + zones_, "zone_field=VALUE",
                                                              "in_value_raster=" + values_, "out_table=" + out,
                                                              "statistics_type=min_max_mean"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  ComPtr<ITable> table;
  ASSERT_EQ(quor::data::OpenTable(out, table.put()), S_OK);
  auto field = [&](const wchar_t* name) {
    // Starting at -1 makes a lookup that leaves the index alone read as a missing field.
    LONG i = -1;
    table->FindField(BString(name), &i);
    return i;
  };
  // Statistics that were not asked for must have no column at all, rather than an empty one.
  for (const wchar_t* absent : {L"STD", L"SUM", L"MEDIAN"}) EXPECT_LT(field(absent), 0);
  struct Row {
    double value, count, area, min, max, mean;
  };
  std::vector<Row> rows;
  ComPtr<ICursor> cursor;
  ASSERT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.put()), S_OK);
  ComPtr<IRow> row;
  // Reads one field of whichever row the cursor fetched last, because row is captured by
  // reference. The value is turned into a double so that integer and floating columns compare the
  // same way.
  auto number = [&](const wchar_t* name) {
    VARIANT v;
    VariantInit(&v);
    row->get_Value(field(name), &v);
    VARIANT d;
    VariantInit(&d);
    VariantChangeType(&d, &v, 0, VT_R8);
    return d.dblVal;
  };
  // Any result but S_OK ends the loop. The braces list the fields in the order of Row's members,
  // so the two must change together.
  while (cursor->NextRow(row.put()) == S_OK)
    rows.push_back({number(L"VALUE"), number(L"COUNT"), number(L"AREA"), number(L"MIN"), number(L"MAX"),
                    number(L"MEAN")});
  ASSERT_EQ(rows.size(), 3u);
  // COUNT and AREA follow the cells that have a value: zone 2 covers four cells, but one value is
  // NoData, so it has 3 cells and 3 x 100 = 300. The geometry tool, which sees no values, gives
  // the same zone 400. The rows are expected in ascending zone order.
  const Row want[] = {{1, 3, 300, 1, 5, 8.0 / 3}, {2, 3, 300, 3, 7, 14.0 / 3}, {3, 4, 400, 6, 12, 39.0 / 4}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("zone " + std::to_string(i + 1));
    EXPECT_EQ(rows[i].value, want[i].value);
    EXPECT_EQ(rows[i].count, want[i].count);
    EXPECT_EQ(rows[i].area, want[i].area);  // 10 x 10 cells
    EXPECT_EQ(rows[i].min, want[i].min);
    EXPECT_EQ(rows[i].max, want[i].max);
    EXPECT_NEAR(rows[i].mean, want[i].mean, 1e-12);
  }
}

// Each refusal must do three things: exit with an error, say why, and leave no output file. The
// last part turns to the table tool and a request that is accepted, with floating values.
TEST_F(ZonalTools, RefusedRequestsWriteNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"another field of zones without a table", {"in_value_raster=" + values_, "zone_field=NAME"},
       "no attribute table to take the zone field 'NAME'"},
      {"floating zones", {"in_value_raster=" + values_, "in_zone_data=" + floats_}, "zone raster must hold integers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Path("refused.tif");
    // A request that lacks only the value raster; each case adds that and overrides one other
    // word.
    std::vector<std::string> args{"in_zone_data=" + zones_, "zone_field=VALUE", "out_raster=" + out};
    for (const std::string& a : c.args) {
      // A later word for the same parameter replaces the earlier one.
      const std::string key = a.substr(0, a.find('='));
      // A match at position 0 makes this a prefix test, and the "=" keeps a key from matching a
      // longer name that starts with it. For "zone_field=NAME" it drops "zone_field=VALUE" before
      // the new word is added.
      std::erase_if(args, [&](const std::string& x) { return x.rfind(key + "=", 0) == 0; });
      args.push_back(a);
    }
    auto run = gpzu::test::RunTool<GPZUZonalStatistics>(args);
    EXPECT_NE(run.exit, 0);
    EXPECT_TRUE(run.Says(c.says)) << run.out << run.err;
    // Both cases use the same path, so a file left by the first would fail the second as well.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // The table tool's ALL on floats holds the counting statistics too.
  const std::string table = Path("floats.dbf");
  // No statistics_type is given, so this run takes the default.
  auto run = gpzu::test::RunTool<GPZUZonalStatisticsAsTable>(
      {"in_zone_data=" + zones_, "zone_field=VALUE", "in_value_raster=" + floats_, "out_table=" + table});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  ComPtr<ITable> t;
  ASSERT_EQ(quor::data::OpenTable(table, t.put()), S_OK);
  LONG at = -1;
  t->FindField(BString(L"MEAN"), &at);
  EXPECT_GE(at, 0);
  for (const wchar_t* f : {L"MAJORITY", L"MEDIAN", L"MINORITY", L"VARIETY"}) {
    // Reset for each name, or the index of the last field found could pass for the next one.
    at = -1;
    t->FindField(BString(f), &at);
    EXPECT_GE(at, 0);
  }
}

// The recorder stands in for the zonal operator, so this checks what the tool hands over and not
// what is computed. MEAN_STD must arrive in one piece, in a single call, without being split into
// two statistics.
TEST_F(ZonalTools, TheTableToolHandsTheKeywordAsWritten) {
  // Must exist before the tool runs and outlive the checks, which read the recorded calls from it.
  gpzu::test::RecordingOperators rec({CLSID_RasterZonalOp});
  const std::string out = Path("rec.dbf");
  auto run = gpzu::test::RunTool<GPZUZonalStatisticsAsTable>({"in_zone_data=" + zones_, "zone_field=VALUE",
                                                              "in_value_raster=" + values_, "out_table=" + out,
                                                              "statistics_type=MEAN_STD", "ignore_nodata=NODATA"});
  // With only a recorder behind it the run does not succeed, and the last check confirms that no
  // table appears.
  EXPECT_NE(run.exit, 0);
  ASSERT_EQ(rec.calls().size(), 1u) << run.out << run.err;
  EXPECT_EQ(rec.calls()[0].method, "ZonalStatisticsAsTable");
  // In order: the zones, the values, the NoData choice and the keyword. The word NODATA arrives as
  // "false", meaning that NoData cells are not to be ignored.
  EXPECT_EQ(rec.calls()[0].args, (std::vector<std::string>{"raster", "raster", "false", "MEAN_STD"}));
  EXPECT_EQ(rec.calls()[0].output, out);
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Every row of a table, each field's value as text ("" for null).
std::vector<std::map<std::string, std::string>> ReadRows(const std::string& path) {
  std::vector<std::map<std::string, std::string>> rows;
  ComPtr<ITable> table;
  EXPECT_EQ(quor::data::OpenTable(path, table.put()), S_OK) << path;
  // A failed open is recorded as a test failure and gives no rows, so callers check the row count
  // before they index.
  if (!table) return rows;
  ComPtr<IFields> fields;
  table->get_Fields(fields.put());
  LONG n = 0;
  fields->get_FieldCount(&n);
  ComPtr<ICursor> cursor;
  table->Search(nullptr, VARIANT_FALSE, cursor.put());
  ComPtr<IRow> row;
  // The result of Search is not checked, so a cursor that was never set is caught here and gives
  // no rows.
  while (cursor && cursor->NextRow(row.put()) == S_OK) {
    std::map<std::string, std::string> r;
    for (LONG i = 0; i < n; ++i) {
      ComPtr<IField> f;
      fields->get_Field(i, f.put());
      BString name;
      f->get_Name(name.put());
      VARIANT v, t;
      VariantInit(&v);
      VariantInit(&t);
      row->get_Value(i, &v);
      std::string text;
      // Floating values are printed with ten significant digits, so results can be compared as
      // text: 80.0 gives "80" and 325 / 3 gives "108.3333333".
      if (v.vt == VT_R8 || v.vt == VT_R4) {
        VariantChangeType(&t, &v, 0, VT_R8);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.10g", t.dblVal);
        text = buf;
      } else if (SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR)) && t.vt == VT_BSTR) {
        // The length is taken from the BSTR itself, so no terminator is searched for. A value that
        // will not convert to text skips this step and leaves the string empty.
        text = quor::WideToUtf8(std::wstring_view(t.bstrVal, SysStringLen(t.bstrVal))).value_or("?");
      }
      // Frees any string the variants hold; both are declared anew for the next field.
      VariantClear(&v);
      VariantClear(&t);
      r[quor::WideToUtf8(name.view()).value_or("?")] = text;
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// A disc (zone 1, radius 7 cells about cell 9, 9), a 5 x 5 square (zone 2)
// and a background zone 9 around both, with a NoData notch, on 25 x 20
// cells. Thickness is checked against a brute-force search of the nearest
// cell not of the zone (cells beyond the edge count as not of it), and the
// centroid raster against the geometry table's centroids.
TEST_F(ZonalTools, ThicknessAndCentroidRasters) {
  constexpr int cols = 25, rows = 20;
  // Starts as all background; the loop then overwrites the disc, the square and the notch.
  std::vector<double> zone(cols * rows, 9);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // A reference, so the assignments below write into the vector. The disc covers columns and
      // rows 2 to 16, the square columns 19 to 23 of rows 3 to 7, and the notch rows from 17 down.
      // None overlap, so the order of the tests does not matter.
      double& z = zone[r * cols + c];
      if ((c - 9) * (c - 9) + (r - 9) * (r - 9) <= 49) z = 1;
      if (c >= 19 && c <= 23 && r >= 3 && r <= 7) z = 2;
      if (r >= 17 && c >= 20) z = ND;
    }
  struct Case {
    const char* name;
    double dx, dy;
    double square;  // the square's thickness: three cells across
  } cases[] = {{"cells 10 across", 10, 10, 30}, {"cells 4 across", 4, 4, 12}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string tag = k.dy == 10 ? "a" : "b";
    // The six numbers are the geotransform: the top left corner is at 100, 200, and y falls by dy
    // with each row, hence the minus sign. Centroids are turned back into cells below with the
    // same corner.
    const std::string zones = Make("shapes" + tag + ".tif", PixelType::S16, cols, rows, zone, ND,
                                   {100, k.dx, 0, 200, 0, -k.dy});
    // Outside the grid it answers NoData, which differs from every zone, so the edge bounds a zone
    // just as the notch does.
    auto zoneAt = [&](int c, int r) { return c < 0 || r < 0 || c >= cols || r >= rows ? ND : zone[r * cols + c]; };
    std::map<int, double> want;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const double z = zoneAt(c, r);
        if (z == ND) continue;
        double nearest = INFINITY;
        // One ring beyond the grid is enough, since cells further out are never nearer. Distances
        // run from centre to centre in map units: from the square's middle cell the nearest
        // outsider is three columns away, 3 x 10 = 30.
        for (int rr = -1; rr <= rows; ++rr)
          for (int cc = -1; cc <= cols; ++cc)
            if (zoneAt(cc, rr) != z) nearest = std::min(nearest, std::hypot((cc - c) * k.dx, (rr - r) * k.dy));
        // A zone's thickness is the largest of its cells' nearest distances. A new map entry
        // starts at 0, so the first distance replaces it.
        want[static_cast<int>(z)] = std::max(want[static_cast<int>(z)], nearest);
      }
    // Checks the search itself against a number worked out by hand before the tool is judged by
    // it.
    EXPECT_NEAR(want[2], k.square, 1e-9);

    const std::string thick = Path("thick" + tag + ".tif");
    auto run = gpzu::test::RunTool<GPZUZonalGeometry>(
        {"in_zone_data=" + zones, "zone_field=VALUE", "out_raster=" + thick, "geometry_type=THICKNESS"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    auto cells = gpzu::test::ReadCells(thick);
    ASSERT_EQ(cells.size(), zone.size());
    for (size_t i = 0; i < zone.size(); ++i) {
      ASSERT_EQ(cells[i].has_value(), zone[i] != ND) << "cell " << i;
      // Each cell of a zone carries the thickness of the whole zone, not its own distance to the
      // boundary.
      if (cells[i]) ASSERT_NEAR(*cells[i], want.at(static_cast<int>(zone[i])), 1e-9) << "cell " << i;
    }
    // The disc's deepest point is its centre: its radius, to within a cell.
    EXPECT_GE(*cells[9 * cols + 9], 7 * k.dx);
    // A squared offset of 49 is still in the disc and 50, as at 7 across and 1 down, is the first
    // outside. The centre's distance is therefore the root of 50, about 7.07 cells, between the
    // two bounds.
    EXPECT_LE(*cells[9 * cols + 9], 8 * k.dx);

    const std::string centroids = Path("centroid" + tag + ".tif");
    run = gpzu::test::RunTool<GPZUZonalGeometry>(
        {"in_zone_data=" + zones, "zone_field=VALUE", "out_raster=" + centroids, "geometry_type=CENTROID"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const std::string table = Path("geometry" + tag + ".dbf");
    run = gpzu::test::RunTool<GPZUZonalGeometryAsTable>(
        {"in_zone_data=" + zones, "zone_field=VALUE", "out_table=" + table});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    // Maps a cell index to the zone whose centroid falls in that cell, taken from the table. It is
    // then the expected content of the centroid raster.
    std::map<size_t, double> marked;
    for (auto& row : ReadRows(table)) {
      // Undoes the geotransform. The disc's centroid with cells of 10 is x = 195, so (195 - 100) /
      // 10 = 9.5 and the floor gives column 9.
      const int c = static_cast<int>(std::floor((std::stod(row["XCENTROID"]) - 100) / k.dx));
      const int r = static_cast<int>(std::floor((200 - std::stod(row["YCENTROID"])) / k.dy));
      marked[static_cast<size_t>(r * cols + c)] = std::stod(row["VALUE"]);
    }
    // Two centroids in one cell would share an entry, so a count of three also shows that the
    // cells differ.
    ASSERT_EQ(marked.size(), 3u);
    // Both symmetric shapes have theirs at their middle cell.
    EXPECT_EQ(marked[9 * cols + 9], 1);
    EXPECT_EQ(marked[5 * cols + 21], 2);
    cells = gpzu::test::ReadCells(centroids);
    ASSERT_EQ(cells.size(), zone.size());
    for (size_t i = 0; i < zone.size(); ++i) {
      const auto it = marked.find(i);
      // Cells without a centroid must be NoData. A mark need not lie in its own zone: the
      // background's centroid falls at column 12, row 10, which is inside the disc, and that cell
      // must hold 9.
      ASSERT_EQ(cells[i].has_value(), it != marked.end()) << "cell " << i;
      if (cells[i]) EXPECT_EQ(*cells[i], it->second) << "cell " << i;
    }
  }
}

TEST_F(ZonalTools, GeometryFillTabulateAndHistogramEndToEnd) {
  // zone 1: an L of 3 cells (8 edges); zone 2: a 2 x 2 square (8 edges);
  // zone 3: an L of 4 cells (10 edges); cells are 10 x 10.
  struct RasterCase {
    const char* name;
    // Takes the output path and runs one tool, so the loop below can treat the different tools
    // alike.
    std::function<gpzu::test::RunResult(const std::string&)> run;
    std::map<int, double> want;
  } rasters[] = {
      {"area",
       [&](const std::string& out) {
         // Without a geometry_type the tool gives the area.
         return gpzu::test::RunTool<GPZUZonalGeometry>(
             {"in_zone_data=" + zones_, "zone_field=VALUE", "out_raster=" + out});
       },
       {{1, 300}, {2, 400}, {3, 400}}},
      {"perimeter",
       [&](const std::string& out) {
         return gpzu::test::RunTool<GPZUZonalGeometry>(
             {"in_zone_data=" + zones_, "zone_field=VALUE", "out_raster=" + out, "geometry_type=PERIMETER"});
       },
       {{1, 80}, {2, 80}, {3, 100}}},
      // Every cell touches another zone, NoData or the edge: one cell deep.
      {"thickness",
       [&](const std::string& out) {
         return gpzu::test::RunTool<GPZUZonalGeometry>(
             {"in_zone_data=" + zones_, "zone_field=VALUE", "out_raster=" + out, "geometry_type=THICKNESS"});
       },
       {{1, 10}, {2, 10}, {3, 10}}},
      // Every cell of these zones lies on its boundary: the lowest weight.
      {"fill",
       [&](const std::string& out) {
         // This tool takes in_zone_raster and no zone field. Zone 2 has the weights 3, 4, 7 and a
         // NoData, so its lowest is 3, and the cell whose weight is NoData is filled with 3 too.
         return gpzu::test::RunTool<GPZUZonalFill>(
             {"in_zone_raster=" + zones_, "in_weight_raster=" + values_, "out_raster=" + out});
       },
       {{1, 1}, {2, 3}, {3, 6}}},
  };
  for (const RasterCase& c : rasters) {
    SCOPED_TRACE(c.name);
    const std::string out = Path(std::string(c.name) + ".tif");
    auto run = c.run(out);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto cells = gpzu::test::ReadCells(out);
    ASSERT_EQ(cells.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
      ASSERT_EQ(cells[i].has_value(), kZoneOf[i] != 0) << "cell " << i;
      if (kZoneOf[i]) {
        EXPECT_EQ(*cells[i], c.want.at(kZoneOf[i])) << "cell " << i;
      }
    }
  }

  // Geometry as a table: centroids are the means of the cell centres
  // (the fixture's grid starts at 100, 200).
  auto run = gpzu::test::RunTool<GPZUZonalGeometryAsTable>(
      {"in_zone_data=" + zones_, "zone_field=VALUE", "out_table=" + Path("geometry.dbf")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  auto rows = ReadRows(Path("geometry.dbf"));
  ASSERT_EQ(rows.size(), 3u);
  // The rows are read by position, so zone 1 must come first and zone 3 last.
  EXPECT_EQ(rows[0]["PERIMETER"], "80");
  EXPECT_EQ(rows[2]["AREA"], "400");
  EXPECT_EQ(rows[0]["XCENTROID"], "108.3333333");  // (105 + 115 + 105) / 3
  EXPECT_EQ(rows[0]["YCENTROID"], "191.6666667");  // (195 + 195 + 185) / 3

  // Tabulate area: a row per zone, a field per class, in map units.
  const std::string classes = Make("classes.tif", PixelType::S16, 4, 3, {1, 1, 1, 2, 2, 2, 2, 2, 1, 1, 1, 1}, ND);
  run = gpzu::test::RunTool<GPZUTabulateArea>({"in_zone_data=" + zones_, "zone_field=VALUE", "in_class_data=" + classes,
                                               "class_field=VALUE", "out_table=" + Path("tabulate.dbf")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  rows = ReadRows(Path("tabulate.dbf"));
  ASSERT_EQ(rows.size(), 3u);
  // One line per zone, class 1 and then class 2. Zone 1 lies on cells of class 1, 1 and 2, which
  // gives 200 and 100; each line adds up to the zone's full area. The field names are VALUE_ and
  // the class.
  const char* wantArea[3][2] = {{"200", "100"}, {"100", "300"}, {"300", "100"}};
  for (size_t z = 0; z < 3; ++z) {
    EXPECT_EQ(rows[z]["VALUE"], std::to_string(z + 1));
    EXPECT_EQ(rows[z]["VALUE_1"], wantArea[z][0]) << "zone " << z + 1;
    EXPECT_EQ(rows[z]["VALUE_2"], wantArea[z][1]) << "zone " << z + 1;
  }

  // Histogram: a row per value, a count per zone; the NoData value and the
  // value under the NoData zone are not counted.
  run = gpzu::test::RunTool<GPZUZonalHistogram>({"in_zone_data=" + zones_, "zone_field=VALUE",
                                                 "in_value_raster=" + values_, "out_table=" + Path("histogram.dbf")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  rows = ReadRows(Path("histogram.dbf"));
  // Twelve cells less the two that are not counted; each remaining value occurs once.
  ASSERT_EQ(rows.size(), 10u);
  for (const auto& r : rows) {
    const int value = std::stoi(r.at("LABEL"));
    // Works because values_ holds v in cell v - 1. Label 10 is cell 9, which is in zone 3, so
    // VALUE_3 must be 1 and the other two "0" rather than null.
    const int zone = kZoneOf[value - 1];
    for (int z = 1; z <= 3; ++z)
      EXPECT_EQ(r.at("VALUE_" + std::to_string(z)), z == zone ? "1" : "0") << "value " << value;
  }
  // Asking for a graph is refused as a whole: the run fails and the table is not written either.
  run = gpzu::test::RunTool<GPZUZonalHistogram>({"in_zone_data=" + zones_, "zone_field=VALUE",
                                                 "in_value_raster=" + values_, "out_table=" + Path("graphed.dbf"),
                                                 "out_graph=histogram graph"});
  EXPECT_NE(run.exit, 0);
  EXPECT_FALSE(std::filesystem::exists(Path("graphed.dbf")));
}

TEST_F(ZonalTools, FeatureZonesAreRasterizedOnTheValueGridByTheirField) {
  const std::string shp = Path("zones.shp");
  {
    GDALDriver* drv = quor::data::VectorDriverFor("shp");
    // No size, no bands and an unknown type is how GDAL creates a vector dataset. Its owner ends
    // with this block, which closes the file before a tool opens it.
    std::unique_ptr<GDALDataset> ds(drv->Create(shp.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(ds);
    OGRSpatialReference sr;
    sr.importFromEPSG(32616);
    OGRLayer* layer = ds->CreateLayer("zones", &sr, wkbPolygon, nullptr);
    OGRFieldDefn zid("ZID", OFTInteger);
    layer->CreateField(&zid);
    // The fixture's grid spans x 100..140, y 170..200: two halves.
    const struct {
      const char* wkt;
      int zone;
    } polys[] = {{"POLYGON ((100 170, 120 170, 120 200, 100 200, 100 170))", 7},
                 {"POLYGON ((120 170, 140 170, 140 200, 120 200, 120 170))", 9}};
    for (const auto& p : polys) {
      OGRFeature f(layer->GetLayerDefn());
      f.SetField("ZID", p.zone);
      OGRGeometry* g = nullptr;
      OGRGeometryFactory::createFromWkt(p.wkt, nullptr, &g);
      // The feature takes ownership of the geometry here, so it must not be freed separately.
      f.SetGeometryDirectly(g);
      ASSERT_EQ(layer->CreateFeature(&f), OGRERR_NONE);
    }
  }
  const std::string out = Path("features.dbf");
  auto run = gpzu::test::RunTool<GPZUZonalStatisticsAsTable>({"in_zone_data=" + shp, "zone_field=ZID",
                                                              "in_value_raster=" + values_, "out_table=" + out,
                                                              "statistics_type=SUM"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  auto rows = ReadRows(out);
  ASSERT_EQ(rows.size(), 2u);
  // The zone numbers come from ZID but stand in a field called VALUE. Value 9 now counts, in the
  // left half, because these polygons leave no cell without a zone.
  EXPECT_EQ(rows[0]["VALUE"], "7");
  EXPECT_EQ(rows[0]["SUM"], "33");  // 1 2 5 6 9 10
  EXPECT_EQ(rows[1]["VALUE"], "9");
  EXPECT_EQ(rows[1]["SUM"], "37");  // 3 4 7 11 12 (the eighth cell is NoData)

  const std::string raster = Path("features.tif");
  run = gpzu::test::RunTool<GPZUZonalStatistics>({"in_zone_data=" + shp, "zone_field=ZID", "in_value_raster=" + values_,
                                                  "out_raster=" + raster, "statistics_type=MAXIMUM"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto cells = gpzu::test::ReadCells(raster);
  ASSERT_EQ(cells.size(), 12u);
  // The first two columns are the left half, whose highest value is 10; the right half has 12.
  // Cell 7 has no value of its own but still gets its zone's 12, and an empty cell would fail the
  // comparison.
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(cells[i], i % 4 < 2 ? 10.0 : 12.0) << "cell " << i;

  // Tabulate area and the histogram take the grid of their raster input.
  const std::string classes = Make("halves.tif", PixelType::S16, 4, 3, {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, ND);
  run = gpzu::test::RunTool<GPZUTabulateArea>({"in_zone_data=" + shp, "zone_field=ZID", "in_class_data=" + classes,
                                               "class_field=VALUE", "out_table=" + Path("ftab.dbf")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  rows = ReadRows(Path("ftab.dbf"));
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.at("VALUE_1"), "200");  // two cells of the top row in each half
    EXPECT_EQ(r.at("VALUE_2"), "400");
  }
  run = gpzu::test::RunTool<GPZUZonalHistogram>({"in_zone_data=" + shp, "zone_field=ZID", "in_value_raster=" + classes,
                                                 "out_table=" + Path("fhist.dbf")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  rows = ReadRows(Path("fhist.dbf"));
  ASSERT_EQ(rows.size(), 2u);
  // The second row is value 2, which fills the lower two rows: four cells in each half. The field
  // names carry the ZID numbers.
  EXPECT_EQ(rows[1].at("VALUE_7"), "4");
  EXPECT_EQ(rows[1].at("VALUE_9"), "4");
  // Zonal geometry has no raster input to take a grid from.
  run = gpzu::test::RunTool<GPZUZonalGeometry>(
      {"in_zone_data=" + shp, "zone_field=ZID", "out_raster=" + Path("fgeo.tif")});
  // Polygons alone do not say how large a cell is, so the tool must refuse and name what it needs.
  EXPECT_NE(run.exit, 0);
  EXPECT_TRUE(run.Says("need a raster input")) << run.out << run.err;
}

// The statistics list: the counting statistics for integers and floats
// alike, the combined ones only in the table tool.
TEST_F(ZonalTools, TheStatisticsListFollowsTheValueRaster) {
  struct Case {
    const char* name;
    // Chooses the tool, and with it the position of the statistics parameter below.
    bool table;
    std::string values;  // empty: no value given
    std::wstring want;
  } cases[] = {
      {"raster tool, floats", false, floats_, L"MEAN,MAJORITY,MAXIMUM,MEDIAN,MINIMUM,MINORITY,RANGE,STD,SUM,VARIETY"},
      {"raster tool, integers", false, values_, L"MEAN,MAJORITY,MAXIMUM,MEDIAN,MINIMUM,MINORITY,RANGE,STD,SUM,VARIETY"},
      {"table tool, floats", true, floats_,
       L"ALL,MEAN,MAJORITY,MAXIMUM,MEDIAN,MINIMUM,MINORITY,RANGE,STD,SUM,VARIETY,MIN_MAX,MEAN_STD,MIN_MAX_MEAN"},
      {"table tool, no value", true, "",
       L"ALL,MEAN,MAJORITY,MAXIMUM,MEDIAN,MINIMUM,MINORITY,RANGE,STD,SUM,VARIETY,MIN_MAX,MEAN_STD,MIN_MAX_MEAN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tool = c.table ? gpzu::test::MakeTool<GPZUZonalStatisticsAsTable>() : gpzu::test::MakeTool<GPZUZonalStatistics>();
    quor::host::ToolRunner runner(tool.get());
    auto params = runner.Parameters();
    std::wstring error;
    if (!c.values.empty()) {
      ASSERT_TRUE(runner.SetValue(params.get(), L"in_value_raster", quor::Utf8ToWide(c.values).value_or(L""), &error));
    }
    ComPtr<IGPMessages> messages;
    // Runs before the list is read, so the test sees the choices as they stand after validation
    // with the given value raster.
    tool->Validate(params.get(), VARIANT_FALSE, nullptr, messages.put());
    ComPtr<IUnknown> element;
    // The statistics parameter is at index 5 in the table tool and 4 in the raster tool. Adding or
    // moving a parameter before it means changing these numbers.
    ASSERT_EQ(params->get_Element(c.table ? 5 : 4, element.put()), S_OK);
    ComPtr<IGPDomain> domain;
    quor::host::As<IGPParameter>(element.get())->get_Domain(domain.put());
    auto coded = quor::host::As<IGPCodedValueDomain>(domain.get());
    // Stops the test if the parameter has no domain of coded values, before the pointer is used.
    ASSERT_TRUE(coded);
    int32_t n = 0;
    coded->get_CodeCount(&n);
    std::wstring got;
    for (int32_t i = 0; i < n; ++i) {
      BString name;
      coded->get_Name(i, name.put());
      // The names are joined in the order the domain gives them, so a changed order fails as
      // surely as a missing name.
      got += (i ? L"," : L"") + std::wstring(name.view());
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
