// The distributed road of zonal statistics: above 25,000,000 cells and with
// at least two jobs, the run is split by rows over workers of the host's
// job service; their partial statistics come back through a temporary
// document database (or files in the run's scratch folder when none can be
// made) and are accumulated into the output raster here.
#include "GPZUFunctions/catalogue/zonal/ZSJobParams.h"
#include "GPZUFunctions/catalogue/zonal/ZSWorkers.h"
#include "GPZUFunctions/catalogue/zonal/ZonalTools.h"
#include "GPZUFunctions/runtime/module_state.h"
#include "platform/basalt/regint.h"
#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/farrow/couchdb_client.h"
#include "platform/gridwork/geoutil.h"
#include "platform/host/data/analysis_environment.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/host.h"
#include "platform/host/jobs/jobs.h"
#include "platform/host/jobs/server_logger.h"
#include "platform/host/rasterops/op_base.h"
#include "platform/host/rasterops/preparer.h"
#include "platform/host/rasterops/progress.h"
#include "platform/tessel/zonal_engine.h"

#include <unistd.h>

#include <cwctype>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;
using quor::ComPtr;
using quor::host::As;

namespace {

constexpr int64_t kCellThreshold = 25'000'000;
constexpr int64_t kCellsPerJob = 25'000'000;
constexpr int32_t kMinimumJobs = 2;
constexpr HRESULT kJobsFailed = static_cast<HRESULT>(0x800410A4u);

// Deletes the run's database on every way out.
class ZSTempDatabaseGuard {
 public:
  ZSTempDatabaseGuard(Farrow::CouchDBClient* client, std::wstring name, bool created)
      : client_(client), name_(std::move(name)), created_(created) {}
  ~ZSTempDatabaseGuard() {
    if (created_) client_->DeleteDB(name_);  // a failure is not reported
  }
  ZSTempDatabaseGuard(const ZSTempDatabaseGuard&) = delete;
  ZSTempDatabaseGuard& operator=(const ZSTempDatabaseGuard&) = delete;

 private:
  Farrow::CouchDBClient* client_;
  std::wstring name_;
  bool created_;
};

void Log(const quor::jobs::ServerLogger& log, const std::wstring& ending) {
  if (log.WillLog(3))
    log.LogMessage(3, "GPZUZonalStatistics.Execute", 20025, L"Controller machine " + ZsComputerName() + ending);
}

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

// How many values a cell type tells apart (no bound for the wide ones).
uint64_t DistinctValues(quor::raster::PixelType t) {
  using quor::raster::PixelType;
  switch (t) {
    case PixelType::U8:
    case PixelType::S8: return uint64_t{1} << 8;
    case PixelType::U16:
    case PixelType::S16: return uint64_t{1} << 16;
    default: return UINT64_MAX;
  }
}

// The most bytes the partial result of a job over so many cells can hold:
// no more zones than cells or than the zone cell type tells apart, and (for
// the histogram statistics) no more bins than cells or
// than zones times the values of the value type. A server's answer longer
// than that is refused before it is read.
uint64_t PartialResultBound(uint64_t cells, quor::raster::PixelType zoneType, quor::raster::PixelType valueType,
                            uint32_t bits) {
  constexpr uint64_t kFloor = uint64_t{64} << 10;
  const uint64_t zones = std::min(cells, DistinctValues(zoneType));
  uint64_t bins = 0;
  if (bits & Zu::kZsHistogramBits) {
    // Floating values: as many as cells, at most.
    const uint64_t values = quor::raster::IsFloat(valueType) ? cells : DistinctValues(valueType);
    const uint64_t product = values != 0 && zones > UINT64_MAX / values ? UINT64_MAX : zones * values;
    bins = std::min(cells, product);
  }
  return std::max(kFloor, Zu::ZonalOpImpl::StreamBytes(zones, bins));
}

// The host's name as a database name may carry it: lower-case letters and
// digits, anything else an underscore.
std::wstring HostTag() {
  std::wstring tag;
  for (wchar_t c : Lower(ZsComputerName())) tag += (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ? c : L'_';
  return tag.empty() ? L"host" : tag;
}

// A run's database is named "zsdb-<host>-<process id>-<token>": a later run
// on this host removes those whose process is gone (a controller killed
// mid-run leaves its database behind).
std::string DatabasePrefix() { return "zsdb-" + quor::ToUtf8Lossy(HostTag()) + "-"; }

void RemoveOrphanedDatabases(Farrow::CouchDBClient& client) {
  std::vector<std::wstring> names;
  if (FAILED(client.ListDBs(&names))) return;
  const std::string prefix = DatabasePrefix();
  for (const auto& n : names)
    if (quor::data::OwnerGone(quor::ToUtf8Lossy(n), prefix)) client.DeleteDB(n);  // a failure is not reported
}

}  // namespace

HRESULT GPZUZonalStatistics::ExecuteDistributed(IUnknown* op, IGeoDataset* zone, IGeoDataset* value,
                                                IDataElement* output, int32_t statistic,
                                                VARIANT_BOOL ignoreNoData) {
  std::unique_ptr<quor::jobs::DistributedJobService> service = quor::jobs::OpenJobService();
  if (!service || !op || !zone || !value) return S_FALSE;

  // The inputs on the analysis grid of the run's environment, once, here:
  // the workers read these files, so every job sees one grid.
  ComPtr<IRasterAnalysisEnvironment> env;
  if (auto priv = As<IRasterAnalysisPrivate>(op)) priv->get_Environment(env.put());
  quor::raster::RasterPreparer preparer(env.get());
  quor::raster::RunOptions options;
  options.threads = ThreadCount();
  std::vector<quor::raster::Operand> operands;
  try {
    operands = preparer.Prepare({quor::raster::ReadOpInput(zone), quor::raster::ReadOpInput(value)}, options);
  } catch (const std::exception&) {
    return S_FALSE;  // the ordinary road reports why
  }
  if (operands.size() != 2 || !operands[0].IsRaster() || !operands[1].IsRaster()) return S_FALSE;
  const quor::raster::Grid& grid = preparer.AnalysisGrid();
  const int64_t cells = int64_t{grid.cols} * int64_t{grid.rows};
  if (cells <= kCellThreshold) return S_FALSE;

  int32_t workers = 0;
  service->AvailableWorkers(&workers);
  int32_t jobs = std::min(workers, static_cast<int32_t>(static_cast<uint32_t>(cells / kCellsPerJob + 1)));
  jobs = GetRegInt(L"Software\\QUOR", L"TestJobs", jobs, HKEY_CURRENT_USER);
  if (jobs < kMinimumJobs) return S_FALSE;
  // Every job gets at least one row.
  jobs = std::min(jobs, grid.rows);

  // CouchDB takes lower-case database names only.
  BString token;
  GEOUTIL_CreateSimpleUniqueToken(BString(quor::FromUtf8Lossy(quor::data::OwnedTempPrefix(DatabasePrefix())).c_str()).get(),
                                  BString(L"").get(), token.put());
  const std::wstring database = Lower(std::wstring(token.view()));
  Farrow::CouchDBSettings settings = Farrow::CouchDBSettings::FromStore();
  settings.cancelled = [] { return quor::raster::HostCancelled(); };
  Farrow::CouchDBClient client(std::move(settings));
  HRESULT made = client.Connect();
  if (SUCCEEDED(made)) RemoveOrphanedDatabases(client);
  if (SUCCEEDED(made)) made = client.CreateDB(database);
  const bool created = SUCCEEDED(made);
  ZSTempDatabaseGuard guard(&client, database, created);
  if (made == E_ABORT) return E_ABORT;  // cancelled while the server was asked
  if (!created) {
    // The files' road still works; the run says why it took it.
    const std::wstring text = L"The partial results go through files in the scratch folder: no document database (" +
                              quor::FromUtf8Lossy(client.LastError()) + L")";
    messageSink()->Add(quor::host::MakeMessage(quorGPMessageTypeWarning, 0, text.c_str()).get());
  }
  const int64_t rowsPerJob = (int64_t{grid.rows} + jobs - 1) / jobs;
  const uint64_t partialBound =
      PartialResultBound(static_cast<uint64_t>(rowsPerJob) * static_cast<uint64_t>(grid.cols),
                         quor::raster::DescribeInput(operands[0]).type, quor::raster::DescribeInput(operands[1]).type,
                         static_cast<uint32_t>(1u << statistic));

  std::vector<quor::jobs::DistributedJob> list(static_cast<size_t>(jobs));
  for (int32_t i = 0; i < jobs; ++i) {
    auto& job = list[static_cast<size_t>(i)];
    job.SetJobCount(jobs);
    job.SetJobNumber(i);
    job.SetWorkerClass(CLSID_ZSWorker1);
    if (created) job.SetDatabaseName(database);
    job.SetFlags(-1);
  }
  BString field;
  GetBSTR(1, field.put());
  quor::jobs::JobObject environment{"environment", {}};
  if (options.mask) {
    environment.fields["mask"] = options.mask->path;
    environment.fields["maskBand"] = std::to_string(options.mask->band);
  }
  const auto bits = static_cast<int32_t>(1u << statistic);
  ZSJobParams params;
  try {
    for (auto& job : list) {
      params.SetJob(&job);
      params.SetRasterAnalysisEnvironment(env.get(), environment);
      params.SetValueDSName(DatasetName(operands[1].path, operands[1].band));
      params.SetZoneDSName(DatasetName(operands[0].path, operands[0].band));
      params.SetFieldName(field.view().empty() ? L"VALUE" : field.c_str());
      params.SetZoneStatisticBitField(bits);
      params.SetIgnoreNoData(ignoreNoData);
    }
  } catch (const std::logic_error& e) {
    return AddError(E_FAIL, 0, quor::FromUtf8Lossy(e.what()).c_str(), messageSink());
  }
  params.Release();

  std::unique_ptr<quor::jobs::JobBatch> batch;
  HRESULT hr = service->Submit(list, &batch);
  if (FAILED(hr)) {
    BString text;
    messageService()->FormatMessageText(10496, BString(ZsModuleText(3147).c_str()).get(), text.put());
    return AddError(hr, 10496, text.c_str(), messageSink());
  }
  hr = service->Wait(*batch, [] { return quor::raster::HostCancelled(); });
  if (hr == E_ABORT) return E_ABORT;  // cancelled: the jobs were stopped
  if (FAILED(hr)) {
    service->Cancel(*batch);
    return hr;
  }
  BString outName;
  if (auto base = As<IRasterOpBase>(op)) base->get_OutputName(0, outName.put());
  return CollectDistributed(*service, *batch, jobs, client, created, database, partialBound, env.get(), operands[0],
                            options, bits,
                            ignoreNoData, quor::ToUtf8Lossy(outName.view()), output);
}

HRESULT GPZUZonalStatistics::CollectDistributed(quor::jobs::DistributedJobService& service,
                                                quor::jobs::JobBatch& batch, int32_t jobs,
                                                Farrow::CouchDBClient& couch, bool created,
                                                const std::wstring& database, uint64_t partialBound,
                                                IRasterAnalysisEnvironment* env,
                                                const quor::raster::Operand& zones,
                                                quor::raster::RunOptions& options, int32_t bits,
                                                VARIANT_BOOL ignoreNoData, const std::string& outPath,
                                                IDataElement* output) {
  Farrow::CouchDBClient* client = created ? &couch : nullptr;
  const quor::jobs::ServerLogger log;
  Log(log, L" begin pulling results from workers");
  bool failed = false;
  std::vector<quor::jobs::DistributedJobResult> results;
  std::vector<quor::jobs::JobMessages> messages;
  HRESULT hr = service.Results(batch, &failed, &results, &messages);
  if (FAILED(hr)) return hr;
  if (failed) {
    for (const auto& m : messages)
      for (const auto& e : m.errors)
        messageSink()->Add(quor::host::MakeMessage(quorGPMessageTypeError, 10495, e.c_str()).get());
    messageService()->AddMessage(quorGPMessageTypeError, 10497, messageSink());
    return kJobsFailed;
  }

  Zu::ZonalOpImpl master(static_cast<uint32_t>(bits), ignoreNoData != VARIANT_FALSE);
  std::string lastFile;
  try {
    // One result per job, each job once: a duplicate would count its cells twice.
    std::set<int32_t> seen;
    for (const auto& r : results)
      if (r.jobNumber < 0 || r.jobNumber >= jobs || !seen.insert(r.jobNumber).second)
        throw quor::raster::OpError(E_FAIL, "job " + std::to_string(r.jobNumber) + " answered twice or out of range");
    if (static_cast<int32_t>(results.size()) != jobs)
      throw quor::raster::OpError(E_FAIL, std::to_string(results.size()) + " results for " + std::to_string(jobs) +
                                              " jobs");
    for (size_t i = 0; i < results.size(); ++i) {
      const auto& r = results[i];
      std::vector<uint8_t> bytes;
      std::string why;
      if (client) {
        // The worker told what it put; more than its rows can give is refused unread.
        const std::string job = "job " + std::to_string(r.jobNumber);
        if (r.bytes > partialBound)
          throw quor::raster::OpError(E_FAIL, job + " tells of a partial result of " + std::to_string(r.bytes) +
                                                  " bytes, more than its rows can give");
        if (HRESULT got = client->GetAttachment(database, r.documentId, r.documentId, L"", &bytes,
                                                r.bytes ? r.bytes : partialBound);
            FAILED(got))
          throw quor::raster::OpError(got, client->LastError());
        if (r.bytes && bytes.size() != r.bytes)
          throw quor::raster::OpError(E_FAIL, job + "'s partial result came back with " + std::to_string(bytes.size()) +
                                                  " bytes where it put " + std::to_string(r.bytes));
      } else {
        // Only the file this job was told to write, inside the run's
        // scratch folder: never a path a worker names.
        const std::string expected =
            quor::jobs::WorkerTempPath(batch.Scratch(), kZsPartialPrefix, L"", r.jobNumber);
        lastFile = expected;
        if (quor::ToUtf8Lossy(r.path) != expected)
          throw quor::raster::OpError(E_FAIL, "job " + std::to_string(r.jobNumber) + " named a result file it was not given");
        const bool read = ReadPartialFile(expected, &bytes, &why);
        std::error_code ec;
        fs::remove(expected, ec);
        if (!read) throw quor::raster::OpError(E_FAIL, why);
      }
      Zu::ZonalOpImpl part;
      Zu::ZonalOpImpl& into = i == 0 ? master : part;
      if (FAILED(into.LoadTemp(bytes.data(), bytes.size(), &why))) throw quor::raster::OpError(E_FAIL, why);
      if (i == 0 && (master.statisticBits() != static_cast<uint32_t>(bits) ||
                     master.ignoreNoData() != (ignoreNoData != VARIANT_FALSE)))
        throw quor::raster::OpError(E_FAIL, "a partial result holds other statistics than were asked for");
      if (i > 0 && FAILED(master.Accumulate(part, &why))) throw quor::raster::OpError(E_FAIL, why);
    }
  } catch (const quor::raster::OpError& e) {
    if (e.hr() == E_ABORT) return E_ABORT;  // cancelled: nothing to report
    BString text;
    messageService()->GetMessageText(10498, text.put());
    std::wstring t = std::wstring(text.view()) + quor::FromUtf8Lossy(lastFile) + L" (" + quor::FromUtf8Lossy(e.what()) + L")";
    return AddError(e.hr(), 10498, t.c_str(), messageSink());
  } catch (const std::bad_alloc&) {
    return AddError(E_OUTOFMEMORY, 10498, L"Out of memory while collecting the job results.", messageSink());
  }

  std::string why;
  hr = master.ComputeZonalStats2(&why);
  if (FAILED(hr)) return AddError(hr, 0, quor::FromUtf8Lossy(why).c_str(), messageSink());
  quor::raster::OutputTarget target = quor::raster::ChooseOutput(outPath, "");
  Log(log, L" finish pulling results from workers. Begin writing zonal stats.");
  hr = master.WriteZonalStatsRaster(zones, target, options, &why);
  if (FAILED(hr)) {
    std::error_code ec;
    fs::remove(target.path, ec);
    return AddError(hr, 0, quor::FromUtf8Lossy(why).c_str(), messageSink());
  }
  hr = couch.FlushDocBuffer();
  if (FAILED(hr)) return hr;
  Log(log, L" finish  writing zonal stats. Begin building pyramids");
  ComPtr<IGeoDataset> result;
  hr = quor::raster::OpenOutput(target.path, result.put());
  if (FAILED(hr)) return hr;
  hr = GEOUTIL_BuildPyramid(result.get(), env);
  Log(log, SUCCEEDED(hr) ? L" finish building pyramids. Returning control to gp framework."
                         : L" build distributed pyramids failed.");
  if (FAILED(hr)) return hr;
  return Connect(S_OK, result, output);
}
