/*
 * Checks the textual filter on a raster's cells in two stages: Parse reads the clause and Bind
 * ties its fields to a RasterTable, after which Evaluate answers for one cell value and its table
 * row. The tables here are built in memory, and a refused clause must throw OpError with
 * E_INVALIDARG and a position in its text. The last test goes through files instead: it stores an
 * attribute table in a raster, runs the Test operation on it and reads the output back.
 */
#include "platform/host/rasterops/where_clause.h"

#include "platform/com/text.h"
#include "platform/host/rasterops/conditional_ops.h"

#include "raster_fixture.h"

#include <gdal_rat.h>

namespace quor::raster::testing {
namespace {

RasterTable LandTable() {
  RasterTable t;
  t.columns = {{"Value", false, true}, {"Class", true, false}, {"Area", false, false}};
  auto num = [](double v) { FieldValue f; f.isNull = false; f.number = v; return f; };
  auto text = [](const char* s) { FieldValue f; f.isNull = false; f.isText = true; f.text = s; return f; };
  // The quote inside o'hare lets a clause exercise the doubled quote of a text literal.
  t.rows = {{num(1), text("forest"), num(2.5)}, {num(2), text("water"), num(10)}, {num(3), text("o'hare"), num(0)}};
  // Rows are found by the number in their first column, so only 1, 2 and 3 have one; the cases at
  // 0, -2 and 9 run without a row.
  for (size_t r = 0; r < t.rows.size(); ++r) t.rowOfValue[t.rows[r][0].number] = r;
  return t;
}

TEST(WhereClause, EvaluatesGoodClauses) {
  const RasterTable table = LandTable();
  struct Case {
    const char* clause;
    double value;
    bool expected;
  };
  // Value is the cell's own value and needs no row, so "Value = 9 OR Area < 1" holds at 9 although
  // Area is missing there. The last case tells the two groupings apart: at 1, "1 OR (2 AND 3)" is
  // true, while "(1 OR 2) AND 3" would be false.
  const Case cases[] = {
      {"Value <> 0", 0, false}, {"Value <> 0", -2, true}, {"Value > 0", -2, false},
      {"value >= 2 AND VALUE <= 3", 2, true}, {"Value = 1 OR Value = 3", 2, false},
      {"NOT (Value < 2)", 2, true}, {"Value != 2", 2, false}, {"Value IN (1, 3, 5)", 3, true},
      {"Value NOT IN (1, 3)", 2, true}, {"Value > -1.5e0", -1, true}, {"[Value] = 2", 2, true},
      {"\"Value\" = 2", 2, true}, {"Class = 'water'", 2, true}, {"class = 'WATER'", 2, false},
      {"Class = 'o''hare'", 3, true}, {"Class IN ('forest', 'water') AND Area > 5", 2, true},
      {"Class IN ('forest', 'water') AND Area > 5", 1, false}, {"Area = Value", 3, false},
      {"Class = 'water'", 9, false},      // no row: the field is missing
      {"NOT Class = 'water'", 9, true},   // NOT of a false comparison
      {"Value = 9 OR Area < 1", 9, true}, {"((Value = 1))", 1, true},
      {"Value = 1 OR Value = 2 AND Value = 3", 1, true},  // AND binds tighter
  };
  for (const Case& c : cases) {
    WhereClause w = WhereClause::Parse(c.clause);
    w.Bind(table);
    EXPECT_EQ(w.Evaluate(c.value, table.RowFor(c.value)), c.expected) << c.clause << " at " << c.value;
  }
}

TEST(WhereClause, RefusesBadClausesWithTheirPosition) {
  const RasterTable table = LandTable();
  struct Case {
    const char* clause;
    const char* position;
  };
  // Positions count from 0. A clause that stops short is reported at its length, so "Value = 1
  // AND" gives 13, and a malformed number at its first digit, so "1x" gives 8 and not 9.
  const Case cases[] = {
      {"", "position 0"},            {"Value", "position 5"},          {"Value = ", "position 8"},
      {"Value = 1 AND", "position 13"}, {"(Value = 1", "position 10"}, {"Value = 'a", "position 8"},
      {"Value == 1", "position 7"},  {"Value = 1 extra", "position 10"}, {"Value ; DROP", "position 6"},
      {"Value IN ()", "position 10"}, {"Value IN (1 2)", "position 12"}, {"Value = 1x", "position 8"},
      {"Nope = 1", "position 0"},    {"Class = 1", "position 8"},      {"Value = 'one'", "position 8"},
      {"Value NOT = 1", "position 10"}, {"Value IN (Area)", "position 10"},
  };
  for (const Case& c : cases) {
    try {
      WhereClause w = WhereClause::Parse(c.clause);
      // Bind stays inside the try because an unknown field such as Nope can only be told once the
      // table is known.
      w.Bind(table);
      ADD_FAILURE() << "accepted: " << c.clause;
    } catch (const OpError& e) {
      EXPECT_EQ(e.hr(), E_INVALIDARG);
      EXPECT_NE(std::string(e.what()).find(c.position), std::string::npos) << c.clause << ": " << e.what();
    }
  }
}

// The error's text, or "" when the clause parses and binds.
std::string ErrorOf(const std::string& clause, const RasterTable& table) {
  try {
    WhereClause w = WhereClause::Parse(clause);
    w.Bind(table);
    return "";
  } catch (const OpError& e) {
    return e.what();
  }
}

std::string Repeated(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(WhereClause, QuotesAWholeCharacterThatIsNotOfTheGrammar) {
  const RasterTable table = LandTable();
  const std::pair<std::string, std::string> cases[] = {
      {"V\xc3\xa4lue > 2", "unexpected character '\xc3\xa4'"},        // two bytes
      {"Value > 2 \xe2\x82\xac", "unexpected character '\xe2\x82\xac'"},  // three
      {"\xf0\x9f\x98\x80 = 1", "unexpected character '\xf0\x9f\x98\x80'"},  // four
  };
  for (const auto& [clause, message] : cases) {
    const std::string error = ErrorOf(clause, table);
    EXPECT_NE(error.find(message), std::string::npos) << error;
    // The message must still convert as UTF-8, which it would not if only the first byte of the
    // character were quoted.
    EXPECT_TRUE(Utf8ToWide(error).has_value()) << error;
  }
  // A byte that starts no valid sequence is quoted alone: the message is
  // then no valid text, and is shown with a replacement character.
  const std::string lone = ErrorOf("Value > \xe9", table);
  EXPECT_NE(lone.find("position 8"), std::string::npos) << lone;
  EXPECT_NE(FromUtf8Lossy(lone).find(L'\xFFFD'), std::wstring::npos);
}

TEST(WhereClause, NestingHasALimitAndLongRunsOfAndOrDoNot) {
  const RasterTable table = LandTable();
  EXPECT_EQ(ErrorOf(Repeated("(", 200) + "Value = 1" + Repeated(")", 200), table), "");
  EXPECT_EQ(ErrorOf(Repeated("NOT ", 200) + "Value = 1", table), "");
  // The 20,000 open brackets have no operand and no close, yet the depth is what gets reported:
  // the limit acts on the way down, before the end of the text is reached.
  for (const std::string& deep : {Repeated("(", 201) + "Value = 1" + Repeated(")", 201),
                                  Repeated("NOT ", 201) + "Value = 1", Repeated("(", 20000)}) {
    const std::string error = ErrorOf(deep, table);
    EXPECT_NE(error.find("nest more than 200 deep"), std::string::npos) << error.substr(0, 200);
  }

  // 30,000 terms: Value = 0 OR Value = 1 OR ...; a cell holds when it is
  // one of them.
  std::string any = "Value = 0";
  for (int k = 1; k < 30000; ++k) any += " OR Value = " + std::to_string(k);
  WhereClause w = WhereClause::Parse(any);
  w.Bind(table);
  // A null row is enough here, since the clause names no field but Value.
  for (double v : {0.0, 17.0, 29999.0}) EXPECT_TRUE(w.Evaluate(v, nullptr)) << v;
  for (double v : {-1.0, 0.5, 30000.0}) EXPECT_FALSE(w.Evaluate(v, nullptr)) << v;

  // And of 30,000 bounds: it holds only where all do.
  std::string all = "Value > -1";
  // The upper bounds run from 6 to 30004, so the tightest is Value < 6: 5 passes, 6 fails on the
  // first of them and -1 fails on the lower bound.
  for (int k = 1; k < 30000; ++k) all += " AND Value < " + std::to_string(k + 5);
  WhereClause a = WhereClause::Parse(all);
  a.Bind(table);
  EXPECT_TRUE(a.Evaluate(5, nullptr));
  EXPECT_FALSE(a.Evaluate(6, nullptr));
  EXPECT_FALSE(a.Evaluate(-1, nullptr));
}

class TestOpTest : public RasterTest {};

TEST_F(TestOpTest, UsesTheRasterTableFields) {
  std::string in = Row("land.tif", PixelType::U8, {1, 2, 3, 4, ND}, 255);
  {
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(in.c_str(), GA_Update));
    GDALDefaultRasterAttributeTable rat;
    rat.CreateColumn("VALUE", GFT_Integer, GFU_MinMax);
    rat.CreateColumn("Name", GFT_String, GFU_Name);
    rat.SetRowCount(3);
    const char* names[] = {"forest", "water", "urban"};
    for (int r = 0; r < 3; ++r) {
      rat.SetValue(r, 0, r + 1);
      rat.SetValue(r, 1, names[r]);
    }
    // The dataset was opened for update so that the table can be stored with it; GDALClose then
    // writes it out, which has to happen before the operation opens the same file.
    ds->GetRasterBand(1)->SetDefaultRAT(&rat);
    GDALClose(ds);
  }
  // The name is qualified because inside a TEST_F body a bare Test means the googletest base
  // class. Cell 2 passes by its name, cell 4 has no row and passes by its value alone, and NoData
  // stays NoData.
  quor::raster::Test(Operand::Raster(in), "Name = 'water' OR Value = 4", Out(), {});
  EXPECT_EQ(Read(Path("out.tif")).cells, (std::vector<double>{0, 1, 0, 1, ND}));
  EXPECT_THROW(quor::raster::Test(Operand::Raster(in), "Kind = 'water'", Out("bad.tif"), {}), OpError);
  EXPECT_THROW(quor::raster::Test(Operand::Raster(in), "  ", Out("bad.tif"), {}), OpError);
  // Neither refused clause may leave an output behind.
  EXPECT_FALSE(std::filesystem::exists(Path("bad.tif")));
}

}  // namespace
}  // namespace quor::raster::testing
