// gpzu worker JOB RESULT: runs one job of the distributed job service. The
// job file names the worker class (a class of the module) and carries the
// job's properties; the result goes to RESULT; the worker's messages to
// stderr, where the service collects them for the controller.
#include "apps/gpzu/commands.h"
#include "apps/gpzu/module_loader.h"
#include "platform/com/text.h"
#include "platform/host/gp/host.h"
#include "platform/host/jobs/jobs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace gpzu {

namespace {

constexpr size_t kMaxJobFileBytes = 16 << 20;

bool ReadSmallFile(const std::string& path, std::string* text) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxJobFileBytes) return false;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return static_cast<bool>(in) || in.eof();
}

}  // namespace

int CmdWorker(const Args& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: gpzu worker JOB_FILE RESULT_FILE\n");
    return kExitUsage;
  }
  std::string text;
  if (!ReadSmallFile(args[0], &text)) {
    std::fprintf(stderr, "gpzu worker: cannot read the job file %s\n", args[0].c_str());
    return kExitToolFailed;
  }
  quor::jobs::DistributedJob job;
  if (!quor::jobs::DistributedJob::FromJson(nlohmann::json::parse(text, nullptr, false), &job)) {
    std::fprintf(stderr, "gpzu worker: %s is not a job file\n", args[0].c_str());
    return kExitToolFailed;
  }
  std::string error;
  auto module = Module::Load(&error);
  if (!module) {
    std::fprintf(stderr, "gpzu worker: %s\n", error.c_str());
    return kExitToolFailed;
  }
  quor::ComPtr<quor::jobs::IGPDistributedWorker> worker;
  HRESULT hr = module->CreateInstance(job.WorkerClass(), uuidof<quor::jobs::IGPDistributedWorker>(),
                                      reinterpret_cast<void**>(worker.put()));
  if (FAILED(hr) || !worker) {
    std::fprintf(stderr, "gpzu worker: the job's worker class cannot be created (%s)\n", DescribeHresult(hr).c_str());
    return kExitToolFailed;
  }
  // The scratch folder is the one holding the job file: the worker writes
  // nowhere else.
  quor::jobs::WorkerContext context;
  context.scratch = std::filesystem::absolute(args[0]).parent_path().string();
  job.GetJobNumber(&context.jobNumber);
  auto messages = quor::host::MakeMessages([](const quor::host::MessageEvent& m) {
    std::fprintf(stderr, "%s\n", quor::ToUtf8Lossy(m.text).c_str());
  });
  auto env = quor::host::MakeEnvironmentManager();
  quor::jobs::DistributedJobResult* raw = nullptr;
  hr = worker->Execute(&context, &job, nullptr, env.get(), messages.get(), &raw);
  std::unique_ptr<quor::jobs::DistributedJobResult> result(raw);
  if (FAILED(hr) || !result) {
    if (SUCCEEDED(hr)) std::fprintf(stderr, "gpzu worker: the worker gave no result\n");
    return kExitToolFailed;
  }
  const std::string part = args[1] + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << result->ToJson().dump();
    if (!out.flush()) {
      std::fprintf(stderr, "gpzu worker: cannot write %s\n", args[1].c_str());
      return kExitToolFailed;
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, args[1], ec);
  if (ec) {
    std::fprintf(stderr, "gpzu worker: cannot write %s\n", args[1].c_str());
    return kExitToolFailed;
  }
  return kExitOk;
}

}  // namespace gpzu
