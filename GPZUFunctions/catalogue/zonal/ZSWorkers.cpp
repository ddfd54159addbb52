/*
 * Runs the two worker classes on the properties of a job. The first cuts its share of rows out of
 * the zone, value and mask rasters as virtual rasters, computes partial statistics over them, and
 * delivers the serialized bytes to a document database or a scratch file. The second loads such
 * bytes, finishes the statistics and writes the output raster. Helpers signal trouble by throwing,
 * and each Execute turns what it catches into a host message and a failure code. Jobs share the
 * scratch folder, so their file names carry the job number.
 */
#include "GPZUFunctions/catalogue/zonal/ZSWorkers.h"

#include "GPZUFunctions/catalogue/zonal/ZSJobParams.h"
#include "GPZUFunctions/runtime/module_text.h"
#include "platform/basalt/string.h"
#include "platform/com/text.h"
#include "platform/farrow/couchdb_client.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/message_catalogue.h"
#include "platform/host/rasterops/engine.h"
#include "platform/tessel/zonal_engine.h"

#include <cpl_error.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using quor::jobs::DistributedJobResult;
using quor::jobs::JobObject;

namespace {

// A job's failure: the text of its module string and what follows it.
struct JobFailure {
  // Returned by Execute after the message is added; Report replaces it with E_FAIL if it is not a
  // failure code.
  HRESULT hr;
  std::wstring text;
};

// Id 0 means there is no module string and the text is only what the caller passes.
[[noreturn]] void Fail(HRESULT hr, uint32_t id, const std::wstring& more = L"") {
  throw JobFailure{hr, (id ? ZsModuleText(id) : std::wstring()) + more};
}

// Host message 10495 ("Worker %d on %s failed: %s") with its three values.
std::wstring WorkerFailureText(int worker, const std::wstring& error) {
  // The built-in format stands in when the host has no text for the message.
  const wchar_t* f = quor::HostMessageText(10495);
  std::wstring format = f ? f : L"Worker %d on %s failed: %s";
  std::wstring out;
  int arg = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size() && (format[i + 1] == L'd' || format[i + 1] == L's')) {
      // Values are filled in by position, not by the letter after the percent sign: first the
      // worker, then the machine, then the error. They go straight to the output and are not
      // scanned again, so a "%s" inside an error text stays as it is.
      out += arg == 0 ? std::to_wstring(worker) : arg == 1 ? ZsComputerName() : error;
      ++arg, ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// The worker number names the worker class (1 or 2), not the job. Without a message sink the code
// is still returned.
HRESULT Report(IGPMessages* messages, int worker, const JobFailure& f) {
  const std::wstring text = WorkerFailureText(worker, f.text);
  if (messages) messages->Add(quor::host::MakeMessage(quorGPMessageTypeError, 10495, text.c_str()).get());
  return FAILED(f.hr) ? f.hr : E_FAIL;
}

// Gives nothing for an object that is not a dataset, has no path or has a band below 1. A missing
// band means 1, while band text that is not a number parses as 0 and is refused.
std::optional<quor::raster::Operand> OperandOf(const JobObject& name) {
  auto path = name.fields.find("path");
  if (name.kind != "dataset" || path == name.fields.end() || path->second.empty()) return std::nullopt;
  int band = 1;
  if (auto b = name.fields.find("band"); b != name.fields.end()) band = std::atoi(b->second.c_str());
  if (band < 1) return std::nullopt;
  return quor::raster::Operand::Raster(path->second, band);
}

// The dataset opens and is a raster of this platform.
bool Opens(const quor::raster::Operand& op) {
  // GDAL's own error output is silenced for this probe; the caller reports the failure with its
  // own message.
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  try {
    quor::raster::DescribeInput(op);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::wstring NameText(const JobObject& name) {
  auto p = name.fields.find("path");
  return p == name.fields.end() ? L"" : quor::FromUtf8Lossy(p->second);
}

// An empty name counts as the value field, and case does not matter: "Value" passes, "NAME" does
// not.
bool IsValueField(const std::wstring& f) {
  if (f.empty()) return true;
  std::wstring u;
  for (wchar_t c : f) u += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return u == L"VALUE";
}

int32_t Processors() {
  // The library may answer 0 when it cannot tell the number; one thread is used then.
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int32_t>(n);
}

}  // namespace

std::wstring ZsComputerName() {
  char name[1024] = {};
  // One byte is held back so that the zero-filled buffer stays terminated even if the name fills
  // the rest.
  if (::gethostname(name, sizeof name - 1) != 0) return L"";
  return quor::FromUtf8Lossy(name);
}

std::wstring ZsModuleText(uint32_t id) { return gpzu::module::ModuleText(id).c_str(); }

bool ReadPartialFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* why) {
  // Cleared first, so a failure before the read leaves no bytes of an earlier call. The caller
  // must pass both pointers.
  bytes->clear();
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return *why = "cannot read " + path + ": " + ec.message(), false;
  // Checked before the buffer is sized, so an oversized file is refused without allocating for it.
  if (size > Zu::ZonalOpImpl::kMaxStreamBytes)
    return *why = path + " is larger than a partial result can be", false;
  std::ifstream in(path, std::ios::binary);
  bytes->resize(static_cast<size_t>(size));
  if (size > 0) in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size));
  // Catches a file that could not be opened and one that gave fewer bytes than its size promised.
  // An empty file that opens passes here with no bytes.
  if (!in || static_cast<uint64_t>(in.gcount()) != size) return *why = "cannot read " + path + " whole", false;
  return true;
}

quor::raster::Operand RowWindow(const quor::raster::Operand& in, int32_t first, int32_t count,
                                const std::string& path) {
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  std::unique_ptr<GDALDataset> src(GDALDataset::Open(in.path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!src) throw quor::raster::OpError(E_FAIL, "Cannot open " + in.path + ": " + CPLGetLastErrorMsg());
  const std::string cols = std::to_string(src->GetRasterXSize());
  // The gaps are filled below: the band, then a window of column 0, the first row, the full width
  // and the row count. For first 3 and count 4 on 100 columns it reads "-srcwin 0 3 100 4".
  const char* args[] = {"-of", "VRT", "-b", nullptr, "-srcwin", "0", nullptr, nullptr, nullptr, nullptr};
  const std::string band = std::to_string(in.band), row = std::to_string(first), rows = std::to_string(count);
  args[3] = band.c_str();
  args[6] = row.c_str();
  args[7] = cols.c_str();
  args[8] = rows.c_str();
  GDALTranslateOptions* opts = GDALTranslateOptionsNew(const_cast<char**>(args), nullptr);
  int bad = 0;
  GDALDatasetH out = GDALTranslate(path.c_str(), GDALDataset::ToHandle(src.get()), opts, &bad);
  GDALTranslateOptionsFree(opts);
  if (!out || bad) throw quor::raster::OpError(E_FAIL, "Cannot make the row window " + path + ": " + CPLGetLastErrorMsg());
  // Closing writes the virtual raster to disk, so it must happen before anyone opens the path.
  GDALClose(out);
  // The new raster holds just the chosen band, so it is band 1 whatever the source band was.
  return quor::raster::Operand::Raster(path, 1);
}

HRESULT ZSWorkerBase::InternalQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == uuidof<quor::jobs::IGPDistributedWorker>()) {
    *ppv = static_cast<quor::jobs::IGPDistributedWorker*>(this);
    // The pointer handed out carries its own reference, which the caller releases.
    AddRef();
    return S_OK;
  }
  return Unknown::InternalQueryInterface(riid, ppv);
}

HRESULT ZSWorker1::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_ZSWorker1;
  return S_OK;
}

HRESULT ZSWorker2::GetCLSID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_ZSWorker2;
  return S_OK;
}

HRESULT ZSWorker1::Execute(quor::jobs::WorkerContext* context, quor::jobs::DistributedJob* job, IUnknown*,
                           IGPEnvironmentManager*, IGPMessages* messages, DistributedJobResult** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  std::vector<std::string> windows;
  // Removes the row windows; a name whose file was never made does no harm, as errors are ignored.
  auto cleanup = [&] {
    std::error_code ec;
    for (const auto& w : windows) fs::remove(w, ec);
  };
  try {
    if (!job || !context) Fail(E_INVALIDARG, 0, L"The job is missing.");
    ZSJobParams params(job);
    // An empty name selects the scratch file as the way back instead of the database.
    const std::wstring database = params.GetCouchDBName();
    const bool noDatabase = database.empty();

    const JobObject valueName = params.GetValueDSName(), zoneName = params.GetZoneDSName();
    const auto value = OperandOf(valueName);
    if (!value || !Opens(*value)) Fail(E_FAIL, 3105, NameText(valueName));
    const auto zone = OperandOf(zoneName);
    if (!zone || !Opens(*zone)) Fail(E_FAIL, 3115, NameText(zoneName));

    // The scratch workspace: the run's folder, shared with the controller.
    const std::string scratch = context->scratch;
    // Needed on both roads, since the row windows are written here even when the result goes to
    // the database.
    if (scratch.empty() || !fs::is_directory(scratch)) Fail(E_FAIL, 0, L"The job has no scratch folder.");

    quor::raster::RunOptions options;
    options.threads = Processors();
    const JobObject env = params.GetRasterAnalysisEnvironment();
    if (auto m = env.fields.find("mask"); m != env.fields.end() && !m->second.empty()) {
      int band = 1;
      // A mask band that is missing, unreadable or below 1 becomes band 1, unlike a dataset's
      // band, where a bad number fails the job.
      if (auto b = env.fields.find("maskBand"); b != env.fields.end()) band = std::max(1, std::atoi(b->second.c_str()));
      options.mask = quor::raster::Operand::Raster(m->second, band);
    }
    if (!IsValueField(params.GetFieldName())) Fail(E_FAIL, 3120);

    int32_t number = 0;
    job->GetJobNumber(&number);
    // This job's share of the rows.
    const int32_t rows = quor::raster::ResolveGrid(std::vector<quor::raster::Operand>{*zone}, options).rows;
    const int64_t count = job->JobCount();
    // Must come before the division below, and keeps the share inside the grid.
    if (count < 1 || number < 0 || number >= count) Fail(E_INVALIDARG, 0, L"The job number is out of range.");
    // Each share ends where the next begins, so the rows are covered without gap or overlap: 10
    // rows over 3 jobs give 0-3, 3-6 and 6-10, the end not included. The 64-bit product keeps
    // large row counts from overflowing.
    const auto first = static_cast<int32_t>(rows * int64_t{number} / count);
    const auto last = static_cast<int32_t>(rows * (int64_t{number} + 1) / count);

    // These settings must match the request: the controller compares them after loading the first
    // partial result and fails the run if they differ.
    Zu::ZonalOpImpl impl(static_cast<uint32_t>(params.GetZoneStatisticBitField()), params.GetIgnoreNoData() != 0);
    if (last > first) {
      const std::string stem = (fs::path(scratch) / ("__zsw" + std::to_string(number))).string();
      // Named before any window is made, so that a failure halfway still removes those already
      // written. The job number in the stem keeps jobs apart in the shared folder.
      windows = {stem + "_zone.vrt", stem + "_value.vrt", stem + "_mask.vrt"};
      quor::raster::Operand z = RowWindow(*zone, first, last - first, windows[0]);
      quor::raster::Operand v = RowWindow(*value, first, last - first, windows[1]);
      // The mask is cut to the same rows as the inputs; the whole mask would no longer line up
      // with them.
      if (options.mask) options.mask = RowWindow(*options.mask, first, last - first, windows[2]);
      std::string why;
      if (FAILED(impl.ComputeZonalStats1(z, v, options, &why)))
        Fail(E_FAIL, 3125, why.empty() ? L"" : L": " + quor::FromUtf8Lossy(why));
    } else {
      // Reached when there are fewer rows than jobs: 2 rows over 3 jobs leave job 0 with none. The
      // value type is still set, so that a partial result without cells can be saved and returned.
      std::string why;
      if (FAILED(impl.SetValueType(!quor::raster::IsFloat(quor::raster::DescribeInput(*value).type), &why)))
        Fail(E_FAIL, 3125);
    }
    // The statistics are in memory by now, so the windows can go. Clearing the list leaves the
    // handlers below nothing to remove again.
    cleanup();
    windows.clear();

    std::vector<uint8_t> bytes;
    if (FAILED(impl.SaveTemp(&bytes))) Fail(E_FAIL, 3130);

    // Held by a smart pointer until success, so a later failure frees it and the caller's result
    // stays null.
    auto out = std::make_unique<DistributedJobResult>();
    out->jobNumber = number;
    if (noDatabase) {
      // The controller builds this same path itself and refuses a result that names another one,
      // so prefix and arguments must match on both sides.
      const std::string local = quor::jobs::WorkerTempPath(scratch, kZsPartialPrefix, L"", number);
      std::ofstream file(local, std::ios::binary | std::ios::trunc);
      if (!file) Fail(E_FAIL, 3127, quor::FromUtf8Lossy(local));
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // Flushing here brings a failed write to light while it can still be reported, before the
      // controller reads the file.
      if (!file.flush()) Fail(E_FAIL, 3130, quor::FromUtf8Lossy(local));
      out->path = quor::FromUtf8Lossy(local);
      out->bytes = bytes.size();
      *result = out.release();
      return S_OK;
    }
    // Job 3 stores under "3w". The id serves as both document and attachment name, and the
    // controller asks for the attachment with it twice.
    const std::wstring id = std::to_wstring(number) + L"w";
    Farrow::CouchDBClient client;
    if (HRESULT hr = client.Connect(); FAILED(hr)) Fail(hr, 0, quor::FromUtf8Lossy(client.LastError()));
    client.EnableBufferedIO(false);
    // A small stub document is put first to carry the attachment that follows.
    if (HRESULT hr = client.AddDocument(database, id, "Content-Type: application/json", {{"stub", "stub"}}, nullptr,
                                        nullptr, nullptr, true);
        FAILED(hr))
      Fail(hr, 0, quor::FromUtf8Lossy(client.LastError()));
    if (HRESULT hr = client.AddDocumentAttachment(database, "content-type: application/octet-stream; charset=binary",
                                                  L"", id, id, bytes.size(), nullptr, bytes.data(), L"", false);
        FAILED(hr))
      Fail(hr, 0, quor::FromUtf8Lossy(client.LastError()));
    out->documentId = id;
    // The controller checks this count against its own bound before fetching, and against the
    // length it receives.
    out->bytes = bytes.size();
    *result = out.release();
    return S_OK;
  } catch (const JobFailure& f) {
    cleanup();
    // The 1 is the worker class in the message; the job number is not part of it.
    return Report(messages, 1, f);
  } catch (const std::bad_alloc&) {
    // This handler must stand before the general one, which would otherwise catch it and return
    // E_FAIL.
    cleanup();
    return Report(messages, 1, {E_OUTOFMEMORY, L"Out of memory."});
  } catch (const std::exception& e) {
    cleanup();
    return Report(messages, 1, {E_FAIL, quor::FromUtf8Lossy(e.what())});
  }
}

HRESULT ZSWorker2::Execute(quor::jobs::WorkerContext*, quor::jobs::DistributedJob* job, IUnknown*,
                           IGPEnvironmentManager*, IGPMessages* messages, DistributedJobResult** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  // Kept outside the try block, because failures are recorded here and control runs on to the
  // common end.
  HRESULT hr = S_OK;
  try {
    if (!job) Fail(E_INVALIDARG, 0, L"The job is missing.");
    ZSJobParams params(job);
    const auto zone = OperandOf(params.GetZoneDSName());
    if (!zone || !Opens(*zone)) Fail(E_FAIL, 3115);
    const JobObject outName = params.GetOutZoneStatsDSName();
    auto outPath = outName.fields.find("path");
    // The output need not exist yet, so only its name is checked, not whether it opens.
    if (outName.kind != "dataset" || outPath == outName.fields.end() || outPath->second.empty()) Fail(E_FAIL, 3131);
    quor::raster::RunOptions options;
    options.threads = Processors();
    Zu::ZonalOpImpl impl(static_cast<uint32_t>(params.GetZoneStatisticBitField()), true);
    impl.SetWriteStats(false);
    const std::string in = quor::ToUtf8Lossy(params.GetInZoneStatsPath());
    std::vector<uint8_t> bytes;
    std::string why;
    // Refuses a file that is too large or cannot be read whole; the message names the path, not
    // the detailed reason.
    if (!ReadPartialFile(in, &bytes, &why)) Fail(E_FAIL, 3133, quor::FromUtf8Lossy(in));
    // The order matters: the final statistics are computed from the loaded partial result, and a
    // failed load skips that step.
    if (FAILED(impl.LoadTemp(bytes.data(), bytes.size(), &why)) || FAILED(impl.ComputeZonalStats2(&why)))
      Fail(E_FAIL, 3134, quor::FromUtf8Lossy(in));
    quor::raster::OutputTarget target;
    target.path = outPath->second;
    if (FAILED(impl.WriteZonalStatsRaster(*zone, target, options, &why))) Fail(E_FAIL, 3138);
  } catch (const JobFailure& f) {
    // Unlike the first worker, a failure here does not leave the result null, so callers must go
    // by the returned code.
    hr = Report(messages, 2, f);
  } catch (const std::exception& e) {
    hr = Report(messages, 2, {E_FAIL, quor::FromUtf8Lossy(e.what())});
  }
  // An empty result on every path.
  *result = new DistributedJobResult();
  return hr;
}
