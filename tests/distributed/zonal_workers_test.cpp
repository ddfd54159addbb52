// The job properties and the workers of distributed zonal statistics, run
// in this process on tiny rasters; the partial results checked against
// the cells of the job's rows counted here.
#include "GPZUFunctions/catalogue/zonal/ZSJobParams.h"
#include "GPZUFunctions/catalogue/zonal/ZSWorkers.h"
#include "platform/com/text.h"
#include "platform/farrow/couchdb_client.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"
#include "platform/host/rasterops/catalogue_ops.h"
#include "platform/tessel/zonal_engine.h"
#include "tests/support/document_server.h"
#include "tests/support/module_strings.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

using quor::jobs::DistributedJob;
using quor::jobs::DistributedJobResult;
using quor::jobs::JobObject;
using quor::jobs::JobValue;

// Five rows don't divide evenly among two or four jobs, so the shares differ in size and a
// rounding mistake at their borders shows.
constexpr int kRows = 5, kCols = 3;
// A checkerboard of zones 1 and 2, so that each row holds cells of both zones and no share of at
// least one row misses either.
int32_t Zone(int r, int c) { return (r + c) % 2 + 1; }
// Row and column can be read from the value, as row 3, column 2 gives 32. A row left out or
// counted twice therefore changes the sums.
int32_t Value(int r, int c) { return r * 10 + c; }

// Writes a one-band raster by calling cell for each row and column. The file is complete only when
// the dataset is closed, which happens as ds goes out of scope, so callers may open it right after
// the return.
void WriteInt32(const std::string& path, int32_t (*cell)(int, int)) {
  GDALAllRegister();
  std::unique_ptr<GDALDataset> ds(
      GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), kCols, kRows, 1, GDT_Int32, nullptr));
  // Cells of size 1 with the upper left corner at 0, 0; the negative last term makes rows run
  // downwards.
  double gt[6] = {0, 1, 0, 0, 0, -1};
  ds->SetGeoTransform(gt);
  std::vector<int32_t> cells;
  // Row by row, the order in which RasterIO takes the buffer.
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) cells.push_back(cell(r, c));
  ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, kCols, kRows, cells.data(), kCols, kRows, GDT_Int32, 0, 0),
            CE_None);
}

std::vector<std::wstring> Texts(IGPMessages* m) {
  std::vector<std::wstring> out;
  for (const auto& e : quor::host::ReadMessages(m)) out.push_back(e.text);
  return out;
}

TEST(ZSJobParams, ReadsWhatTheTableSays) {
  DistributedJob job;
  // The parameters are a view on the job's property table: what is set through job.Properties()
  // below is seen by p at once.
  ZSJobParams p(&job);
  // Absent: empty text, null object, 0.
  EXPECT_EQ(p.GetCouchDBName(), L"");
  EXPECT_EQ(p.GetTryGetColocatedDataset(), 0);
  EXPECT_EQ(p.GetZoneStatisticBitField(), 0);
  EXPECT_TRUE(p.GetValueDSName().kind.empty());
  struct Case {
    int16_t stored;
    bool colocated;  // as the worker takes it: -1 only
  } cases[] = {{-1, true}, {1, false}, {0, false}};
  for (const Case& c : cases) {
    // Stored as a 16-bit integer, the form of a COM boolean, where true is -1. A stored 1 would
    // count as true in C++ but does not here.
    job.Properties().Set(L"TryGetColocatedDataset", c.stored);
    EXPECT_EQ(p.GetTryGetColocatedDataset() == -1, c.colocated) << c.stored;
  }
  // A getter takes its own type only.
  job.Properties().Set(L"CouchDBName", int32_t{7});
  // The number is not turned into the text "7"; a value of another type reads as if it were
  // absent.
  EXPECT_EQ(p.GetCouchDBName(), L"");
  p.SetZoneStatisticBitField(1 << 3);
  p.SetIgnoreNoData(-1);
  p.SetFieldName(L"VALUE");
  EXPECT_EQ(p.GetZoneStatisticBitField(), 8);
  EXPECT_EQ(p.GetIgnoreNoData(), -1);
  EXPECT_EQ(p.GetFieldName(), L"VALUE");
}

TEST(ZSJobParams, AnEnvironmentThatIsAnOperatorIsRefused) {
  DistributedJob job;
  ZSJobParams p(&job);
  quor::ComPtr<IUnknown> op;
  ASSERT_TRUE(SUCCEEDED(quor::host::CreateByClass(CLSID_RasterZonalOp, &op)));
  try {
    // The refusal must come before the table is touched, which the Get after the catch confirms:
    // the name is still unknown there.
    p.SetRasterAnalysisEnvironment(op.get(), {"environment", {{"mask", "m.tif"}}});
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "must be a standalone rae)");
  }
  JobValue v;
  EXPECT_EQ(job.Properties().Get(L"RasterAnalysisEnvironment", &v), E_INVALIDARG) << "nothing written";
  // A null environment is allowed and differs from an absent one: the name now exists, so Get
  // succeeds and yields the empty alternative.
  p.SetRasterAnalysisEnvironment(nullptr, {});
  EXPECT_EQ(job.Properties().Get(L"RasterAnalysisEnvironment", &v), S_OK);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(v)) << "null stores a null object";
}

TEST(JobFiles, TravelWholeAndRefuseWhatTheyCannotHold) {
  DistributedJob job;
  job.SetJobCount(3);
  // Job numbers start at 0, so 2 is the last valid one of three. The first refused text below has
  // number 3 of 3.
  job.SetJobNumber(2);
  job.SetWorkerClass(CLSID_ZSWorker1);
  job.SetDatabaseName(L"zsdbab");
  ZSJobParams p(&job);
  p.SetValueDSName(DatasetName("/data/v.tif", 2));
  p.SetIgnoreNoData(-1);
  // The letter outside ASCII shows that wide text survives the way through UTF-8 and back.
  p.SetFieldName(L"VALUE \u00e9");
  DistributedJob back;
  // Goes through dumped text and not just the JSON object, so types and escapes have to survive as
  // they would in a file.
  ASSERT_TRUE(DistributedJob::FromJson(nlohmann::json::parse(job.ToJson().dump()), &back));
  ZSJobParams q(&back);
  int32_t n = 0;
  back.GetJobNumber(&n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(back.JobCount(), 3);
  EXPECT_EQ(back.WorkerClass(), CLSID_ZSWorker1);
  EXPECT_EQ(back.DatabaseName(), L"zsdbab");
  EXPECT_EQ(q.GetValueDSName(), DatasetName("/data/v.tif", 2));
  EXPECT_EQ(q.GetIgnoreNoData(), -1);
  EXPECT_EQ(q.GetFieldName(), L"VALUE \u00e9");

  // Each text is valid JSON, since parse would throw otherwise, and has one thing wrong: a number
  // not below the count, a count of 0, a worker that is no GUID, a 16-bit value above 32767, no
  // properties, and an array in place of the object.
  const char* refused[] = {
      R"({"count":3,"number":3,"flags":0,"worker":"{FBE0215E-1911-4A66-B803-8CF42F2B814D}","database":"","properties":{}})",
      R"({"count":0,"number":0,"flags":0,"worker":"{FBE0215E-1911-4A66-B803-8CF42F2B814D}","database":"","properties":{}})",
      R"({"count":2,"number":0,"flags":0,"worker":"not a guid","database":"","properties":{}})",
      R"({"count":2,"number":0,"flags":0,"worker":"{FBE0215E-1911-4A66-B803-8CF42F2B814D}","database":"","properties":{"x":{"type":"i2","value":40000}}})",
      R"({"count":2,"number":0,"flags":0,"worker":"{FBE0215E-1911-4A66-B803-8CF42F2B814D}","database":""})",
      R"([1,2])",
  };
  for (const char* text : refused) {
    DistributedJob j;
    EXPECT_FALSE(DistributedJob::FromJson(nlohmann::json::parse(text), &j)) << text;
  }
}

// Gives each test its own scratch folder with the two rasters, builds jobs over them and compares
// partial results with sums counted without the engine.
class ZSWorkerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteInt32(dir_ / "zones.tif", Zone);
    WriteInt32(dir_ / "values.tif", Value);
    context_.scratch = dir_.path().string();
  }
  // Number counts from 0. The zone path is a parameter so that a test can name a file that does
  // not exist; no database is set, which sends a share to a file unless the test adds one.
  DistributedJob Job(int32_t number, int32_t count, const std::string& zones) {
    DistributedJob job;
    job.SetJobCount(count);
    job.SetJobNumber(number);
    ZSJobParams p(&job);
    p.SetValueDSName(DatasetName(dir_ / "values.tif", 1));
    p.SetZoneDSName(DatasetName(zones, 1));
    p.SetFieldName(L"VALUE");
    // The field holds one bit per statistic, so the enumerator is a bit position and not the mask
    // itself.
    p.SetZoneStatisticBitField(1 << Zu::kZsSum);
    p.SetIgnoreNoData(-1);
    return job;
  }
  // The sums per zone of the rows [first, last), counted here.
  static std::map<int64_t, double> Sums(int first, int last) {
    // Rows 0 and 1 give 0 + 2 + 11 = 13 for zone 1 and 1 + 10 + 12 = 23 for zone 2. Such small
    // whole numbers are exact in a double, so the sums can be compared with EXPECT_EQ.
    std::map<int64_t, double> s;
    for (int r = first; r < last; ++r)
      for (int c = 0; c < kCols; ++c) s[Zone(r, c)] += Value(r, c);
    return s;
  }
  // Loads a partial result into a fresh engine and lets it compute the statistics before any is
  // read.
  static void ExpectSums(const std::vector<uint8_t>& bytes, const std::map<int64_t, double>& sums) {
    Zu::ZonalOpImpl z;
    std::string why;
    ASSERT_EQ(z.LoadTemp(bytes.data(), bytes.size(), &why), S_OK) << why;
    ASSERT_EQ(z.ComputeZonalStats2(&why), S_OK) << why;
    for (const auto& [zone, sum] : sums) EXPECT_EQ(z.Statistic(zone, Zu::kZsSum), sum) << zone;
    // The loop above looks only at expected zones; the count catches a zone that should not be
    // there.
    EXPECT_EQ(z.Zones().size(), sums.size());
  }
  gpzu::test::ScratchFolder dir_{"gpzu-zsworker"};
  quor::jobs::WorkerContext context_;
};

TEST_F(ZSWorkerRun, WithoutADatabaseTheShareGoesToItsFile) {
  // Rows of job n of c: [n * 5 / c, (n + 1) * 5 / c).
  struct Case {
    // Integer division sets the borders: job 3 of 4 starts at 3 * 5 / 4 = 3 and ends at 4 * 5 / 4
    // = 5. The end of one share is the start of the next, so no row is lost or doubled.
    int32_t number, count, first, last;
  } cases[] = {{0, 2, 0, 2}, {1, 2, 2, 5}, {3, 4, 3, 5}, {0, 1, 0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " of " + std::to_string(c.count));
    ZSWorker1 worker;
    DistributedJob job = Job(c.number, c.count, dir_ / "zones.tif");
    auto messages = quor::host::MakeMessages();
    DistributedJobResult* raw = nullptr;
    ASSERT_EQ(worker.Execute(&context_, &job, nullptr, nullptr, messages.get(), &raw), S_OK);
    // The worker hands over a raw pointer that the caller must delete, so it is taken into a
    // unique_ptr before any check that could return.
    std::unique_ptr<DistributedJobResult> r(raw);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->jobNumber, c.number);
    EXPECT_TRUE(r->documentId.empty());
    // The name holds the job number but not the count. The last case, 0 of 1, therefore writes
    // over the file of the first, 0 of 2, and must leave all five rows in it.
    const std::string expected = dir_ / ("__zs1__" + std::to_string(c.number) + ".dat");
    EXPECT_EQ(quor::ToUtf8Lossy(r->path), expected);
    std::vector<uint8_t> bytes;
    std::string why;
    ASSERT_TRUE(ReadPartialFile(expected, &bytes, &why)) << why;
    ExpectSums(bytes, Sums(c.first, c.last));
  }
  // Nothing but the partial results stays in the scratch folder.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.rfind("__zs1__", 0) == 0 || name == "zones.tif" || name == "values.tif") << name;
  }
}

TEST_F(ZSWorkerRun, FailuresNameTheirCauseAndHandNoResult) {
  ZSWorker1 worker;
  DistributedJob job = Job(0, 2, dir_ / "no_such_zones.tif");
  auto messages = quor::host::MakeMessages();
  // Without a place for the result the call is refused before it reports anything, so the one
  // message counted below belongs to the second call alone.
  EXPECT_EQ(worker.Execute(&context_, &job, nullptr, nullptr, messages.get(), nullptr), E_POINTER);
  EXPECT_TRUE(Texts(messages.get()).empty());
  DistributedJobResult* raw = nullptr;
  EXPECT_TRUE(FAILED(worker.Execute(&context_, &job, nullptr, nullptr, messages.get(), &raw)));
  EXPECT_EQ(raw, nullptr);
  const auto texts = Texts(messages.get());
  ASSERT_EQ(texts.size(), 1u);
  // The message counts workers from 1 and the job counts from 0, so job 0 appears as worker 1.
  EXPECT_NE(texts[0].find(L"Worker 1 on "), std::wstring::npos) << quor::ToUtf8Lossy(texts[0]);
  EXPECT_NE(texts[0].find(L"Cannot open zone dataset: " + quor::FromUtf8Lossy(dir_ / "no_such_zones.tif")),
            std::wstring::npos)
      << quor::ToUtf8Lossy(texts[0]);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "__zs1__0.dat")) << "no statistics before the zones open";
}

TEST_F(ZSWorkerRun, WorkerTwoAlwaysHandsOutItsEmptyResult) {
  ZSWorker2 worker(nullptr);
  DistributedJob job = Job(0, 1, dir_ / "zones.tif");
  auto messages = quor::host::MakeMessages();
  EXPECT_EQ(worker.Execute(&context_, &job, nullptr, nullptr, messages.get(), nullptr), E_POINTER);
  EXPECT_TRUE(Texts(messages.get()).empty());
  // No output named: it fails, and still hands out a result.
  DistributedJobResult* raw = nullptr;
  // Differs from ZSWorker1, which leaves the pointer null when it fails. Here the caller has a
  // result to delete even after an error.
  EXPECT_TRUE(FAILED(worker.Execute(&context_, &job, nullptr, nullptr, messages.get(), &raw)));
  std::unique_ptr<DistributedJobResult> r(raw);
  EXPECT_TRUE(r);
  ASSERT_EQ(Texts(messages.get()).size(), 1u);
  EXPECT_NE(Texts(messages.get())[0].find(L"Worker 2 on "), std::wstring::npos);
  // From a saved partial result to the raster.
  ZSWorker1 first;
  // Job 0 of 1 covers all five rows, so this single partial result already holds the final sums.
  DistributedJob all = Job(0, 1, dir_ / "zones.tif");
  DistributedJobResult* part = nullptr;
  ASSERT_EQ(first.Execute(&context_, &all, nullptr, nullptr, messages.get(), &part), S_OK);
  std::unique_ptr<DistributedJobResult> saved(part);
  job.Properties().Set(L"InZoneStatsPath", saved->path);
  job.Properties().Set(L"OutZoneStatsDSName", DatasetName(dir_ / "out.tif", 1));
  // The earlier result stays owned by r until the reset below, so clearing the raw pointer loses
  // nothing.
  raw = nullptr;
  ASSERT_EQ(worker.Execute(&context_, &job, nullptr, nullptr, messages.get(), &raw), S_OK);
  r.reset(raw);
  std::unique_ptr<GDALDataset> out(GDALDataset::Open((dir_ / "out.tif").c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(out);
  const auto sums = Sums(0, kRows);
  std::vector<double> cells(kRows * kCols);
  ASSERT_EQ(out->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, kCols, kRows, cells.data(), kCols, kRows, GDT_Float64, 0, 0),
            CE_None);
  // Each cell carries the sum of its whole zone: 168 where row plus column is even, 147 elsewhere.
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) EXPECT_EQ(cells[r * kCols + c], sums.at(Zone(r, c))) << r << "," << c;
}

TEST_F(ZSWorkerRun, WithADatabaseTheShareIsTheAttachmentOfItsDocument) {
  gpzu::test::DocumentServer server;
  if (!server.available()) GTEST_SKIP() << server.why();
  ::setenv("GPZU_COUCHDB_URL", server.url().c_str(), 1);
  // Made while the variable is set, because it is still used after the variable has been cleared.
  Farrow::CouchDBClient client;
  ASSERT_EQ(client.CreateDB(L"zsdbworker"), S_OK) << client.LastError();
  ZSWorker1 worker;
  // With 13 jobs for five rows, job 12 starts at 12 * 5 / 13 = 4 and gets the last row only: 82
  // for zone 1 and 41 for zone 2.
  DistributedJob job = Job(12, 13, dir_ / "zones.tif");
  job.Properties().Set(L"CouchDBName", std::wstring(L"zsdbworker"));
  auto messages = quor::host::MakeMessages();
  DistributedJobResult* raw = nullptr;
  ASSERT_EQ(worker.Execute(&context_, &job, nullptr, nullptr, messages.get(), &raw), S_OK);
  std::unique_ptr<DistributedJobResult> r(raw);
  ::unsetenv("GPZU_COUCHDB_URL");
  // A result names either a document or a file, never both in these tests: the job number followed
  // by "w" here, a path when no database is set.
  EXPECT_EQ(r->documentId, L"12w");
  EXPECT_TRUE(r->path.empty());
  std::vector<uint8_t> bytes;
  ASSERT_EQ(client.GetAttachment(L"zsdbworker", L"12w", L"12w", L"", &bytes), S_OK) << client.LastError();
  ExpectSums(bytes, Sums(12 * kRows / 13, kRows));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "__zs1__12.dat"));
  client.DeleteDB(L"zsdbworker");
}

}  // namespace
