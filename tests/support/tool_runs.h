#pragma once
// What tool tests share: a tool made as its class factory makes it, a run
// through the host's tool runner (what `gpzu run` does) with both streams
// captured, and a one-band raster read back with GDAL.
#include "platform/com/ptr.h"
#include "platform/com/text.h"
#include "platform/host/gp/interfaces.h"
#include "platform/host/gp/runner.h"
#include "tests/support/read_grid.h"

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace gpzu::test {

// Constructed (with a null outer object when it takes one and no arguments
// are given), asked for the tool interface, the constructor's reference
// released.
template <class T, class... A>
quor::ComPtr<IGPFunction> MakeTool(A... args) {
  T* tool;
  if constexpr (sizeof...(A) == 0 && std::is_constructible_v<T, std::nullptr_t>)
    tool = new T(nullptr);
  else
    tool = new T(args...);
  quor::ComPtr<IGPFunction> fn;
  tool->InternalQueryInterface(uuidof<IGPFunction>(), fn.put_void());
  tool->InternalRelease();
  return fn;
}

inline std::string Slurp(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

struct RunResult {
  int exit = -1;
  std::string out, err;
  bool Says(const std::string& text) const {
    return out.find(text) != std::string::npos || err.find(text) != std::string::npos;
  }
};

// The tool run with these name=value words.
inline RunResult RunTool(IGPFunction* tool, const std::vector<std::string>& args) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  RunResult r;
  {
    quor::host::ToolRunner runner(tool, out, err);
    runner.set_terminal(false);
    r.exit = runner.Run(args);
  }
  r.out = Slurp(out);
  r.err = Slurp(err);
  std::fclose(out);
  std::fclose(err);
  return r;
}

template <class T>
RunResult RunTool(const std::vector<std::string>& args) {
  return RunTool(MakeTool<T>().get(), args);
}

// A tool's parameters held by the host's runner, for tests that set values
// by name, change parameters between validations or run with a tracker of
// their own; both streams captured.
class ToolSession {
 public:
  explicit ToolSession(IGPFunction* tool)
      : out_(std::tmpfile()), err_(std::tmpfile()), runner_(tool, out_, err_), params_(runner_.Parameters()) {}
  ~ToolSession() {
    std::fclose(out_);
    std::fclose(err_);
  }
  ToolSession(const ToolSession&) = delete;
  ToolSession& operator=(const ToolSession&) = delete;

  quor::host::ToolRunner& runner() { return runner_; }
  IArray* params() const { return params_.get(); }
  // The value of the parameter named, from text; false, with the reason in
  // the errors, when it does not take it.
  bool Set(const std::wstring& name, const std::string& text) {
    std::wstring error;
    if (runner_.SetValue(params_.get(), name, quor::FromUtf8Lossy(text), &error)) return true;
    std::fprintf(err_, "%s\n", quor::ToUtf8Lossy(error).c_str());
    return false;
  }
  quor::ComPtr<IGPParameter> Param(int32_t index) const {
    quor::ComPtr<IUnknown> element;
    if (params_) params_->get_Element(index, element.put());
    quor::ComPtr<IGPParameter> p;
    if (element) element->QueryInterface(uuidof<IGPParameter>(), p.put_void());
    return p;
  }
  bool Validate(IGPEnvironmentManager* env) { return runner_.Validate(params_.get(), env); }
  bool Execute(IGPEnvironmentManager* env, ITrackCancel* tracker = nullptr) {
    return runner_.Execute(params_.get(), env, tracker);
  }
  std::string Out() const { return Slurp(out_); }
  std::string Errors() const { return Slurp(err_); }

 private:
  FILE* out_;
  FILE* err_;
  quor::host::ToolRunner runner_;
  quor::ComPtr<IArray> params_;
};

}  // namespace gpzu::test
