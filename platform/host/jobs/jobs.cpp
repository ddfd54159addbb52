/*
 * Runs a batch of jobs as child processes and gathers what they leave behind. Submit makes a
 * scratch folder, writes each job there as JSON and spawns a worker with the paths of its job and
 * result files. Wait or Cancel then reaps the processes and keeps their exit states, and Results
 * reads the result file of a job that ended with 0, or the log of one that did not. The calls must
 * come in that order, because the state passes from one to the next in the batch's vectors. The
 * ToJson and FromJson pairs fix the form of the exchanged files, and FromJson checks presence,
 * type and range before it takes a value.
 */
#include "platform/host/jobs/jobs.h"

#include "platform/basalt/regint.h"
#include "platform/com/guid.h"
#include "platform/com/text.h"
#include "platform/host/data/workspace.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Handed to posix_spawn, so a worker inherits the environment, the GPZU_ settings included.
extern char** environ;

namespace quor::jobs {

namespace fs = std::filesystem;

namespace {

std::string U8(const std::wstring& w) { return ToUtf8Lossy(w); }
std::wstring W(const std::string& s) { return FromUtf8Lossy(s); }

// The type tag keeps i2 and i4 apart, so that ValueFromJson restores the same alternative of the
// variant and not just an equal number.
nlohmann::json ValueJson(const JobValue& v) {
  struct Visit {
    nlohmann::json operator()(std::monostate) const { return {{"type", "empty"}}; }
    nlohmann::json operator()(const std::wstring& t) const { return {{"type", "text"}, {"value", U8(t)}}; }
    nlohmann::json operator()(int32_t i) const { return {{"type", "i4"}, {"value", i}}; }
    nlohmann::json operator()(int16_t i) const { return {{"type", "i2"}, {"value", i}}; }
    nlohmann::json operator()(const JobObject& o) const {
      return {{"type", "object"}, {"kind", o.kind}, {"fields", o.fields}};
    }
  };
  return std::visit(Visit{}, v);
}

bool ValueFromJson(const nlohmann::json& j, JobValue* v) {
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) return false;
  const std::string type = j["type"];
  if (type == "empty") return *v = std::monostate{}, true;
  // An object carries "kind" and "fields" in place of "value". The test must come before the reads
  // below, as operator[] on a const json needs the key to exist.
  if (!j.contains("value") && type != "object") return false;
  if (type == "text" && j["value"].is_string()) return *v = W(j["value"].get<std::string>()), true;
  if (type == "i4" && j["value"].is_number_integer()) {
    const auto x = j["value"].get<int64_t>();
    // The number is read wide and then checked, so an overflow is refused, not cut: 40000 passes
    // as i4 but fails as i2 below.
    if (x < INT32_MIN || x > INT32_MAX) return false;
    return *v = static_cast<int32_t>(x), true;
  }
  if (type == "i2" && j["value"].is_number_integer()) {
    const auto x = j["value"].get<int64_t>();
    if (x < INT16_MIN || x > INT16_MAX) return false;
    return *v = static_cast<int16_t>(x), true;
  }
  if (type == "object" && j.contains("kind") && j["kind"].is_string() && j.contains("fields") &&
      j["fields"].is_object()) {
    JobObject o;
    o.kind = j["kind"];
    for (const auto& [k, f] : j["fields"].items()) {
      if (!f.is_string()) return false;
      o.fields[k] = f.get<std::string>();
    }
    return *v = std::move(o), true;
  }
  return false;
}

// Reads at most limit bytes. A file that cannot be opened gives an empty string, which Results
// then treats as an unreadable result or an empty log.
std::string ReadFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string s;
  char buf[4096];
  while (in && s.size() < limit) {
    in.read(buf, sizeof buf);
    // The last block is usually short, so gcount and not the buffer size tells how much to keep.
    // The loop may overshoot the limit by part of a block, which the resize cuts off.
    s.append(buf, static_cast<size_t>(in.gcount()));
  }
  if (s.size() > limit) s.resize(limit);
  return s;
}

// Writes beside the target and renames, so nobody who opens path finds half a file. The inner
// block closes the stream before the rename, and a failed flush leaves path as it was.
bool WriteFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

std::string SelfProgram() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  // With "/a::/b" the entries start at 0, 3 and 4; the one at 3 is empty and skipped. After the
  // last entry start is size + 1, which ends the loop.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path p = fs::path(dirs.substr(start, end - start)) / program;
    if (!dirs.substr(start, end - start).empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
    start = end + 1;
  }
  return "";
}

// A batch of worker processes: one per job, started at once; srun for Slurm.
class ProcessBatch final : public JobBatch {
 public:
  // Kills and reaps before it removes the folder, so that no worker still writes there and no
  // zombie stays. The test for pid > 0 matters: kill with -1 would signal every process this one
  // may signal, and -1 marks jobs that were reaped or never started.
  ~ProcessBatch() override {
    for (pid_t pid : pids)
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    std::error_code ec;
    if (!scratch.empty()) fs::remove_all(scratch, ec);
  }
  const std::string& Scratch() const override { return scratch; }

  std::string scratch;
  std::vector<pid_t> pids;  // -1 once waited for
  // Stays -1 until Wait has reaped the job, so Results called earlier reports the job as failed.
  std::vector<int> status;  // exit code, 128 + signal, -1 not started
  // This and the other vectors run in parallel: index i is the same job in each, in the order of
  // submission.
  std::vector<int32_t> numbers;
  std::vector<std::string> resultFiles, logFiles, startErrors;
};

// Both backends share this code; slurm_ only puts srun and its options before the worker command
// and changes the name in messages.
class ProcessJobService final : public DistributedJobService {
 public:
  explicit ProcessJobService(bool slurm) : slurm_(slurm) {}
  const char* Backend() const override { return slurm_ ? "slurm" : "local"; }

  HRESULT AvailableWorkers(int32_t* count) override {
    if (!count) return E_POINTER;
    const std::string s = JobSetting("GPZU_JOB_WORKERS", L"JobWorkers");
    char* end = nullptr;
    const long v = s.empty() ? 0 : std::strtol(s.c_str(), &end, 10);
    // The whole text must be a number from 1 to 4096. "8" gives 8, while "8x", "0" and "5000" fall
    // back to the processor count, or to 1 when that is unknown.
    if (v > 0 && v <= 4096 && end && *end == '\0') {
      *count = static_cast<int32_t>(v);
    } else {
      const unsigned n = std::thread::hardware_concurrency();
      *count = n == 0 ? 1 : static_cast<int32_t>(n);
    }
    return S_OK;
  }

  HRESULT Submit(const std::vector<DistributedJob>& jobs, std::unique_ptr<JobBatch>* out) override {
    if (!out) return E_POINTER;
    out->reset();
    if (jobs.empty()) return E_INVALIDARG;
    std::string base = JobSetting("GPZU_JOB_SCRATCH", L"JobScratch");
    if (base.empty()) base = fs::temp_directory_path().string();
    // A controller killed mid-run left its folder: gone with its process.
    constexpr const char* kPrefix = "gpzu-jobs-";
    data::RemoveOrphanedTemporaries(base, kPrefix, true);
    std::string tmpl = (fs::path(base) / (data::OwnedTempPrefix(kPrefix) + "XXXXXX")).string();
    // mkdtemp replaces the X's in place, so from here on tmpl holds the real folder name.
    if (!::mkdtemp(tmpl.data())) return E_FAIL;
    // Owns the folder and the processes from here on: an early return below destroys the batch,
    // which kills the jobs already started and removes the folder.
    auto batch = std::make_unique<ProcessBatch>();
    batch->scratch = tmpl;
    std::string program = JobSetting("GPZU_WORKER_PROGRAM", L"WorkerProgram");
    if (program.empty()) program = SelfProgram();
    std::string srun;
    if (slurm_) {
      srun = JobSetting("GPZU_SRUN", L"SrunProgram");
      if (srun.empty()) srun = OnPath("srun");
      if (srun.empty()) return E_FAIL;
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
      // A copy, so the property set below does not show up in the caller's job.
      DistributedJob job = jobs[i];
      int32_t number = 0;
      job.GetJobNumber(&number);
      if (!job.DatabaseName().empty()) job.Properties().Set(L"CouchDBName", job.DatabaseName());
      // The job number names the files, so numbers must differ within a batch: job 3 gets
      // job-3.json, job-3.result and job-3.log.
      const std::string stem = (fs::path(tmpl) / ("job-" + std::to_string(number))).string();
      const std::string jobFile = stem + ".json", resultFile = stem + ".result", logFile = stem + ".log";
      nlohmann::json spec = job.ToJson();
      // An extra key beside those of DistributedJob, whose FromJson ignores it.
      spec["scratch"] = tmpl;
      if (!WriteFile(jobFile, spec.dump())) return E_FAIL;
      std::vector<std::string> words;
      if (slurm_) words = {srun, "--nodes=1", "--ntasks=1", "--quiet", "--job-name=gpzu-worker-" + std::to_string(number)};
      words.insert(words.end(), {program, "worker", jobFile, resultFile});
      batch->numbers.push_back(number);
      batch->resultFiles.push_back(resultFile);
      batch->logFiles.push_back(logFile);
      // A worker that cannot be started does not fail Submit. Its pid is -1, Wait passes over it,
      // and Results reports the start error.
      batch->pids.push_back(Spawn(words, logFile));
      batch->status.push_back(-1);
      batch->startErrors.push_back(batch->pids.back() < 0 ? "cannot start " + words.front() : "");
    }
    *out = std::move(batch);
    return S_OK;
  }

  // Reaps the jobs in order of submission. One that ends early keeps its exit state until its
  // turn, so the whole wait lasts about as long as the slowest job.
  HRESULT Wait(JobBatch& b, const std::function<bool()>& cancelled) override {
    auto& batch = static_cast<ProcessBatch&>(b);
    bool stopped = false;
    for (size_t i = 0; i < batch.pids.size(); ++i) {
      if (batch.pids[i] <= 0) continue;
      int st = 0;
      pid_t r;
      for (;;) {
        // Without a question to ask, or once the jobs were told to stop,
        // the wait blocks; else it looks in every 50 ms.
        r = ::waitpid(batch.pids[i], &st, cancelled && !stopped ? WNOHANG : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r != 0) break;
        if (cancelled()) {
          stopped = true;
          // Goes over the whole batch, not just the job being waited for. A job that has ended but
          // is not yet reaped still holds its pid, so the signal cannot reach a stranger.
          for (pid_t pid : batch.pids)
            if (pid > 0) ::kill(pid, SIGTERM);
          continue;
        }
        ::usleep(50'000);
      }
      // Exit code 3 is kept as 3 and death by signal 9 as 137; a failed waitpid gives -1.
      batch.status[i] = r < 0 ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      batch.pids[i] = -1;
    }
    return stopped ? E_ABORT : S_OK;
  }

  // Returns only once the signalled jobs have ended: with no question to ask, Wait blocks on each.
  HRESULT Cancel(JobBatch& b) override {
    auto& batch = static_cast<ProcessBatch&>(b);
    for (pid_t pid : batch.pids)
      if (pid > 0) ::kill(pid, SIGTERM);
    return Wait(batch, {});
  }

  // A failed job is no failure of the call: it sets *failed and adds messages, and the return is
  // still S_OK. Each job ends up in exactly one of results and messages.
  HRESULT Results(JobBatch& b, bool* failed, std::vector<DistributedJobResult>* results,
                  std::vector<JobMessages>* messages) override {
    if (!failed || !results || !messages) return E_POINTER;
    auto& batch = static_cast<ProcessBatch&>(b);
    *failed = false;
    results->clear();
    messages->clear();
    for (size_t i = 0; i < batch.numbers.size(); ++i) {
      JobMessages m;
      m.jobNumber = batch.numbers[i];
      DistributedJobResult r;
      const int st = batch.status[i];
      bool ok = st == 0;
      if (ok) {
        // With exceptions off, broken JSON gives a discarded value, which FromJson refuses as it
        // is no object.
        auto j = nlohmann::json::parse(ReadFile(batch.resultFiles[i], 1 << 20), nullptr, false);
        // The number in the file must be the job's own, so a result is not credited to another
        // job.
        ok = DistributedJobResult::FromJson(j, &r) && r.jobNumber == batch.numbers[i];
        if (!ok) m.errors.push_back(L"Job " + std::to_wstring(m.jobNumber) + L" gave no readable result.");
      } else {
        const std::string log = ReadFile(batch.logFiles[i], 64 << 10);
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
          if (!line.empty()) m.errors.push_back(W(line));
        // The log lines come first and this reason last. Status 137 in job 2 gives "Job 2 (local
        // worker) was killed by signal 9."
        std::string why = !batch.startErrors[i].empty() ? batch.startErrors[i]
                          : st > 128                    ? "was killed by signal " + std::to_string(st - 128)
                          : st < 0                      ? "did not end normally"
                                                        : "ended with exit code " + std::to_string(st);
        m.errors.push_back(W("Job " + std::to_string(m.jobNumber) + " (" + Backend() + " worker) " + why + "."));
      }
      if (ok) {
        results->push_back(std::move(r));
      } else {
        *failed = true;
        messages->push_back(std::move(m));
      }
    }
    return S_OK;
  }

 private:
  // Returns the pid, or -1 when the start fails. argv points into the copy w, which must stay
  // unchanged until posix_spawn returns.
  static pid_t Spawn(const std::vector<std::string>& words, const std::string& log) {
    std::vector<std::string> w = words;
    std::vector<char*> argv;
    for (auto& x : w) argv.push_back(x.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open of 1, since it copies what 1 is at that moment; errors and output then
    // share the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first word must be a path; this is why Submit looks
    // up srun with OnPath.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  bool slurm_;
};

}  // namespace

HRESULT JobProperties::Get(const std::wstring& key, JobValue* value) const {
  if (!value) return E_POINTER;
  auto it = values_.find(key);
  if (it == values_.end()) {
    *value = std::monostate{};
    return E_INVALIDARG;
  }
  *value = it->second;
  return S_OK;
}

HRESULT JobProperties::Set(const std::wstring& key, JobValue value) {
  values_[key] = std::move(value);
  return S_OK;
}

nlohmann::json JobProperties::ToJson() const {
  // An explicit object, since an empty set must travel as {}: a default json is null, which
  // FromJson refuses.
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : values_) j[U8(k)] = ValueJson(v);
  return j;
}

bool JobProperties::FromJson(const nlohmann::json& j) {
  if (!j.is_object()) return false;
  // Filled aside and moved in at the end, so a bad property halfway leaves values_ untouched.
  std::map<std::wstring, JobValue> values;
  for (const auto& [k, v] : j.items()) {
    JobValue x;
    if (!ValueFromJson(v, &x)) return false;
    values[W(k)] = std::move(x);
  }
  values_ = std::move(values);
  return true;
}

HRESULT DistributedJob::GetJobNumber(int32_t* n) const {
  if (!n) return E_POINTER;
  *n = number_;
  return S_OK;
}

nlohmann::json DistributedJob::ToJson() const {
  return {{"count", count_},       {"number", number_},    {"worker", U8(FormatGuidW(worker_))},
          {"database", U8(database_)}, {"flags", flags_}, {"properties", properties_.ToJson()}};
}

bool DistributedJob::FromJson(const nlohmann::json& j, DistributedJob* job) {
  if (!j.is_object()) return false;
  for (const char* k : {"count", "number", "flags"})
    if (!j.contains(k) || !j[k].is_number_integer()) return false;
  for (const char* k : {"worker", "database"})
    if (!j.contains(k) || !j[k].is_string()) return false;
  const auto count = j["count"].get<int64_t>(), number = j["number"].get<int64_t>();
  // Numbers run from 0 to count - 1: a count of 4 takes 0 to 3. A job whose count was never set
  // has 0 and is refused.
  if (count < 1 || count > 1 << 20 || number < 0 || number >= count) return false;
  const auto g = ParseGuid(j["worker"].get<std::string>());
  if (!g) return false;
  DistributedJob out;
  out.count_ = static_cast<int32_t>(count);
  out.number_ = static_cast<int32_t>(number);
  out.flags_ = static_cast<int32_t>(j["flags"].get<int64_t>());
  out.worker_ = *g;
  out.database_ = W(j["database"].get<std::string>());
  if (!j.contains("properties") || !out.properties_.FromJson(j["properties"])) return false;
  *job = std::move(out);
  return true;
}

nlohmann::json DistributedJobResult::ToJson() const {
  return {{"job", jobNumber}, {"path", U8(path)}, {"document", U8(documentId)}, {"bytes", bytes}};
}

bool DistributedJobResult::FromJson(const nlohmann::json& j, DistributedJobResult* r) {
  if (!j.is_object() || !j.contains("job") || !j["job"].is_number_integer() || !j.contains("path") ||
      !j["path"].is_string() || !j.contains("document") || !j["document"].is_string())
    return false;
  const auto n = j["job"].get<int64_t>();
  if (n < 0 || n > INT32_MAX) return false;
  r->jobNumber = static_cast<int32_t>(n);
  r->path = W(j["path"].get<std::string>());
  r->documentId = W(j["document"].get<std::string>());
  r->bytes = 0;
  if (j.contains("bytes")) {
    // "bytes" may be missing, which leaves 0, but a negative or fractional size makes the whole
    // result unreadable.
    if (!j["bytes"].is_number_unsigned()) return false;
    r->bytes = j["bytes"].get<uint64_t>();
  }
  return true;
}

// The extension may come with or without its dot: prefix "a_", job 3 and "tif" or ".tif" give
// a_3.tif, and an empty extension gives a_3.dat.
std::string WorkerTempPath(const std::string& scratch, const std::wstring& prefix, const std::wstring& extension,
                           int32_t jobNumber) {
  std::string name = U8(prefix) + std::to_string(jobNumber);
  name += extension.empty() ? std::string(".dat") : (extension[0] == L'.' ? "" : ".") + U8(extension);
  return (fs::path(scratch) / name).string();
}

std::string JobSetting(const char* env, const wchar_t* registryValue) {
  // A variable that is set but empty still wins, and so hides the registry value.
  if (const char* v = std::getenv(env)) return v;
  if (auto t = GetRegText(L"Software\\QUOR", registryValue)) return ToUtf8Lossy(*t);
  return {};
}

std::unique_ptr<DistributedJobService> MakeJobService(const std::string& backend) {
  if (backend == "local") return std::make_unique<ProcessJobService>(false);
  if (backend == "slurm") return std::make_unique<ProcessJobService>(true);
  return nullptr;
}

std::unique_ptr<DistributedJobService> OpenJobService() {
  std::string b = JobSetting("GPZU_DISTRIBUTED_JOBS", L"DistributedJobs");
  // Makes the setting's case irrelevant. The cast to unsigned char is needed because tolower is
  // undefined for negative values.
  for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return MakeJobService(b);
}

}  // namespace quor::jobs
