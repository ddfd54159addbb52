#pragma once
// The host's way of running a tool from text: fills parameter values from
// `name=value` words, fills an environment manager from `--env name=value`,
// runs the tool's validation and then Execute with a sink that prints
// messages as they come, a progress display (a bar on a terminal, plain
// percentage lines otherwise) and a cancel tracker that Ctrl-C, SIGTERM
// and SIGHUP set. `--overwrite` turns the overwriteOutput setting on; `-q`
// silences progress, informative messages and the outputs' symbology
// (warnings and errors are still printed).
// `gpzu describe` and `gpzu run` are this class.
#include "platform/com/ptr.h"
#include "platform/host/gp/host.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quor::host {

class ToolRunner {
 public:
  // Exit codes: the tool ran; the tool failed (validation or Execute); the
  // command line was wrong (unknown parameter, keyword or setting).
  static constexpr int kOk = 0;
  static constexpr int kToolFailed = 1;
  static constexpr int kUsage = 2;

  // out receives the description; err the run's messages (informative ones,
  // warnings, errors), the outputs' symbology and progress, so that a
  // script reading out gets only what it asked for.
  ToolRunner(IGPFunction* tool, FILE* out = stdout, FILE* err = stderr);

  // Lists the parameters in order: name, label, direction, type, kind,
  // default, keyword list or domain.
  int Describe();
  // args: the words after the tool name.
  int Run(const std::vector<std::string>& args);

  // ---- the steps, for callers that drive them one by one
  // The tool's parameter definitions (null when the tool gives none).
  ComPtr<IArray> Parameters();
  // Sets the named parameter from text and marks it altered. Keywords go
  // through the parameter's coded-value domain; a text that is no value of
  // the parameter's type is kept as text, so validation refuses it naming
  // the parameter. False, with a one-line error, for an unknown name or
  // keyword.
  bool SetValue(IArray* params, const std::wstring& name, const std::wstring& text, std::wstring* error);
  // Relative dataset names of the parameters, inputs and outputs alike, and
  // of the rasters the settings name, taken in the workspace setting's
  // folder when it is set.
  void TakeNamesInWorkspace(IArray* params, IGPEnvironmentManager* env);
  // Validation with the update flag set; errors (and warnings) are printed
  // with the parameter's name. False when validation reported an error or
  // failed.
  bool Validate(IArray* params, IGPEnvironmentManager* env);
  // The host's rule for the files a run names, before the tool runs: an
  // output that is not a regular file, names an input, or exists while
  // overwriting is off (the environment's overwriteOutput) is refused; so is
  // a setting that cannot be used (a cellSize that is no positive finite
  // size, a snapRaster, mask or cellSize raster that does not open). Each
  // with a message naming the file. False when one was refused.
  bool CheckDatasets(IArray* params, IGPEnvironmentManager* env);
  // After a failed run: each input that is there but cannot be read, with
  // the reason (GDAL's own words where GDAL refused it). True when one was
  // named.
  bool ExplainInputs(IArray* params);
  // Execute; false when it failed or reported an error. A failure the tool
  // gave no reason for is printed only when no input explains it, with the
  // run's last data error.
  bool Execute(IArray* params, IGPEnvironmentManager* env, ITrackCancel* tracker = nullptr);

  // Whether progress is drawn as a bar (default: err is a terminal).
  void set_terminal(bool terminal) { terminal_ = terminal; }
  // Whether progress and informative messages are left out (`-q`).
  void set_quiet(bool quiet) { quiet_ = quiet; }

 private:
  // SetValue, and the environment's setter, refusing a name given before
  // (given: the names so far, lower case), an unknown setting and a text
  // that is no value of the setting.
  bool SetValueOnce(IArray* params, const std::wstring& name, const std::wstring& text, std::set<std::wstring>* given,
                    std::wstring* error);
  bool SetSetting(IGPEnvironmentManager* env, const std::wstring& name, const std::wstring& text,
                  std::set<std::wstring>* given, std::wstring* error);
  // Keeps, for a text that no value of the parameter's type reads, the form
  // the type takes, to be said if validation then refuses the run.
  void NoteForm(const std::wstring& parameter, const std::wstring& text, IGPDataType* type);
  void PrintMessage(const MessageEvent& m, const std::wstring& parameter);
  void Refuse(const std::wstring& parameter, const std::string& why);
  // Once per process: a GPZU_MEMORY_LIMIT_MB that lowers nothing says so.
  void WarnOfMemoryLimit();
  void OnProgress(const ProgressEvent& e);

  ComPtr<IGPFunction> tool_;
  FILE* out_;
  FILE* err_;
  bool terminal_;
  bool quiet_ = false;
  int lastPercent_ = -1;
  bool barShown_ = false;
  std::wstring progressMessage_;
  std::map<std::wstring, std::wstring> forms_;  // by parameter name, lower case
};

}  // namespace quor::host
