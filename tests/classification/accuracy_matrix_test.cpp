// The confusion matrix tool run end to end on point layers written with
// GDAL, its table read back with GDAL.
#include "GPZUFunctions/classification/accuracy/AccuracyPointsTable.h"
#include "GPZUFunctions/classification/accuracy/AccuracyTools.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/object.h"
#include "platform/com/text.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/runner.h"
#include "tests/classification/accuracy_fixtures.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tool_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

using namespace gpzu::test::accuracy;
using ZuClassify::GPComputeConfusionMatrix;

namespace {

const std::vector<Field> kPointFields = {{"Classified", OFTInteger}, {"GrndTruth", OFTInteger}};

// Points on a line, one per (classified, ground truth) pair.
std::vector<Feature> PointsOf(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<Feature> out;
  for (size_t i = 0; i < pairs.size(); ++i)
    out.push_back({"POINT (" + std::to_string(500000 + 10.0 * i) + " 4000000)", {pairs[i].first, pairs[i].second}});
  return out;
}

std::vector<std::pair<std::string, std::string>> Repeat(std::initializer_list<std::tuple<int, int, int>> groups) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto [c, g, n] : groups)
    for (int i = 0; i < n; ++i) out.emplace_back(std::to_string(c), std::to_string(g));
  return out;
}

gpzu::test::RunResult RunMatrix(const VectorPlace& in, const VectorPlace& out) {
  return gpzu::test::RunTool<GPComputeConfusionMatrix>(
      {"in_accuracy_assessment_points=" + in.path(), "out_confusion_matrix=" + out.path()});
}

VectorPlace TableIn(const std::string& folder, const std::string& kind, const std::string& name) {
  if (kind == "gpkg") return {folder + "/data.gpkg", name};
  return {folder + "/" + name + ".dbf", ""};
}

class ConfusionMatrixRun : public ::testing::TestWithParam<const char*> {
 protected:
  gpzu::test::ScratchFolder dir;
  std::string kind = GetParam();
};

// The ten points of (1,1) x3, (1,2) x2, (2,1) x1, (2,2) x4: counts, totals,
// user's and producer's accuracy, overall accuracy 0.7 and kappa
// (0.7 - 0.5) / (1 - 0.5), which in doubles is 0.3999999999999999.
TEST_P(ConfusionMatrixRun, TenPointFixture) {
  VectorPlace in = PlaceIn(dir.path().string(), kind, "points");
  WriteLayer(in, wkbPoint, 32616, kPointFields, PointsOf(Repeat({{1, 1, 3}, {1, 2, 2}, {2, 1, 1}, {2, 2, 4}})));
  VectorPlace out = TableIn(dir.path().string(), kind, "matrix");
  auto r = RunMatrix(in, out);
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  TableData t = ReadTable(out);
  // The dBASE table has no object-id column of its own.
  std::vector<std::string> fields = t.fields;
  if (!fields.empty() && fields[0] != "ClassValue") fields.erase(fields.begin());
  EXPECT_EQ(fields, (std::vector<std::string>{"ClassValue", "C_1", "C_2", "Total", "U_Accuracy", "Kappa"}));
  const std::vector<TableRow> want = {
      {"C_1", {3, 2, 5, 0.6, 0}},
      {"C_2", {1, 4, 5, 0.8, 0}},
      {"Total", {4, 6, 10, 0, 0}},
      {"P_Accuracy", {0.75, 0.6666666666666667, 0, 0.7, 0}},
      {"Kappa", {0, 0, 0, 0, 0.3999999999999999}},
  };
  ASSERT_EQ(t.rows.size(), want.size());
  // A dBASE number keeps 15 decimals; a GeoPackage the double itself.
  const double tolerance = kind == "gpkg" ? 0.0 : 1e-14;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(t.rows[i].label, want[i].label);
    ASSERT_EQ(t.rows[i].values.size(), want[i].values.size());
    for (size_t j = 0; j < want[i].values.size(); ++j)
      EXPECT_NEAR(t.rows[i].values[j], want[i].values[j], tolerance) << want[i].label << " " << j;
  }
  if (kind == "gpkg") {
    EXPECT_EQ(t.rows[4].values[4], 0.3999999999999999);
  }
}

// Random points over five classes (one of them only ever unassessed on
// the other side): every figure equals the one counted from the points by
// the definitions, kappa as (N sum(diag) - sum(r c)) / (N^2 - sum(r c)).
TEST_P(ConfusionMatrixRun, GeneratedPointsMatchFiguresCountedFromTheirDefinitions) {
  std::mt19937 gen(42);
  const std::vector<int> classes = {2, 3, 10, 40};
  std::uniform_int_distribution<int> pick(0, 3), skew(0, 9);
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < 300; ++i) {
    int g = classes[pick(gen)];
    int c = skew(gen) < 6 ? g : classes[pick(gen)];
    if (i % 37 == 0) c = -1;
    pairs.emplace_back(c, g);
  }
  pairs.emplace_back(7, -1);  // class 7: a row and a column of zeros
  std::vector<std::pair<std::string, std::string>> text;
  for (auto [c, g] : pairs) text.emplace_back(std::to_string(c), std::to_string(g));
  VectorPlace in = PlaceIn(dir.path().string(), kind, "points");
  WriteLayer(in, wkbPoint, 32616, kPointFields, PointsOf(text));
  VectorPlace out = TableIn(dir.path().string(), kind, "matrix");
  auto r = RunMatrix(in, out);
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_TRUE(r.Says("1790")) << r.out << r.err;

  const std::vector<int> all = {2, 3, 7, 10, 40};
  const size_t k = all.size();
  std::vector<std::vector<double>> count(k, std::vector<double>(k, 0));
  for (auto [c, g] : pairs)
    for (size_t i = 0; i < k; ++i)
      for (size_t j = 0; j < k; ++j)
        if (c == all[i] && g == all[j]) count[i][j] += 1;
  double n = 0, diag = 0, chance = 0;
  std::vector<double> rows(k, 0), cols(k, 0);
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j < k; ++j) rows[i] += count[i][j], cols[j] += count[i][j], n += count[i][j];
  for (size_t i = 0; i < k; ++i) diag += count[i][i], chance += rows[i] * cols[i];

  TableData t = ReadTable(out);
  ASSERT_EQ(t.rows.size(), k + 3);
  for (size_t i = 0; i < k; ++i) {
    EXPECT_EQ(t.rows[i].label, "C_" + std::to_string(all[i]));
    for (size_t j = 0; j < k; ++j) EXPECT_EQ(t.rows[i].values[j], count[i][j]) << i << "," << j;
    EXPECT_EQ(t.rows[i].values[k], rows[i]);
    EXPECT_NEAR(t.rows[i].values[k + 1], rows[i] > 0 ? count[i][i] / rows[i] : 0.0, 1e-12);
    EXPECT_EQ(t.rows[k].values[i], cols[i]);
    EXPECT_NEAR(t.rows[k + 1].values[i], cols[i] > 0 ? count[i][i] / cols[i] : 0.0, 1e-12);
  }
  EXPECT_EQ(t.rows[k].values[k], n);
  EXPECT_NEAR(t.rows[k + 1].values[k + 1], diag / n, 1e-12);
  EXPECT_NEAR(t.rows[k + 2].values[k + 2], (n * diag - chance) / (n * n - chance), 1e-12);
}

// Bad input: a message naming the field or the table, a failed run, no output.
TEST_P(ConfusionMatrixRun, BadInputFailsNamingTheFieldOrTableAndLeavesNoOutput) {
  const std::vector<BadPoints> cases = {
      {"nogt", {{"Classified", OFTInteger}}, {{"POINT (1 1)", {"1"}}}, "GrndTruth"},
      {"textclass", {{"Classified", OFTString}, {"GrndTruth", OFTInteger}}, {{"POINT (1 1)", {"a", "1"}}}, "Classified"},
      {"empty", kPointFields, {}, "holds no accuracy points"},
      {"huge", {{"Classified", OFTReal}, {"GrndTruth", OFTInteger}},
       {{"POINT (1 1)", {"3000000000", "1"}}, {"POINT (2 2)", {"2", "1"}}}, "Classified"},
  };
  for (const BadPoints& c : cases) {
    VectorPlace in = PlaceIn(dir.path().string(), kind, c.name);
    WriteLayer(in, wkbPoint, 32616, c.fields, c.features);
    VectorPlace out = TableIn(dir.path().string(), kind, std::string(c.name) + "_matrix");
    auto r = RunMatrix(in, out);
    EXPECT_NE(r.exit, 0) << c.name;
    EXPECT_TRUE(r.Says(c.says)) << c.name << ": " << r.out << r.err;
    EXPECT_TRUE(ReadTable(out).fields.empty()) << c.name;
  }
}

// Class values far apart (negative, very large) are classes of their own
// without a table sized by them; full agreement with a chance agreement of
// 1 gives kappa 1 and a warning instead of 0 / 0.
TEST_P(ConfusionMatrixRun, ExtremeClassValuesAndFullChanceAgreement) {
  VectorPlace in = PlaceIn(dir.path().string(), kind, "wide");
  WriteLayer(in, wkbPoint, 32616, kPointFields,
             PointsOf(Repeat({{-5, -5, 2}, {2000000000, 2000000000, 1}, {-5, 2000000000, 1}})));
  VectorPlace out = TableIn(dir.path().string(), kind, "wide_matrix");
  auto r = RunMatrix(in, out);
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  TableData t = ReadTable(out);
  ASSERT_EQ(t.rows.size(), 5u);
  EXPECT_EQ(t.rows[0].label, "C_-5");
  EXPECT_EQ(t.rows[1].label, "C_2000000000");
  EXPECT_EQ(t.rows[0].values[0], 2);
  EXPECT_EQ(t.rows[0].values[1], 1);

  VectorPlace same = PlaceIn(dir.path().string(), kind, "same");
  WriteLayer(same, wkbPoint, 32616, kPointFields, PointsOf(Repeat({{1, 1, 4}, {2, -1, 1}})));
  VectorPlace sameOut = TableIn(dir.path().string(), kind, "same_matrix");
  r = RunMatrix(same, sameOut);
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_TRUE(r.Says("kappa is undefined")) << r.out;
  t = ReadTable(sameOut);
  ASSERT_EQ(t.rows.size(), 5u);
  EXPECT_EQ(t.rows[3].values[3], 1.0);  // overall accuracy
  EXPECT_EQ(t.rows[4].values[4], 1.0);  // kappa, not NaN
}

INSTANTIATE_TEST_SUITE_P(Workspaces, ConfusionMatrixRun, ::testing::Values("gpkg", "shp"));

// An existing output stays as it was when the run fails, and is replaced
// only by a complete new table.
// A matrix table has a field per class and four more: more classes than the
// output's format holds (a dBASE table 2046 fields, a GeoPackage table 2000
// columns with its row id), or than the matrix held in memory allows, are
// refused before the matrix is made, naming the limit and a format that
// holds them; at the limit the table is written whole.
TEST(ConfusionMatrixOutput, ClassesBeyondWhatTheOutputHoldsAreRefusedBeforeTheMatrix) {
  gpzu::test::ScratchFolder dir;
  const std::string folder = dir.path().string();
  auto diagonal = [&](int k) {
    VectorPlace in{folder + "/points" + std::to_string(k) + ".shp", ""};
    std::vector<Feature> points;
    for (int i = 1; i <= k; ++i)
      points.push_back({"POINT (" + std::to_string(500000 + i) + " 4000000)", {std::to_string(i), std::to_string(i)}});
    WriteLayer(in, wkbPoint, 32616, kPointFields, points);
    return in;
  };
  const struct Case {
    int classes;
    VectorPlace out;
    std::vector<std::string> says;  // empty: written
  } cases[] = {
      {60000, {folder + "/huge.dbf", ""}, {"The confusion matrix of 60000 classes is too large", "at most 11582 classes"}},
      {60000, {folder + "/huge.csv", ""}, {"The confusion matrix of 60000 classes is too large", "at most 11582 classes"}},
      {2043,
       {folder + "/wide.dbf", ""},
       {"a dBASE table holds at most 2046 fields", "so 2042 classes", "a CSV table (.csv) holds them"}},
      {1996,
       {folder + "/wide.gpkg", "wide"},
       {"a GeoPackage table holds at most 2000 columns", "so 1995 classes", "a dBASE table (.dbf) or a CSV table"}},
      {2042, {folder + "/full.dbf", ""}, {}},
      {1995, {folder + "/full.gpkg", "full"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.path());
    const auto r = RunMatrix(diagonal(c.classes), c.out);
    if (c.says.empty()) {
      ASSERT_EQ(r.exit, 0) << r.out << r.err;
      const TableData t = ReadTable(c.out);
      EXPECT_EQ(t.fields.size(), static_cast<size_t>(c.classes) + 4);
      ASSERT_EQ(t.rows.size(), static_cast<size_t>(c.classes) + 3);
      EXPECT_EQ(t.rows[0].values[0], 1);
      EXPECT_EQ(t.rows[c.classes - 1].values[c.classes - 1], 1);
      EXPECT_EQ(t.rows[c.classes].values[c.classes], c.classes);  // N
      continue;
    }
    EXPECT_NE(r.exit, 0);
    for (const std::string& text : c.says) EXPECT_TRUE(r.Says(text)) << text << "\n" << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(c.out.file));
  }
}

TEST(ConfusionMatrixOutput, ExistingOutputIsReplacedOnlyByACompleteTable) {
  gpzu::test::ScratchFolder dir;
  const std::string folder = dir.path().string();
  VectorPlace good = PlaceIn(folder, "gpkg", "good"), bad = PlaceIn(folder, "gpkg", "bad");
  WriteLayer(good, wkbPoint, 32616, kPointFields, PointsOf(Repeat({{1, 1, 3}, {2, 2, 1}})));
  WriteLayer(bad, wkbPoint, 32616, kPointFields, PointsOf(Repeat({{1, 1, 3}})));  // one class only
  VectorPlace out = TableIn(folder, "gpkg", "matrix");
  ASSERT_EQ(RunMatrix(good, out).exit, 0);

  auto runWithOverwrite = [&](const VectorPlace& in) {
    auto tool = gpzu::test::MakeTool<GPComputeConfusionMatrix>();
    FILE* sink = std::tmpfile();
    quor::host::ToolRunner runner(tool.get(), sink, sink);
    auto params = runner.Parameters();
    std::wstring error;
    runner.SetValue(params.get(), L"in_accuracy_assessment_points", quor::Utf8ToWide(in.path()).value(), &error);
    runner.SetValue(params.get(), L"out_confusion_matrix", quor::Utf8ToWide(out.path()).value(), &error);
    auto env = quor::host::MakeEnvironmentManager();
    env->put_OverwriteOutput(VARIANT_TRUE);
    const bool ok = runner.Validate(params.get(), env.get()) && runner.Execute(params.get(), env.get());
    std::fclose(sink);
    return ok;
  };
  EXPECT_FALSE(runWithOverwrite(bad));
  TableData kept = ReadTable(out);
  ASSERT_EQ(kept.rows.size(), 5u);
  EXPECT_EQ(kept.rows[0].values[0], 3);

  WriteLayer(PlaceIn(folder, "gpkg", "other"), wkbPoint, 32616, kPointFields, PointsOf(Repeat({{1, 2, 2}, {2, 2, 1}})));
  EXPECT_TRUE(runWithOverwrite(PlaceIn(folder, "gpkg", "other")));
  TableData replaced = ReadTable(out);
  ASSERT_EQ(replaced.rows.size(), 5u);
  EXPECT_EQ(replaced.rows[0].values[0], 0);
  EXPECT_EQ(replaced.rows[0].values[1], 2);
  // Only the inputs and the output are left in the GeoPackage.
  std::unique_ptr<GDALDataset> ds(GDALDataset::Open(good.file.c_str(), GDAL_OF_VECTOR));
  EXPECT_EQ(ds->GetLayerCount(), 4);
}

}  // namespace

namespace {

// A table that hands its rows through a cursor failing after `rows` rows
// (never for a negative count).
class FailingCursor final : public quor::data::ComObject<ICursor> {
 public:
  FailingCursor(ICursor* inner, int rows) : inner_(inner), rows_(rows) {}
  HRESULT get_Fields(IFields** f) override { return inner_->get_Fields(f); }
  HRESULT FindField(BSTR n, LONG* i) override { return inner_->FindField(n, i); }
  HRESULT NextRow(IRow** row) override {
    if (rows_ >= 0 && rows_-- == 0) return *row = nullptr, E_FAIL;
    return inner_->NextRow(row);
  }
  HRESULT UpdateRow(IRow* r) override { return inner_->UpdateRow(r); }
  HRESULT DeleteRow() override { return inner_->DeleteRow(); }
  HRESULT InsertRow(IRowBuffer* b, VARIANT* oid) override { return inner_->InsertRow(b, oid); }
  HRESULT Flush() override { return inner_->Flush(); }

 private:
  quor::ComPtr<ICursor> inner_;
  int rows_;
};

class FailingTable final : public quor::data::ComObject<ITable> {
 public:
  FailingTable(ITable* inner, int rows) : inner_(inner), rows_(rows) {}
  HRESULT FindField(BSTR n, LONG* i) override { return inner_->FindField(n, i); }
  HRESULT get_Fields(IFields** f) override { return inner_->get_Fields(f); }
  HRESULT get_Indexes(IUnknown** x) override { return inner_->get_Indexes(x); }
  HRESULT AddField(IField* f) override { return inner_->AddField(f); }
  HRESULT DeleteField(IField* f) override { return inner_->DeleteField(f); }
  HRESULT AddIndex(IUnknown* x) override { return inner_->AddIndex(x); }
  HRESULT DeleteIndex(IUnknown* x) override { return inner_->DeleteIndex(x); }
  HRESULT get_HasOID(VARIANT_BOOL* h) override { return inner_->get_HasOID(h); }
  HRESULT get_OIDFieldName(BSTR* n) override { return inner_->get_OIDFieldName(n); }
  HRESULT get_CLSID(CLSID* c) override { return inner_->get_CLSID(c); }
  HRESULT get_EXTCLSID(CLSID* c) override { return inner_->get_EXTCLSID(c); }
  HRESULT get_Extension(IUnknown** e) override { return inner_->get_Extension(e); }
  HRESULT get_ExtensionProperties(IUnknown** p) override { return inner_->get_ExtensionProperties(p); }
  HRESULT CreateRow(IRow** r) override { return inner_->CreateRow(r); }
  HRESULT GetRow(LONG oid, IRow** r) override { return inner_->GetRow(oid, r); }
  HRESULT GetRows(VARIANT oids, VARIANT_BOOL rec, ICursor** c) override { return inner_->GetRows(oids, rec, c); }
  HRESULT CreateRowBuffer(IRowBuffer** b) override { return inner_->CreateRowBuffer(b); }
  HRESULT UpdateSearchedRows(IQueryFilter* f, IRowBuffer* v) override { return inner_->UpdateSearchedRows(f, v); }
  HRESULT DeleteSearchedRows(IQueryFilter* f) override { return inner_->DeleteSearchedRows(f); }
  HRESULT RowCount(IQueryFilter* f, LONG* n) override { return inner_->RowCount(f, n); }
  HRESULT Search(IQueryFilter* f, VARIANT_BOOL rec, ICursor** c) override {
    quor::ComPtr<ICursor> real;
    HRESULT hr = inner_->Search(f, rec, real.put());
    if (FAILED(hr)) return hr;
    auto* wrapped = new FailingCursor(real.get(), rows_);
    wrapped->AddRef();
    *c = wrapped;
    return S_OK;
  }
  HRESULT Update(IQueryFilter* f, VARIANT_BOOL rec, ICursor** c) override { return inner_->Update(f, rec, c); }
  HRESULT Insert(VARIANT_BOOL b, ICursor** c) override { return inner_->Insert(b, c); }

 protected:
  // The feature class and its reference are the real table's.
  HRESULT QueryOther(REFIID riid, void** ppv) override { return inner_->QueryInterface(riid, ppv); }

 private:
  quor::ComPtr<ITable> inner_;
  int rows_;
};

// A cursor failing part way fails the read instead of handing back the
// rows read so far as all the points.
TEST(AccuracyPointsRead, FailingCursorFailsTheRead) {
  gpzu::test::ScratchFolder dir;
  VectorPlace in = PlaceIn(dir.path().string(), "gpkg", "points");
  WriteLayer(in, wkbPoint, 32616, kPointFields, PointsOf(Repeat({{1, 1, 3}, {2, 2, 3}})));
  quor::ComPtr<ITable> real;
  ASSERT_EQ(quor::data::OpenTable(in.path(), real.put()), S_OK);
  for (int rows : {-1, 2}) {
    auto* table = new FailingTable(real.get(), rows);
    table->AddRef();
    std::vector<ZuClassify::AccuracyPointRecord> records;
    std::wstring why;
    const HRESULT hr = ZuClassify::ReadAccuracyPoints(table, &records, nullptr, &why);
    table->Release();
    if (rows < 0) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(records.size(), 6u);
    } else {
      EXPECT_TRUE(FAILED(hr));
      EXPECT_NE(why.find(L"failed"), std::wstring::npos);
    }
  }
}

}  // namespace
