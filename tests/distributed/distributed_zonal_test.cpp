// Zonal statistics over a value raster of more than 25,000,000 cells, run
// by gpzu on one machine and split into jobs over worker processes (and
// Slurm tasks when a cluster is up). The references: a brute-force pass
// over every cell in this test, and the single-machine run's output.
#include "platform/win/registry.h"
#include "platform/com/text.h"
#include "platform/farrow/couchdb_client.h"
#include "tests/support/document_server.h"
#include "tests/support/hostile_http_server.h"
#include "tests/support/registry_values.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using gpzu::test::ProgramResult;
using gpzu::test::RunProgram;
using gpzu::test::ScratchFolder;

const std::string kGpzu = std::string(GPZU_BINARY_DIR) + "/bin/gpzu";
constexpr int kTile = 1000;
constexpr int kSize = 5001;  // 25,010,001 cells: just above the threshold
constexpr int16_t kNoData = -1;

int16_t TileValue(int r, int c) { return (r + 2 * c) % 101 == 0 ? kNoData : static_cast<int16_t>((r * 7 + c * 3) % 251); }
int32_t TileZone(int r, int c) { return (r / 250) * 4 + c / 250 + 1; }

// A tile file and a VRT of kSize x kSize cells tiling it, its tiles shifted
// by offset so the zone and value tiles do not line up.
template <class T>
void WriteTiled(const ScratchFolder& dir, const std::string& name, GDALDataType type, T (*cell)(int, int),
                std::optional<double> noData, int offset, int size = kSize) {
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  const std::string tile = dir / (name + "_tile.tif");
  std::unique_ptr<GDALDataset> ds(gtiff->Create(tile.c_str(), kTile, kTile, 1, type, nullptr));
  std::vector<T> row(kTile);
  for (int r = 0; r < kTile; ++r) {
    for (int c = 0; c < kTile; ++c) row[c] = cell(r, c);
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, r, kTile, 1, row.data(), kTile, 1, type, 0, 0), CE_None);
  }
  if (noData) ds->GetRasterBand(1)->SetNoDataValue(*noData);
  double gt[6] = {0, 1, 0, 0, 0, -1};
  ds->SetGeoTransform(gt);
  ds.reset();
  std::ofstream vrt(dir / (name + (size == kSize ? "" : std::to_string(size)) + ".vrt"));
  vrt << "<VRTDataset rasterXSize=\"" << size << "\" rasterYSize=\"" << size << "\">\n"
      << "<GeoTransform>0, 1, 0, 0, 0, -1</GeoTransform>\n"
      << "<VRTRasterBand dataType=\"" << GDALGetDataTypeName(type) << "\" band=\"1\">\n";
  if (noData) vrt << "<NoDataValue>" << *noData << "</NoDataValue>\n";
  for (int y = -offset; y < size; y += kTile)
    for (int x = -offset; x < size; x += kTile)
      vrt << "<SimpleSource><SourceFilename relativeToVRT=\"1\">" << name << "_tile.tif</SourceFilename>"
          << "<SourceBand>1</SourceBand><SrcRect xOff=\"0\" yOff=\"0\" xSize=\"" << kTile << "\" ySize=\"" << kTile
          << "\"/><DstRect xOff=\"" << x << "\" yOff=\"" << y << "\" xSize=\"" << kTile << "\" ySize=\"" << kTile
          << "\"/></SimpleSource>\n";
  vrt << "</VRTRasterBand>\n</VRTDataset>\n";
}

// Per zone, from every cell: the mean of the data cells and the majority
// (the smallest of tied values).
struct Reference {
  std::map<int32_t, std::map<int32_t, int64_t>> histogram;
  std::optional<double> Mean(int32_t zone) const {
    auto it = histogram.find(zone);
    if (it == histogram.end()) return std::nullopt;
    double sum = 0, n = 0;
    for (auto [v, k] : it->second) sum += double(v) * k, n += k;
    return n > 0 ? std::optional<double>(sum / n) : std::nullopt;
  }
  std::optional<double> Majority(int32_t zone) const {
    auto it = histogram.find(zone);
    if (it == histogram.end() || it->second.empty()) return std::nullopt;
    int32_t best = 0;
    int64_t most = -1;
    for (auto [v, k] : it->second)
      if (k > most) best = v, most = k;
    return best;
  }
};

Reference BruteForce(const std::string& zones, const std::string& values) {
  std::unique_ptr<GDALDataset> z(GDALDataset::Open(zones.c_str(), GDAL_OF_RASTER)),
      v(GDALDataset::Open(values.c_str(), GDAL_OF_RASTER));
  Reference ref;
  std::vector<int32_t> zr(kSize), vr(kSize);
  for (int r = 0; r < kSize; ++r) {
    EXPECT_EQ(z->GetRasterBand(1)->RasterIO(GF_Read, 0, r, kSize, 1, zr.data(), kSize, 1, GDT_Int32, 0, 0), CE_None);
    EXPECT_EQ(v->GetRasterBand(1)->RasterIO(GF_Read, 0, r, kSize, 1, vr.data(), kSize, 1, GDT_Int32, 0, 0), CE_None);
    for (int c = 0; c < kSize; ++c) {
      auto& h = ref.histogram[zr[c]];
      if (vr[c] != kNoData) ++h[vr[c]];
    }
  }
  return ref;
}

// Every cell of the output against the zone's expected statistic, and
// (when given) equal to the other output.
void ExpectOutput(const std::string& out, const std::string& zones, const Reference& ref, bool mean,
                  const std::string& same = "") {
  std::unique_ptr<GDALDataset> o(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER)),
      z(GDALDataset::Open(zones.c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(o && z) << out;
  ASSERT_EQ(o->GetRasterXSize(), kSize);
  ASSERT_EQ(o->GetRasterYSize(), kSize);
  std::unique_ptr<GDALDataset> s(same.empty() ? nullptr : GDALDataset::Open(same.c_str(), GDAL_OF_RASTER));
  std::vector<double> orow(kSize), srow(kSize);
  std::vector<int32_t> zrow(kSize);
  std::map<int32_t, std::optional<double>> expected;
  for (const auto& [zone, h] : ref.histogram) expected[zone] = mean ? ref.Mean(zone) : ref.Majority(zone);
  int bad = 0;
  for (int r = 0; r < kSize && bad < 5; ++r) {
    ASSERT_EQ(o->GetRasterBand(1)->RasterIO(GF_Read, 0, r, kSize, 1, orow.data(), kSize, 1, GDT_Float64, 0, 0), CE_None);
    ASSERT_EQ(z->GetRasterBand(1)->RasterIO(GF_Read, 0, r, kSize, 1, zrow.data(), kSize, 1, GDT_Int32, 0, 0), CE_None);
    if (s) {
      ASSERT_EQ(s->GetRasterBand(1)->RasterIO(GF_Read, 0, r, kSize, 1, srow.data(), kSize, 1, GDT_Float64, 0, 0), CE_None);
    }
    for (int c = 0; c < kSize && bad < 5; ++c) {
      const auto& e = expected[zrow[c]];
      ASSERT_TRUE(e.has_value());
      if (std::fabs(orow[c] - *e) > 1e-9 * std::max(1.0, std::fabs(*e))) {
        ADD_FAILURE() << out << " cell " << r << "," << c << ": " << orow[c] << ", expected " << *e;
        ++bad;
      }
      if (s && orow[c] != srow[c]) {
        ADD_FAILURE() << out << " cell " << r << "," << c << ": " << orow[c] << ", single machine " << srow[c];
        ++bad;
      }
    }
  }
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class DistributedZonal : public ::testing::Test {
 protected:
  // The rasters and the reference are made on first use: a skipped test
  // makes neither.
  static void EnsureData() {
    if (data_) return;
    GDALAllRegister();
    data_ = new ScratchFolder("gpzu-dzs-data");
    WriteTiled<int16_t>(*data_, "values", GDT_Int16, TileValue, kNoData, 0);
    WriteTiled<int32_t>(*data_, "zones", GDT_Int32, TileZone, std::nullopt, 500);
    // 25,000,000 cells exactly: at the threshold.
    WriteTiled<int16_t>(*data_, "values", GDT_Int16, TileValue, kNoData, 0, 5000);
    WriteTiled<int32_t>(*data_, "zones", GDT_Int32, TileZone, std::nullopt, 500, 5000);
  }
  static const Reference& Ref() {
    EnsureData();
    if (!ref_) ref_ = new Reference(BruteForce(Zones(), Values()));
    return *ref_;
  }
  static void TearDownTestSuite() {
    delete ref_;
    delete data_;
    ref_ = nullptr;
    data_ = nullptr;
  }
  static std::string Zones() { return EnsureData(), *data_ / "zones.vrt"; }
  static std::string Values() { return EnsureData(), *data_ / "values.vrt"; }

  void SetUp() override {
    registry_ = dir_ / "registry.json";
    ::setenv("QUOR_REGISTRY", registry_.c_str(), 1);
    quor::ReloadRegistry();
    fs::create_directories(dir_ / "jobs");
  }

  // One gpzu run of ZonalStatistics; jobs 0 takes the single-machine road.
  ProgramResult Run(const std::string& statistic, int jobs, const std::string& out,
                    std::map<std::string, std::string> env = {}, const std::string& suffix = "") {
    return gpzu::test::WaitProgram(Start(statistic, jobs, out, std::move(env), suffix));
  }

  // The same run started, not waited for.
  gpzu::test::RunningProgram Start(const std::string& statistic, int jobs, const std::string& out,
                                   std::map<std::string, std::string> env = {}, const std::string& suffix = "") {
    EnsureData();
    gpzu::test::SetQuorSetting(L"TestJobs", static_cast<uint32_t>(jobs));
    env["QUOR_REGISTRY"] = registry_;
    env["TMPDIR"] = dir_.path().string();
    env["GPZU_JOB_SCRATCH"] = (dir_.path() / "jobs").string();
    env["GPZU_SERVER_LOG"] = dir_ / "server.log";
    if (!env.count("GPZU_DISTRIBUTED_JOBS")) env["GPZU_DISTRIBUTED_JOBS"] = jobs > 0 ? "local" : "off";
    if (!env.count("GPZU_COUCHDB_URL")) env["GPZU_COUCHDB_URL"] = "http://127.0.0.1:1";  // none: temporary files
    fs::remove(dir_ / "server.log");
    return gpzu::test::StartProgram(kGpzu,
                      {"run", "ZonalStatistics", "in_zone_data=" + (*data_ / ("zones" + suffix + ".vrt")),
                       "zone_field=VALUE", "in_value_raster=" + (*data_ / ("values" + suffix + ".vrt")),
                       "out_raster=" + out, "statistics_type=" + statistic,
                       "ignore_nodata=DATA"},
                      env, dir_.path());
  }

  // The single-machine output of a statistic, made once per test program.
  std::string Single(const std::string& statistic) {
    EnsureData();
    static std::map<std::string, std::string> made;
    if (!made.count(statistic)) {
      const std::string out = *data_ / ("single_" + statistic + ".tif");
      ProgramResult r = Run(statistic, 0, out);
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_TRUE(Lines(dir_ / "server.log").empty()) << "the single-machine road logs no distributed lines";
      ExpectOutput(out, Zones(), Ref(), statistic == "MEAN");
      made[statistic] = out;
    }
    return made[statistic];
  }

  void ExpectScratchEmpty() {
    for (const auto& e : fs::directory_iterator(dir_.path() / "jobs")) ADD_FAILURE() << "left behind: " << e.path();
  }

  static ScratchFolder* data_;
  static Reference* ref_;
  ScratchFolder dir_{"gpzu-dzs"};
  std::string registry_;
};
ScratchFolder* DistributedZonal::data_ = nullptr;

// The runs that only repeat the release suite's comparisons over 25,000,001
// cells take minutes under the sanitizers; there the fault runs and the
// workers' own tests cover the code.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_LONG_RUN_UNDER_SANITIZERS() GTEST_SKIP() << "long comparison runs are left to the release suite"
#else
#define SKIP_LONG_RUN_UNDER_SANITIZERS() (void)0
#endif
Reference* DistributedZonal::ref_ = nullptr;

const std::vector<std::string> kLogEndings = {
    " begin pulling results from workers",
    " finish pulling results from workers. Begin writing zonal stats.",
    " finish  writing zonal stats. Begin building pyramids",
    " finish building pyramids. Returning control to gp framework.",
};

void ExpectLogLines(const std::string& path) {
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), kLogEndings.size()) << path;
  char host[1024] = {};
  ::gethostname(host, sizeof host - 1);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string tail = "\t3\tGPZUZonalStatistics.Execute\t20025\tController machine " + std::string(host) + kLogEndings[i];
    ASSERT_GE(lines[i].size(), tail.size());
    EXPECT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail);
  }
}

TEST_F(DistributedZonal, JobsThroughFilesGiveTheSingleMachineOutput) {
  SKIP_LONG_RUN_UNDER_SANITIZERS();
  struct Case {
    const char* statistic;
    int jobs;
  } cases[] = {{"MEAN", 2}, {"MAJORITY", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.statistic) + " in " + std::to_string(c.jobs) + " jobs");
    const std::string single = Single(c.statistic);
    const std::string out = dir_ / (std::string("files_") + c.statistic + ".tif");
    ProgramResult r = Run(c.statistic, c.jobs, out);
    ASSERT_EQ(r.exit, 0) << r.err;
    // No server answers: the files' road, and the run says why.
    EXPECT_NE((r.out + r.err).find("through files in the scratch folder: no document database"), std::string::npos)
        << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("http://127.0.0.1:1 cannot be reached"), std::string::npos) << r.out << r.err;
    ExpectOutput(out, Zones(), Ref(), std::string(c.statistic) == "MEAN", single);
    ExpectLogLines(dir_ / "server.log");
    ExpectScratchEmpty();
  }
}

// Ctrl-C while the workers run: the controller stops them and ends as
// cancelled, leaving no output and no scratch folder, however long the
// workers would have taken.
TEST_F(DistributedZonal, ACancelledRunStopsItsWorkers) {
  const std::string worker = dir_ / "slow_worker.sh";
  const std::string pids = dir_ / "worker.pids";
  std::ofstream(worker) << "#!/bin/sh\necho $$ >> \"$PIDS\"\nexec sleep 120\n";
  fs::permissions(worker, fs::perms::owner_all);
  const std::string out = dir_ / "cancelled.tif";
  const auto run = Start("MEAN", 2, out, {{"GPZU_WORKER_PROGRAM", worker}, {"PIDS", pids}});
  ASSERT_GT(run.pid, 0) << run.startError;
  // Both workers at work before the signal.
  for (int i = 0; i < 600 && Lines(pids).size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(Lines(pids).size(), 2u) << gpzu::test::ReadWholeFile(run.err);
  ::kill(run.pid, SIGINT);
  const ProgramResult r = gpzu::test::WaitProgram(run);
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.err.find("cancel"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
  ExpectScratchEmpty();
  for (const std::string& pid : Lines(pids))
    EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "worker " << pid << " still runs";
}

// A server that refuses the credentials or is no document database: the
// run still goes through files and warns with the reason, and credentials
// the server echoes never reach the output.
TEST_F(DistributedZonal, ARefusingOrGarbageServerLeavesTheFilesRoadWithAWarning) {
  SKIP_LONG_RUN_UNDER_SANITIZERS();
  struct Case {
    const char* what;
    int status;
    const char* body;
    const char* says;
  } cases[] = {
      {"refusal", 401, R"({"error":"unauthorized","reason":"%s"})", "refused the credentials (HTTP 401 unauthorized)"},
      {"garbage", 200, "<html>%s</html>", "does not answer as a document database (HTTP 200)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gpzu::test::HostileHttpServer server([&](gpzu::test::HostileHttpServer&, int fd, const std::string& request) {
      const size_t at = request.find("Authorization:");
      const std::string echo = at == std::string::npos ? "" : request.substr(at, request.find("\r\n", at) - at);
      std::string body = c.body;
      body.replace(body.find("%s"), 2, echo);
      gpzu::test::HostileHttpServer::Send(fd, gpzu::test::HostileHttpServer::Answer(c.status, body));
    });
    ASSERT_TRUE(server.available());
    const std::string out = dir_ / (std::string("warned_") + c.what + ".tif");
    ProgramResult r = Run("MEAN", 2, out,
                          {{"GPZU_COUCHDB_URL", "http://carol:pa55word@" + server.address()},
                           {"GPZU_COUCHDB_USER", "dave"},
                           {"GPZU_COUCHDB_PASSWORD", "0"}});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string said = r.out + r.err;
    EXPECT_NE(said.find("through files in the scratch folder: no document database"), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_NE(said.find("http://***@" + server.address()), std::string::npos) << said;
    for (const char* secret : {"carol", "pa55word", "dave", "Basic", "ZGF2ZTow" /* dave:0 */})
      EXPECT_EQ(said.find(secret), std::string::npos) << secret << " in " << said;
    EXPECT_GE(server.requests(), 1);
    ExpectOutput(out, Zones(), Ref(), true, Single("MEAN"));
    ExpectScratchEmpty();
  }
}

TEST_F(DistributedZonal, AtTheThresholdOrBelowTwoJobsTheRunStaysOnOneMachine) {
  SKIP_LONG_RUN_UNDER_SANITIZERS();
  struct Case {
    const char* why;
    const char* suffix;
    int jobs;
  } cases[] = {{"25,000,000 cells", "5000", 4}, {"one job", "", 1}, {"no job", "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string out = dir_ / (std::string("one_") + c.suffix + std::to_string(c.jobs) + ".tif");
    ProgramResult r = Run("MEAN", c.jobs, out, {{"GPZU_DISTRIBUTED_JOBS", "local"}}, c.suffix);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Lines(dir_ / "server.log").empty()) << "not distributed";
    ExpectScratchEmpty();
    if (std::string(c.suffix).empty()) ExpectOutput(out, Zones(), Ref(), true, Single("MEAN"));
  }
}

class DistributedZonalDatabase : public DistributedZonal {
 protected:
  void SetUp() override {
    DistributedZonal::SetUp();
    if (!server_.available()) GTEST_SKIP() << server_.why();
  }
  std::map<std::string, std::string> Env() { return {{"GPZU_COUCHDB_URL", server_.url()}}; }
  void ExpectNoDatabase() {
    if (server_.StatusOf("/") != 200) return;  // stopped: nothing can be left in memory
    std::string body;
    ASSERT_EQ(server_.Get("/_all_dbs", &body), 200);
    EXPECT_EQ(body.find("zsdb"), std::string::npos) << body;
  }
  gpzu::test::DocumentServer server_;
};

TEST_F(DistributedZonalDatabase, JobsThroughAttachmentsGiveTheSingleMachineOutput) {
  SKIP_LONG_RUN_UNDER_SANITIZERS();
  struct Case {
    const char* statistic;
    int jobs;
  } cases[] = {{"MEAN", 4}, {"MAJORITY", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.statistic) + " in " + std::to_string(c.jobs) + " jobs");
    const std::string single = Single(c.statistic);
    const std::string out = dir_ / (std::string("db_") + c.statistic + ".tif");
    // The attachments' road: the workers' stderr says nothing of files.
    ProgramResult r = Run(c.statistic, c.jobs, out, Env());
    ASSERT_EQ(r.exit, 0) << r.err;
    ExpectOutput(out, Zones(), Ref(), std::string(c.statistic) == "MEAN", single);
    ExpectLogLines(dir_ / "server.log");
    ExpectNoDatabase();
    ExpectScratchEmpty();
  }
}

// A worker program that runs gpzu and then does what FAULT says to job 1:
//   kill       killed (SIGKILL) while it computes
//   stop       the document server killed as the job starts
//   truncate   its attachment (or file) replaced by its first half
//   forge      its attachment (or file) replaced by as many other bytes
//   elsewhere  its result names a file outside the scratch folder
//   grow       its attachment replaced by one twice as long
//   boast      its result tells of a partial result of 2^40 bytes
//   orphan     the controller killed (SIGKILL) once job 0 has ended
std::string WriteFaultyWorker(const ScratchFolder& dir) {
  const std::string path = dir / "faulty_worker.py";
  std::ofstream(path) << R"(#!/usr/bin/python3
import json, os, signal, subprocess, sys, time, urllib.request
job, result = sys.argv[2], sys.argv[3]
fault = os.environ["FAULT"] if job.endswith("job-1.json") else ""
if fault == "stop":
    os.kill(int(os.environ["SERVER_PID"]), signal.SIGKILL)
if fault == "orphan":
    # Once job 0 has handed back its share (nothing of the run is busy then).
    other = job.replace("job-1.json", "job-0.result")
    for _ in range(1200):
        if os.path.exists(other):
            break
        time.sleep(0.05)
    os.kill(os.getppid(), signal.SIGKILL)
    sys.exit(1)
p = subprocess.Popen([os.environ["GPZU"]] + sys.argv[1:])
if fault == "kill":
    time.sleep(0.3)
    p.kill()
    p.wait()
    os.kill(os.getpid(), signal.SIGKILL)
rc = p.wait()
if rc != 0 or fault not in ("truncate", "forge", "elsewhere", "grow", "boast"):
    sys.exit(rc)
r = json.load(open(result))
def changed(data):
    if fault == "grow":
        return data + data
    return data[: len(data) // 2] if fault == "truncate" else bytes((b + 1) % 256 for b in data)
if fault == "elsewhere":
    r["path"] = os.environ["VICTIM"]
    json.dump(r, open(result, "w"))
elif fault == "boast":
    r["bytes"] = 1 << 40
    json.dump(r, open(result, "w"))
elif r["document"]:
    base = os.environ["GPZU_COUCHDB_URL"] + "/" + json.load(open(job))["database"] + "/" + r["document"]
    data = urllib.request.urlopen(base + "/" + r["document"]).read()
    rev = json.load(urllib.request.urlopen(base))["_rev"]
    req = urllib.request.Request(base + "/" + r["document"] + "?rev=" + rev, data=changed(data), method="PUT",
                                 headers={"Content-Type": "application/octet-stream"})
    urllib.request.urlopen(req).read()
else:
    data = open(r["path"], "rb").read()
    open(r["path"], "wb").write(changed(data))
)";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST_F(DistributedZonalDatabase, FaultsEndInAClearErrorWithNoOutputAndNoDatabase) {
  struct Case {
    const char* fault;
    bool database;
    const char* says;  // in the run's error output
  } cases[] = {
      {"kill", true, "killed by signal 9"},
      {"truncate", true, "Collecting the job results failed"},
      {"forge", true, "Collecting the job results failed"},
      {"truncate", false, "Collecting the job results failed"},
      {"forge", false, "Collecting the job results failed"},
      {"elsewhere", false, "named a result file it was not given"},
      {"grow", true, "bytes, more than it can be; it is refused"},
      {"boast", true, "more than its rows can give"},
      {"stop", true, "One or more jobs failed"},  // last: the server is gone after it
  };
  const std::string worker = WriteFaultyWorker(dir_);
  const std::string victim = dir_ / "victim.dat";
  std::ofstream(victim) << "not the controller's to delete";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + (c.database ? " with a database" : " with files"));
    const std::string out = dir_ / (std::string("fault_") + c.fault + (c.database ? "_db" : "_files") + ".tif");
    auto env = c.database ? Env() : std::map<std::string, std::string>{};
    env["GPZU_WORKER_PROGRAM"] = worker;
    env["GPZU"] = kGpzu;
    env["FAULT"] = c.fault;
    env["VICTIM"] = victim;
    env["SERVER_PID"] = std::to_string(server_.pid());
    if (!c.database) env["GPZU_COUCHDB_URL"] = "http://127.0.0.1:1";
    else env["GPZU_COUCHDB_URL"] = server_.url();
    ProgramResult r = Run("MEAN", 2, out, env);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(out)) << "no output after a failure";
    ExpectNoDatabase();
    ExpectScratchEmpty();
    EXPECT_TRUE(fs::exists(victim)) << "a path a worker names is never deleted";
  }
}

// A controller killed mid-run leaves its scratch folder (and database);
// the next run on this machine removes them, and nothing of a live process.
TEST_F(DistributedZonalDatabase, TheNextRunRemovesWhatAKilledControllerLeft) {
  SKIP_LONG_RUN_UNDER_SANITIZERS();
  const std::string worker = WriteFaultyWorker(dir_);
  const fs::path jobs = dir_.path() / "jobs";
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string tag;
  for (char ch : std::string(host)) tag += std::isalnum(static_cast<unsigned char>(ch)) ? static_cast<char>(std::tolower(ch)) : '_';
  const std::string live = "zsdb-" + tag + "-" + std::to_string(::getpid()) + "-kept";
  Farrow::CouchDBSettings settings;
  settings.url = server_.url();
  Farrow::CouchDBClient client(settings);
  for (const std::string& name : {live, std::string("zsdbnopid")})
    ASSERT_EQ(client.CreateDB(quor::FromUtf8Lossy(name)), S_OK) << client.LastError();
  fs::create_directories(jobs / ("gpzu-jobs-" + std::to_string(::getpid()) + "-live"));
  struct Case {
    const char* what;
    bool database;
  } cases[] = {{"files", false}, {"database", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto env = c.database ? Env() : std::map<std::string, std::string>{{"GPZU_COUCHDB_URL", "http://127.0.0.1:1"}};
    env["GPZU_WORKER_PROGRAM"] = worker;
    env["GPZU"] = kGpzu;
    env["FAULT"] = "orphan";
    const std::string out = dir_ / (std::string("orphan_") + c.what + ".tif");
    ProgramResult killed = Run("MEAN", 2, out, env);
    EXPECT_EQ(killed.exit, 128 + SIGKILL) << killed.err;
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(jobs))
      if (e.path().filename().string().find("-live") == std::string::npos) left.push_back(e.path());
    ASSERT_EQ(left.size(), 1u) << "the killed run's scratch folder";
    std::string dbs;
    ASSERT_EQ(server_.Get("/_all_dbs", &dbs), 200);
    EXPECT_EQ(dbs.find("zsdb-" + tag + "-") != dbs.rfind("zsdb-" + tag + "-"), c.database) << dbs;

    env.erase("GPZU_WORKER_PROGRAM");
    ProgramResult next = Run("MEAN", 2, out, env);
    ASSERT_EQ(next.exit, 0) << next.err;
    EXPECT_FALSE(fs::exists(left[0])) << left[0];
    EXPECT_TRUE(fs::exists(jobs / ("gpzu-jobs-" + std::to_string(::getpid()) + "-live")));
    ASSERT_EQ(server_.Get("/_all_dbs", &dbs), 200);
    EXPECT_NE(dbs.find(live), std::string::npos) << "a live process's database is kept: " << dbs;
    EXPECT_NE(dbs.find("zsdbnopid"), std::string::npos) << "a name without a process id is kept: " << dbs;
    EXPECT_EQ(dbs.find("zsdb-" + tag + "-"), dbs.find(live)) << "only the live one is left: " << dbs;
  }
  fs::remove(jobs / ("gpzu-jobs-" + std::to_string(::getpid()) + "-live"));
  for (const std::string& name : {live, std::string("zsdbnopid")}) client.DeleteDB(quor::FromUtf8Lossy(name));
  ExpectNoDatabase();
  ExpectScratchEmpty();
}

// The Slurm road: the same run as srun tasks, when a cluster answers.
TEST_F(DistributedZonal, SlurmTasksGiveTheSingleMachineOutput) {
  SKIP_LONG_RUN_UNDER_SANITIZERS();
  const std::string srun = gpzu::test::OnPath("srun");
  if (srun.empty()) GTEST_SKIP() << "srun is not installed: no Slurm cluster to run on";
  ScratchFolder probe("gpzu-srun-probe");
  ProgramResult p = RunProgram("/usr/bin/timeout", {"20", srun, "--nodes=1", "--ntasks=1", "--quiet", "true"}, {},
                               probe.path());
  if (p.exit != 0) GTEST_SKIP() << "no Slurm cluster answers (scripts/slurm-one-node start makes one): " << p.err;
  const std::string single = Single("MEAN");
  const std::string out = dir_ / "slurm_MEAN.tif";
  ProgramResult r = Run("MEAN", 2, out, {{"GPZU_DISTRIBUTED_JOBS", "slurm"}});
  ASSERT_EQ(r.exit, 0) << r.err;
  ExpectOutput(out, Zones(), Ref(), true, single);
  ExpectLogLines(dir_ / "server.log");
  ExpectScratchEmpty();
}

}  // namespace
