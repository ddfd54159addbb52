#pragma once
// The host's distributed job service: jobs that name a worker class and
// carry a property set, run by worker processes (`gpzu worker JOB RESULT`)
// on this machine or as Slurm tasks (srun), and their results. Worker and
// controller share one scratch folder by path.
//
// Off unless configured: GPZU_DISTRIBUTED_JOBS (environment) or the
// registry value "DistributedJobs" under Software\QUOR, "local" or "slurm".
// Further settings (environment first, then the registry value):
//   GPZU_JOB_WORKERS / "JobWorkers"      workers available (default: processors)
//   GPZU_JOB_SCRATCH / "JobScratch"      folder of the runs' scratch folders ($TMPDIR)
//   GPZU_WORKER_PROGRAM / "WorkerProgram" the worker program (this program)
//   GPZU_SRUN / "SrunProgram"            srun (found on PATH)
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

struct IGPEnvironmentManager;
struct IGPMessages;

namespace quor::jobs {

// An object value of a job property. Objects do not cross processes: what
// travels is the data that names them (a dataset's path and band; an
// environment's settings as key and value texts).
struct JobObject {
  std::string kind;  // "dataset", "environment", ...
  std::map<std::string, std::string> fields;
  bool operator==(const JobObject&) const = default;
};
using JobValue = std::variant<std::monostate, std::wstring, int32_t, int16_t, JobObject>;

// The property set of a job: get (slot 4) and set (slot 7) by key.
class JobProperties {
 public:
  HRESULT Get(const std::wstring& key, JobValue* value) const;  // E_INVALIDARG when absent
  HRESULT Set(const std::wstring& key, JobValue value);
  nlohmann::json ToJson() const;
  // Refuses (false) a property it cannot read; the set is then unchanged.
  bool FromJson(const nlohmann::json& j);

 private:
  std::map<std::wstring, JobValue> values_;
};

// One job of a batch.
class DistributedJob {
 public:
  void SetJobCount(int32_t n) { count_ = n; }           // slot 12
  void SetJobNumber(int32_t i) { number_ = i; }         // slot 6
  void SetWorkerClass(const CLSID& c) { worker_ = c; }  // slot 3
  void SetDatabaseName(const std::wstring& n) { database_ = n; }  // slot 18
  void SetFlags(int32_t f) { flags_ = f; }              // slot 20
  HRESULT GetJobNumber(int32_t* n) const;               // slot 5
  int32_t JobCount() const { return count_; }
  const CLSID& WorkerClass() const { return worker_; }
  const std::wstring& DatabaseName() const { return database_; }
  // The property set; "CouchDBName" is filled from the database name when
  // the job is submitted.
  JobProperties& Properties() { return properties_; }
  const JobProperties& Properties() const { return properties_; }

  nlohmann::json ToJson() const;
  static bool FromJson(const nlohmann::json& j, DistributedJob* job);

 private:
  int32_t count_ = 0, number_ = 0, flags_ = 0;
  CLSID worker_{};
  std::wstring database_;
  JobProperties properties_;
};

// What a worker hands back.
struct DistributedJobResult {
  int32_t jobNumber = -1;   // slot 4
  std::wstring path;        // slot 10 (read by slot 9)
  std::wstring documentId;  // slot 14 (read by slot 13)
  // The size of what the worker handed back (0: not told), so the
  // controller takes no more than that from a server.
  uint64_t bytes = 0;
  nlohmann::json ToJson() const;
  static bool FromJson(const nlohmann::json& j, DistributedJobResult* r);
};

// The messages of one job: the worker's own and the service's.
struct JobMessages {
  int32_t jobNumber = -1;
  std::vector<std::wstring> errors;
};

// What the service gives a worker: where its job runs.
struct WorkerContext {
  std::string scratch;  // the run's scratch folder, shared by path
  int32_t jobNumber = 0;
};

// A worker's temporary file: local path and the path the controller reads
// (one path, the scratch folder being shared). The name is fixed by the
// prefix and the job number, so the controller knows it without being told.
std::string WorkerTempPath(const std::string& scratch, const std::wstring& prefix, const std::wstring& extension,
                           int32_t jobNumber);

// The worker interface module classes implement.
struct IGPDistributedWorker : IUnknown {
  QUOR_IID("{EE8A5F35-FE68-46E9-A28B-373D2227C6CD}");
  virtual HRESULT Execute(WorkerContext* context, DistributedJob* job, IUnknown* unused, IGPEnvironmentManager* env,
                          IGPMessages* messages, DistributedJobResult** result) = 0;
};

// Submitted jobs: the service's out array.
class JobBatch {
 public:
  virtual ~JobBatch() = default;
  virtual const std::string& Scratch() const = 0;
};

class DistributedJobService {
 public:
  virtual ~DistributedJobService() = default;
  virtual const char* Backend() const = 0;
  // Workers available (slot 6).
  virtual HRESULT AvailableWorkers(int32_t* count) = 0;
  // Starts the jobs (slot 9); the batch owns a fresh scratch folder,
  // removed with it.
  virtual HRESULT Submit(const std::vector<DistributedJob>& jobs, std::unique_ptr<JobBatch>* batch) = 0;
  // Blocks until every job has ended (slot 11). With cancelled, asks it
  // while the jobs run; once it answers true the jobs still running are
  // stopped and E_ABORT is returned when they have ended.
  virtual HRESULT Wait(JobBatch& batch, const std::function<bool()>& cancelled = {}) = 0;
  // Stops jobs still running (slot 10).
  virtual HRESULT Cancel(JobBatch& batch) = 0;
  // The results (slot 12): failed when any job failed; one result per job
  // that succeeded, in job order; messages of every job that failed.
  virtual HRESULT Results(JobBatch& batch, bool* failed, std::vector<DistributedJobResult>* results,
                          std::vector<JobMessages>* messages) = 0;
};

// The configured service; null when distributed jobs are off.
std::unique_ptr<DistributedJobService> OpenJobService();
// A service of a named backend ("local", "slurm"); null for another name.
std::unique_ptr<DistributedJobService> MakeJobService(const std::string& backend);

// A setting: the environment variable, else the registry value under
// Software\QUOR; empty when neither is set.
std::string JobSetting(const char* env, const wchar_t* registryValue);

}  // namespace quor::jobs
