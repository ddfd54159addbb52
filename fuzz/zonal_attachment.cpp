// What the distributed road takes from other processes: a worker's partial
// result as the controller loads it (into the master, then a second one
// accumulated into it, then the final statistics), and the job and result
// files the worker and the service read. Any bytes are loaded or refused.
#include "fuzz_text.h"
#include "platform/host/jobs/jobs.h"
#include "platform/tessel/zonal_engine.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if (data[0] == '{') {
    const auto j = nlohmann::json::parse(data, data + size, nullptr, false);
    quor::jobs::DistributedJob job;
    if (quor::jobs::DistributedJob::FromJson(j, &job)) {
      int32_t n = -1;
      job.GetJobNumber(&n);
      gpzu::fuzz::Check(n >= 0 && n < job.JobCount(), "a job number out of range is taken");
      quor::jobs::DistributedJob again;
      gpzu::fuzz::Check(quor::jobs::DistributedJob::FromJson(job.ToJson(), &again), "a job does not read back");
    }
    quor::jobs::DistributedJobResult r;
    if (quor::jobs::DistributedJobResult::FromJson(j, &r)) gpzu::fuzz::Check(r.jobNumber >= 0, "a negative job number");
    return 0;
  }
  // The bytes split in two partial results at the first byte's share.
  const size_t cut = 1 + (size - 1) * data[0] / 255;
  std::string why;
  const uint32_t bits = 1u << (1 + data[0] % 10);
  Zu::ZonalOpImpl master(bits, true);
  if (FAILED(master.LoadTemp(data + 1, cut - 1, &why))) {
    gpzu::fuzz::Check(!why.empty(), "a refused result gives no reason");
    return 0;
  }
  Zu::ZonalOpImpl part;
  if (SUCCEEDED(part.LoadTemp(data + cut, size - cut, &why)) && SUCCEEDED(master.Accumulate(part, &why)))
    gpzu::fuzz::Check(SUCCEEDED(master.ComputeZonalStats2(&why)) || !why.empty(), "statistics fail without a reason");
  return 0;
}
