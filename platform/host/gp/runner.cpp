#include "platform/host/gp/runner.h"

#include "platform/host/data/drivers.h"
#include "platform/com/path_text.h"
#include "platform/com/text.h"
#include "platform/host/data/dataset_checks.h"
#include "platform/host/data/error.h"
#include "platform/host/data/feature.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/raster_output.h"
#include "platform/host/data/vector_output.h"
#include "platform/host/data/workspace.h"
#include "platform/host/gp/nearest_names.h"
#include "platform/host/gp/object.h"
#include "platform/host/gp/run_environment.h"
#include "platform/host/gp/services.h"
#include "platform/toolwright/renderer.h"
#include "platform/win/debug.h"
#include "platform/win/sysinfo.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gdal.h>
#include <iterator>
#include <optional>
#include <set>
#include <unistd.h>

namespace quor::host {

namespace {

std::string U8(const std::wstring& w) { return ToUtf8Lossy(w); }

std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

struct ParamInfo {
  ComPtr<IGPParameter> param;
  std::wstring name, label;
  int32_t direction = 0, kind = 0;
};

std::vector<ParamInfo> ReadParams(IArray* params) {
  std::vector<ParamInfo> out;
  int32_t n = 0;
  if (params) params->get_Count(&n);
  for (int32_t i = 0; i < n; ++i) {
    ComPtr<IUnknown> e;
    params->get_Element(i, e.put());
    ParamInfo p;
    p.param = As<IGPParameter>(e.get());
    if (p.param) {
      BString name, label;
      p.param->get_Name(name.put());
      p.param->get_DisplayName(label.put());
      p.name = std::wstring(name.view());
      p.label = std::wstring(label.view());
      p.param->get_Direction(&p.direction);
      p.param->get_ParameterType(&p.kind);
    }
    out.push_back(p);
  }
  return out;
}

std::wstring Join(const std::vector<std::wstring>& words) {
  std::wstring t;
  for (auto& w : words) t += (t.empty() ? L"" : L", ") + w;
  return t;
}

std::wstring LowerCase(const std::wstring& text) {
  String t(text.c_str());
  t.MakeLower();
  return t.str();
}

// "(did you mean: a or b)" when some are near the name, else every choice.
std::wstring ChoicesHint(const std::wstring& given, const std::vector<std::wstring>& names) {
  auto near = NearestNames(given, names);
  return near.empty() ? L"(choices: " + Join(names) + L")" : L"(did you mean: " + ListOfNames(near) + L")";
}

// A relative name is taken in the workspace; absolute names (GDAL's /vsi
// paths among them) and addresses of services are left as they are.
bool TakenInWorkspace(const std::wstring& path) {
  return !path.empty() && path.find(L"://") == std::wstring::npos && quor::PathOfWide(path).is_relative();
}

void TakeInWorkspace(IUnknown* value, const std::filesystem::path& workspace) {
  auto de = As<IDataElement>(value);
  if (!de) return;
  BString path;
  de->get_CatalogPath(path.put());
  std::wstring name(path.view());
  if (!TakenInWorkspace(name)) return;
  // Absolute, so that no later step takes it in the workspace once more.
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(workspace / quor::PathOfWide(name), ec);
  if (ec) return;
  de->put_CatalogPath(BString(quor::WideOfPath(full.lexically_normal()).c_str()));
}

// The scratch workspace's folder, for the run's temporaries; empty when
// the setting is not given.
std::string ScratchFolder(IGPEnvironmentManager* env) {
  ComPtr<IGPEnvironment> setting;
  ComPtr<IGPValue> value;
  if (!env || env->FindEnvironment(BString(L"scratchWorkspace"), setting.put()) != S_OK || !setting ||
      FAILED(setting->get_Value(value.put())) || !value)
    return {};
  String folder = ValueText(value.get());
  folder.Trim();
  auto utf8 = folder.ToUtf8();
  return utf8 ? *utf8 : std::string();
}

// The tracker of the run in progress, for Ctrl-C.
std::atomic<ITrackCancel*> g_running{nullptr};

std::atomic<int> g_signals{0};

extern "C" void OnInterrupt(int signal) {
  // Cancel only stores an atomic flag. A second signal ends the process the
  // default way, for a tool that never asks whether to go on.
  if (g_signals.fetch_add(1) > 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    raise(signal);
    return;
  }
  if (ITrackCancel* t = g_running.load()) t->Cancel();
}

// Interrupt, terminate and hang-up cancel the run, so it stops between steps
// and removes its temporaries instead of dying with them on disk.
constexpr int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP};

class InterruptScope {
 public:
  explicit InterruptScope(ITrackCancel* tracker) {
    g_signals.store(0);
    g_running.store(tracker);
    SetRunCancelTracker(tracker);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kCancelSignals); ++i) sigaction(kCancelSignals[i], &sa, &old_[i]);
  }
  ~InterruptScope() {
    for (size_t i = 0; i < std::size(kCancelSignals); ++i) sigaction(kCancelSignals[i], &old_[i], nullptr);
    SetRunCancelTracker(nullptr);
    g_running.store(nullptr);
  }

 private:
  struct sigaction old_[std::size(kCancelSignals)] {};
};

// A file a parameter names: its path and the kind of data element.
struct NamedFile {
  std::wstring parameter;
  std::string path;
  std::wstring kind;  // "RasterDataset", "FeatureClass", "Table", "File", "" (any dataset), or kInText
};

// The host's code of a failure that carries no reason but its HRESULT.
constexpr int32_t kUnexplainedFailure = 999999;

// A name found in a text value (an expression, a table of weights).
constexpr const wchar_t* kInText = L"text";

// A word of a text that looks like a file name: a folder part or an extension.
// An operator ("/", "//") is no name, whatever its slashes.
bool LooksLikeFile(const std::string& word) {
  if (std::all_of(word.begin(), word.end(), [](char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }))
    return false;
  const size_t dot = word.rfind('.');
  return word.find('/') != std::string::npos ||
         (dot != std::string::npos && dot > 0 && dot + 1 < word.size() &&
          std::all_of(word.begin() + static_cast<std::ptrdiff_t>(dot) + 1, word.end(),
                      [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }));
}

void AddElement(const std::wstring& parameter, IUnknown* value, std::vector<NamedFile>* out) {
  auto de = As<IDataElement>(value);
  if (!de) return;
  BString path, type;
  de->get_CatalogPath(path.put());
  de->get_Type(type.put());
  auto utf8 = WideToUtf8(path.view());
  if (utf8 && !utf8->empty()) out->push_back({parameter, *utf8, std::wstring(type.view())});
}

// Names in quotes inside a text value, and bare words that look like file
// names: what it reads, as far as the host can tell without parsing it.
void AddNamesInText(const std::wstring& parameter, const std::wstring& text, std::vector<NamedFile>* out) {
  auto add = [&](const std::wstring& name, bool quoted) {
    auto utf8 = WideToUtf8(name);
    if (utf8 && !utf8->empty() && (quoted || LooksLikeFile(*utf8))) out->push_back({parameter, *utf8, kInText});
  };
  std::wstring word;
  for (size_t i = 0; i <= text.size(); ++i) {
    const wchar_t c = i < text.size() ? text[i] : L' ';
    if (c == L'"' || c == L'\'') {
      size_t end = text.find(c, i + 1);
      if (end == std::wstring::npos) break;
      add(text.substr(i + 1, end - i - 1), true);
      word.clear();
      i = end;
    } else if (c == L' ' || c == L'\t' || c == L';' || c == L',' || c == L'(' || c == L')' || c == L'=') {
      if (!word.empty()) add(word, false);
      word.clear();
    } else {
      word += c;
    }
  }
}

// Rasters named by the analysis settings: inputs of the run too.
constexpr const wchar_t* kSettingKind = L"setting";

// The rasters the settings name (snapRaster, mask, a cellSize given as a
// raster); *why says what makes a cellSize number unusable: it must be a
// positive finite number whose cell area is finite too (1e308 is not).
std::vector<std::pair<std::wstring, std::string>> SettingFiles(IGPEnvironmentManager* env, std::string* why) {
  std::vector<std::pair<std::wstring, std::string>> files;
  for (const wchar_t* name : {L"cellSize", L"snapRaster", L"mask"}) {
    ComPtr<IGPEnvironment> e;
    ComPtr<IGPValue> v;
    if (!env || env->FindEnvironment(BString(name), e.put()) != S_OK || !e || FAILED(e->get_Value(v.put())) || !v)
      continue;
    String text = ValueText(v.get());
    text.Trim();
    if (text.IsEmpty()) continue;
    std::string utf8 = U8(text.str());
    if (std::wstring_view(name) == L"cellSize") {
      if (text.CompareNoCase(L"MAXOF") == 0 || text.CompareNoCase(L"MINOF") == 0) continue;
      char* end = nullptr;
      errno = 0;
      const double size = std::strtod(utf8.c_str(), &end);
      if (end != utf8.c_str() && *end == '\0') {
        if (!(size > 0.0) || !std::isfinite(size) || !std::isfinite(size * size) || errno == ERANGE)
          *why = "The cellSize setting " + utf8 +
                 " cannot be used: a cell size is a positive number whose cell area is finite.";
        continue;
      }
    }
    files.emplace_back(name, utf8);
  }
  return files;
}

// The files each parameter names, inputs and outputs apart; derived
// parameters and folders (workspaces) are not files a run reads or writes.
void NamedFiles(IArray* params, std::vector<NamedFile>* inputs, std::vector<NamedFile>* outputs) {
  for (const auto& p : ReadParams(params)) {
    if (!p.param || p.kind == 2) continue;
    ComPtr<IGPValue> value;
    p.param->get_Value(value.put());
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (!value || FAILED(value->IsEmpty(&empty)) || empty) continue;
    auto* into = p.direction == 1 ? outputs : inputs;
    const size_t before = into->size();
    if (auto multi = As<IGPMultiValue>(value.get())) {
      int32_t n = 0;
      multi->get_Count(&n);
      for (int32_t i = 0; i < n; ++i) {
        ComPtr<IGPValue> member;
        if (SUCCEEDED(multi->get_Value(i, member.put())) && member) AddElement(p.name, member.get(), into);
      }
    } else {
      AddElement(p.name, value.get(), into);
    }
    if (into->size() == before && p.direction != 1) AddNamesInText(p.name, ValueText(value.get()).str(), into);
    into->erase(std::remove_if(into->begin() + static_cast<std::ptrdiff_t>(before), into->end(),
                               [](const NamedFile& f) { return f.kind == L"Workspace" || f.kind == L"Folder"; }),
                into->end());
  }
}

// The keywords of a coded-value domain with the text of the value each
// stands for.
std::vector<std::pair<std::wstring, String>> CodedValues(IGPDomain* domain) {
  std::vector<std::pair<std::wstring, String>> out;
  auto coded = As<IGPCodedValueDomain>(domain);
  int32_t n = 0;
  if (!coded || FAILED(coded->get_CodeCount(&n))) return out;
  for (int32_t i = 0; i < n; ++i) {
    BString name;
    ComPtr<IGPValue> code;
    coded->get_Name(i, name.put());
    coded->get_Value(i, code.put());
    out.emplace_back(std::wstring(name.view()), ValueText(code.get()));
  }
  return out;
}

// The keywords of a coded-value domain; a keyword that stands for another
// value (a Boolean's TRUE or FALSE) says which: "NO_SHADOWS (true)".
std::vector<std::wstring> KeywordsWithStates(IGPDomain* domain) {
  std::vector<std::wstring> out;
  for (auto [word, state] : CodedValues(domain)) {
    if (!state.IsEmpty() && state.CompareNoCase(word.c_str()) != 0) {
      state.MakeLower();
      word += L" (" + state.str() + L")";
    }
    out.push_back(word);
  }
  return out;
}

// A default as the user gives it: the keyword of a Boolean's state rather
// than "true".
std::wstring DefaultText(IGPValue* value, IGPDomain* domain) {
  String def = ValueText(value);
  if (def.IsEmpty()) return def.str();
  for (const auto& [word, state] : CodedValues(domain))
    if (state.CompareNoCase(def.c_str()) == 0) return word;
  return def.str();
}

// Whether any band of the raster holds a cell that is neither NoData nor
// NaN; true when it cannot be read (nothing to warn of then). Stops at the
// first valid block.
bool HoldsValidCell(const std::string& path) {
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return true;
  bool found = false, readable = true;
  const int cols = GDALGetRasterXSize(ds), rows = GDALGetRasterYSize(ds);
  std::vector<double> values(static_cast<size_t>(cols));
  std::vector<GByte> mask(static_cast<size_t>(cols));
  for (int b = 1; b <= GDALGetRasterCount(ds) && !found && readable; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(ds, b);
    GDALRasterBandH maskBand = GDALGetMaskBand(band);
    for (int r = 0; r < rows && !found && readable; ++r) {
      readable = GDALRasterIO(band, GF_Read, 0, r, cols, 1, values.data(), cols, 1, GDT_Float64, 0, 0) == CE_None &&
                 GDALRasterIO(maskBand, GF_Read, 0, r, cols, 1, mask.data(), cols, 1, GDT_Byte, 0, 0) == CE_None;
      for (int c = 0; readable && c < cols && !found; ++c) found = mask[c] != 0 && !std::isnan(values[c]);
    }
  }
  GDALClose(ds);
  return found || !readable;
}

const wchar_t* KindText(int32_t kind) {
  switch (kind) {
    case 0: return L"required";
    case 1: return L"optional";
    default: return L"derived";
  }
}

}  // namespace

ToolRunner::ToolRunner(IGPFunction* tool, FILE* out, FILE* err)
    : tool_(tool), out_(out), err_(err), terminal_(err && isatty(fileno(err))) {}

ComPtr<IArray> ToolRunner::Parameters() {
  ComPtr<IArray> params;
  if (!tool_ || FAILED(tool_->get_ParameterInfo(params.put()))) return nullptr;
  return params;
}

int ToolRunner::Describe() {
  auto params = Parameters();
  if (!params) {
    std::fprintf(err_, "gpzu describe: the tool gave no parameter definitions\n");
    return kToolFailed;
  }
  BString name, display;
  tool_->get_Name(name.put());
  tool_->get_DisplayName(display.put());
  std::fprintf(out_, "%s (%s)\n", U8(Text(name)).c_str(), U8(Text(display)).c_str());
  int i = 0;
  for (auto& p : ReadParams(params.get())) {
    if (!p.param) continue;
    ComPtr<IGPDataType> type;
    ComPtr<IGPValue> value;
    ComPtr<IGPDomain> domain;
    p.param->get_DataType(type.put());
    p.param->get_Value(value.put());
    p.param->get_Domain(domain.put());
    BString typeName;
    if (type) type->get_DisplayName(typeName.put());
    std::wstring def = DefaultText(value.get(), domain.get());
    auto keywords = KeywordsWithStates(domain.get());
    std::wstring dom = keywords.empty() ? DomainText(domain.get()).str() : Join(keywords);
    std::fprintf(out_, "  %d  %s  \"%s\"  %s  %s  %s", i++, U8(p.name).c_str(), U8(p.label).c_str(),
                 p.direction == 1 ? "output" : "input", U8(Text(typeName)).c_str(), U8(KindText(p.kind)).c_str());
    if (!def.empty()) std::fprintf(out_, "  default: %s", U8(def).c_str());
    if (!dom.empty()) std::fprintf(out_, "  %s: %s", keywords.empty() ? "domain" : "keywords", U8(dom).c_str());
    std::fprintf(out_, "\n");
  }
  // The shape of a run of this tool: required parameters as they must be
  // given, optional ones in brackets; derived ones are the tool's to set.
  std::string usage = "usage: gpzu run " + U8(Text(name));
  for (auto& p : ReadParams(params.get())) {
    if (!p.param || p.kind == 2) continue;
    usage += p.kind == 0 ? " " + U8(p.name) + "=..." : " [" + U8(p.name) + "=...]";
  }
  std::fprintf(out_, "%s [--env name=value ...] [--overwrite] [-q]\n", usage.c_str());
  return kOk;
}

bool ToolRunner::SetValue(IArray* params, const std::wstring& name, const std::wstring& text, std::wstring* error) {
  auto list = ReadParams(params);
  ParamInfo* found = nullptr;
  for (auto& p : list)
    if (p.param && String(p.name.c_str()).CompareNoCase(name.c_str()) == 0) found = &p;
  if (!found) {
    std::vector<std::wstring> names;
    for (auto& p : list) names.push_back(p.name);
    if (error) *error = L"unknown parameter '" + name + L"' " + ChoicesHint(name, names);
    return false;
  }
  ComPtr<IGPDataType> type;
  ComPtr<IGPDomain> domain;
  found->param->get_DataType(type.put());
  found->param->get_Domain(domain.put());
  ComPtr<IGPValue> value;
  auto coded = As<IGPCodedValueDomain>(domain.get());
  int32_t codes = 0;
  if (coded) coded->get_CodeCount(&codes);
  String t(text.c_str());
  t.Trim();
  if (coded && codes > 0 && !t.IsEmpty()) {
    ComPtr<IGPValue> code;
    if (coded->FindName(BString(t), code.put()) != S_OK) {
      // A code given as itself ("true" for a boolean) is taken too.
      bool isCode = false;
      for (int32_t i = 0; i < codes && !isCode; ++i) {
        ComPtr<IGPValue> c;
        coded->get_Value(i, c.put());
        if (ValueText(c.get()).CompareNoCase(t.c_str()) == 0) code = c, isCode = true;
      }
      if (!isCode) {
        if (error)
          *error = L"parameter '" + found->name + L"': unknown keyword '" + text + L"' (choices: " +
                   Join(CodedValueNames(domain.get())) + L")";
        return false;
      }
    }
    value = MakeValue(type.get(), ValueText(code.get()).c_str());
  } else {
    data::ClearError();
    value = MakeValue(type.get(), t.c_str());
    if (!value && !t.IsEmpty()) NoteForm(found->name, t.str(), type.get());
  }
  if (!value) {
    // Kept as text: the tool's validation refuses it with the parameter's name.
    value = MakeStringValue(t.c_str());
  }
  auto edit = As<IGPParameterEdit>(found->param.get());
  if (!edit) {
    if (error) *error = L"parameter '" + found->name + L"' cannot be set";
    return false;
  }
  edit->put_Value(value.get());
  found->param->put_Altered(VARIANT_TRUE);
  return true;
}

void ToolRunner::NoteForm(const std::wstring& parameter, const std::wstring& text, IGPDataType* type) {
  // A plain number is none of the structured kinds (and some of them take
  // any text for a later check), so the type answers with its own form.
  auto probe = MakeDoubleValue(0.0);
  ComPtr<IGPMessage> mismatch;
  if (!type || !probe || type->ValidateValue(probe.get(), mismatch.put()) == S_OK || !mismatch) return;
  BString form;
  mismatch->get_Description(form.put());
  // Only a type that knows its own form has more to say than validation.
  if (form.IsEmpty() || form.view() == kNotOfTheDataType) return;
  const std::string& why = data::LastErrorMessage();
  forms_[LowerCase(parameter)] =
      L"'" + text + L"' is not read as given: " + (why.empty() ? L"" : FromUtf8Lossy(why) + L" ") + form.c_str();
}

bool ToolRunner::SetValueOnce(IArray* params, const std::wstring& name, const std::wstring& text,
                              std::set<std::wstring>* given, std::wstring* error) {
  if (!SetValue(params, name, text, error)) return false;
  if (!given->insert(LowerCase(name)).second) {
    if (error) *error = L"parameter '" + name + L"' is given twice: give each parameter once";
    return false;
  }
  return true;
}

bool ToolRunner::SetSetting(IGPEnvironmentManager* env, const std::wstring& name, const std::wstring& text,
                            std::set<std::wstring>* given, std::wstring* error) {
  ComPtr<IGPEnvironment> setting;
  if (env->FindEnvironment(BString(name.c_str()), setting.put()) != S_OK || !setting) {
    if (error) *error = L"unknown environment setting '" + name + L"' " + ChoicesHint(name, EnvironmentNames(env));
    return false;
  }
  BString canonical;
  setting->get_Name(canonical.put());
  if (!given->insert(LowerCase(std::wstring(canonical.view()))).second) {
    if (error) *error = L"environment setting '" + std::wstring(canonical.view()) + L"' is given twice: give each setting once";
    return false;
  }
  std::wstring why = WhySettingTextIsNoValue(env, name, text);
  if (!why.empty()) {
    if (error) *error = why;
    return false;
  }
  return SetEnvironmentText(env, name.c_str(), text.c_str(), error);
}

void ToolRunner::TakeNamesInWorkspace(IArray* params, IGPEnvironmentManager* env) {
  ComPtr<IGPEnvironment> setting;
  ComPtr<IGPValue> value;
  if (!env || env->FindEnvironment(BString(L"workspace"), setting.put()) != S_OK || !setting ||
      FAILED(setting->get_Value(value.put())) || !value)
    return;
  String folder = ValueText(value.get());
  folder.Trim();
  if (folder.IsEmpty()) return;
  const std::filesystem::path workspace = quor::PathOfWide(folder.str());
  // The rasters the settings name are inputs of the run too.
  for (const wchar_t* name : {L"cellSize", L"snapRaster", L"mask"}) {
    ComPtr<IGPEnvironment> e;
    ComPtr<IGPValue> v;
    if (env->FindEnvironment(BString(name), e.put()) == S_OK && e && SUCCEEDED(e->get_Value(v.put())) && v)
      TakeInWorkspace(v.get(), workspace);
  }
  for (const auto& p : ReadParams(params)) {
    ComPtr<IGPValue> v;
    // Derived values are the tool's to set.
    if (!p.param || p.kind == 2 || FAILED(p.param->get_Value(v.put())) || !v) continue;
    if (auto multi = As<IGPMultiValue>(v.get())) {
      int32_t n = 0;
      multi->get_Count(&n);
      for (int32_t i = 0; i < n; ++i) {
        ComPtr<IGPValue> member;
        if (SUCCEEDED(multi->get_Value(i, member.put())) && member) TakeInWorkspace(member.get(), workspace);
      }
    } else {
      TakeInWorkspace(v.get(), workspace);
    }
  }
}

void ToolRunner::PrintMessage(const MessageEvent& m, const std::wstring& parameter) {
  if (m.type == quorGPMessageTypeInformative && (m.text.empty() || quiet_)) return;
  std::string prefix = parameter.empty() ? "" : "parameter " + U8(parameter) + ": ";
  std::string code = m.code ? " " + std::to_string(m.code) : "";
  if (barShown_ && terminal_) {
    std::fprintf(err_, "\n");
    barShown_ = false;
  }
  switch (m.type) {
    case quorGPMessageTypeError:
      std::fprintf(err_, "ERROR%s: %s%s\n", code.c_str(), prefix.c_str(), U8(m.text).c_str());
      break;
    case quorGPMessageTypeWarning:
      std::fprintf(err_, "WARNING%s: %s%s\n", code.c_str(), prefix.c_str(), U8(m.text).c_str());
      break;
    default:
      // Standard output is for what a script reads; what the run says goes
      // beside the progress.
      std::fprintf(err_, "%s%s\n", prefix.c_str(), U8(m.text).c_str());
      break;
  }
  std::fflush(out_);
  std::fflush(err_);
}

bool ToolRunner::Validate(IArray* params, IGPEnvironmentManager* env) {
  ComPtr<IGPMessages> messages;
  HRESULT hr = tool_->Validate(params, VARIANT_TRUE, env, messages.put());
  auto list = ReadParams(params);
  auto events = ReadMessages(messages.get());
  // One message per parameter when the counts agree.
  bool perParameter = events.size() == list.size();
  bool errors = false;
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& m = events[i];
    if (m.type != quorGPMessageTypeError && m.type != quorGPMessageTypeWarning) continue;
    errors = errors || m.type == quorGPMessageTypeError;
    PrintMessage(m, perParameter ? list[i].name : L"");
  }
  if (FAILED(hr) || (hr == S_FALSE && !errors)) {
    std::fprintf(err_, "ERROR: validation failed (0x%08X)\n", static_cast<uint32_t>(hr));
    return false;
  }
  return !errors;
}

void ToolRunner::OnProgress(const ProgressEvent& e) {
  if (quiet_) return;
  switch (e.kind) {
    case ProgressEvent::kMessage:
      progressMessage_ = e.message;
      return;
    case ProgressEvent::kHide:
      if (barShown_ && terminal_) std::fprintf(err_, "\n");
      barShown_ = false;
      lastPercent_ = -1;
      return;
    case ProgressEvent::kShow:
    case ProgressEvent::kRange:
      lastPercent_ = -1;
      return;
    case ProgressEvent::kPosition: break;
  }
  if (e.max <= e.min) return;
  long long span = static_cast<long long>(e.max) - e.min;
  long long done = std::clamp<long long>(static_cast<long long>(e.position) - e.min, 0, span);
  int percent = static_cast<int>(done * 100 / span);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  if (terminal_) {
    const int width = 30;
    int filled = percent * width / 100;
    std::fprintf(err_, "\r[%s%s] %3d%% %s", std::string(filled, '#').c_str(), std::string(width - filled, ' ').c_str(),
                 percent, U8(progressMessage_).c_str());
    barShown_ = true;
  } else {
    std::fprintf(err_, "progress: %d%%\n", percent);
  }
  std::fflush(err_);
}

void ToolRunner::Refuse(const std::wstring& parameter, const std::string& why) {
  auto text = Utf8ToWide(why);
  PrintMessage({quorGPMessageTypeError, 0, text ? *text : L"a file name is not valid UTF-8"}, parameter);
}

void ToolRunner::WarnOfMemoryLimit() {
  static std::atomic<bool> warned{false};
  const char* limit = std::getenv("GPZU_MEMORY_LIMIT_MB");
  if (!limit || MemoryLimitBytes(limit) || warned.exchange(true)) return;
  std::fprintf(err_, "WARNING: GPZU_MEMORY_LIMIT_MB='%s' is no positive whole number of MiB; no limit is applied\n",
               limit);
}

bool ToolRunner::CheckDatasets(IArray* params, IGPEnvironmentManager* env) {
  std::vector<NamedFile> inputs, outputs;
  NamedFiles(params, &inputs, &outputs);
  VARIANT_BOOL overwrite = VARIANT_FALSE;
  if (env) env->get_OverwriteOutput(&overwrite);
  bool ok = true;
  std::string why;
  for (const auto& [setting, path] : SettingFiles(env, &why)) {
    // A mask may be a feature class as well as a raster.
    const bool mask = setting == L"mask";
    std::string unusable = data::WhyInputUnreadable(path, mask ? L"" : L"RasterDataset");
    if (unusable.empty() && !data::InputExists(path)) unusable = "it does not exist";
    if (!unusable.empty()) {
      Refuse(L"", "The " + U8(setting) + " setting " + path +
                      (mask ? " does not open as a raster or feature class. " : " does not open as a raster. ") +
                      unusable);
      ok = false;
    }
    inputs.push_back({setting, path, kSettingKind});
  }
  if (!why.empty()) Refuse(L"", why), ok = false;
  // What no tool could read, whatever the format, is refused now; what GDAL
  // cannot open is left to the tool and explained if the run fails.
  for (const auto& in : inputs) {
    if (in.kind == kSettingKind) continue;
    std::string unusable = data::WhyInputUnreadable(in.path, in.kind == kInText ? L"" : in.kind, false);
    if (!unusable.empty()) Refuse(in.parameter, unusable), ok = false;
  }
  // Each input's files as GDAL lists them: an output written over any of
  // them (a Shapefile's .dbf, a raster's overviews) destroys the input.
  std::vector<std::vector<std::string>> inputFiles;
  for (const auto& in : inputs) inputFiles.push_back(data::InputDatasetFiles(in.path));
  for (const auto& out : outputs) {
    // Tables and feature classes go through the one writer: the file its
    // name says ("t" is t.dbf, "p.gpkg" the layer p of it), in a format it can write.
    const bool vector = out.kind == L"Table" || out.kind == L"FeatureClass";
    data::VectorTarget target;
    const std::string file =
        vector && SUCCEEDED(data::ResolveVectorOutput(out.path, out.kind == L"Table", &target)) ? target.file : out.path;
    auto same = std::find_if(inputs.begin(), inputs.end(), [&](const NamedFile& in) {
      return data::SameFile(in.path, out.path) || (!target.package && data::SameFile(in.path, file));
    });
    std::string refused;
    if (same != inputs.end())
      refused = "The output '" + out.path + "' is also an input (" + U8(same->parameter) +
                "): an output never replaces what the run reads.";
    for (size_t i = 0; refused.empty() && !target.package && i < inputs.size(); ++i)
      if (const std::string shared = data::FileWrittenOver(inputFiles[i], file); !shared.empty())
        refused = "The output '" + out.path + "' " +
                  (data::SameFile(shared, file) ? "is" : "would also write '" + shared + "', which is") +
                  " a file of the input '" + inputs[i].path + "' (" + U8(inputs[i].parameter) +
                  "): an output never replaces what the run reads.";
    if (refused.empty())
      refused = vector ? data::WhyVectorOutputRefused(out.path, out.kind == L"Table", overwrite != VARIANT_FALSE)
                       : data::WhyOutputRefused(out.path, overwrite != VARIANT_FALSE);
    if (refused.empty()) refused = data::WhyOutputFolderRefused(file);
    if (refused.empty() && out.kind == L"RasterDataset") refused = data::WhyRasterOutputRefused(out.path);
    if (!refused.empty()) Refuse(out.parameter, refused), ok = false;
  }
  return ok;
}

bool ToolRunner::ExplainInputs(IArray* params) {
  bool said = false;
  std::vector<NamedFile> inputs, outputs;
  NamedFiles(params, &inputs, &outputs);
  for (const auto& in : inputs) {
    const bool inText = in.kind == kInText;
    std::string why = data::WhyInputUnreadable(in.path, inText ? L"" : in.kind);
    if (why.empty() && in.kind != L"RasterDataset" && in.kind != L"File") why = data::WhyLayerUnchosen(in.path);
    // A name that names nothing is worth saying only after a failure (a word
    // of a text only when it looks like a file name).
    const bool hugeNumber = String(FromUtf8Lossy(in.path).c_str()).IsOverflowingDouble();
    if (why.empty() && !hugeNumber && (!inText || LooksLikeFile(in.path)) && !data::InputExists(in.path))
      why = "The input '" + in.path + "' does not exist.";
    if (!why.empty()) Refuse(in.parameter, why), said = true;
  }
  return said;
}

bool ToolRunner::Execute(IArray* params, IGPEnvironmentManager* env, ITrackCancel* tracker) {
  ComPtr<ITrackCancel> own;
  if (!tracker) {
    own = MakeCancelTracker([this](const ProgressEvent& e) { OnProgress(e); });
    tracker = own.get();
  }
  bool errors = false, outOfMemory = false;
  // "The tool failed (0x...)" says nothing a user can act on: held back
  // until it is known whether an input or the run's last data error says more.
  std::optional<MessageEvent> unexplained;
  auto sink = MakeMessages([&](const MessageEvent& m) {
    errors = errors || m.type == quorGPMessageTypeError;
    outOfMemory = outOfMemory || (m.type == quorGPMessageTypeError && (m.code == 426 || m.code == 10005));
    if (m.type == quorGPMessageTypeError && m.code == kUnexplainedFailure && !unexplained)
      unexplained = m;
    else
      PrintMessage(m, L"");
  });
  data::ClearRunError();
  WarnOfMemoryLimit();
  // The files the run names, read once: new tables at the outputs' names are
  // staged, and the outputs are looked at when the run has succeeded.
  std::vector<NamedFile> inputs, named;
  NamedFiles(params, &inputs, &named);
  HRESULT hr;
  {
    InterruptScope interrupts(tracker);
    VARIANT_BOOL overwrite = VARIANT_FALSE;
    if (env) env->get_OverwriteOutput(&overwrite);
    SetRunOverwrite(overwrite != VARIANT_FALSE ? 1 : 0);
    data::SetRunScratchFolder(ScratchFolder(env));
    data::SetRasterOutputRun(true);
    data::RasterOutputSettings outputs = RasterOutputSettingsOf(env);
    outputs.cancelled = [tracker] {
      VARIANT_BOOL go = VARIANT_TRUE;
      return SUCCEEDED(tracker->Continue(&go)) && go == VARIANT_FALSE;
    };
    data::SetRunRasterOutputSettings(outputs);
    std::vector<std::string> paths;
    for (const NamedFile& o : named) paths.push_back(o.path);
    data::SetRunOutputNames(paths);
    data::BeginRunReplacements();
    OutputDebugMark("run: execute");
    hr = tool_->Execute(params, tracker, env, sink.get());
    OutputDebugMark("run: executed");
    data::SetRunOutputNames({});
    data::SetRunScratchFolder("");
    SetRunOverwrite(-1);
  }
  if (barShown_ && terminal_) std::fprintf(err_, "\n");
  barShown_ = false;
  // Outputs replaced through the data model are linked into place only now,
  // once the tool has succeeded; otherwise the old ones stay.
  // Rasters the tool made through the data model are whole only now: their
  // pyramids are built before they are linked into place.
  if (SUCCEEDED(hr) && !errors && FAILED(data::FinishRunRasters())) {
    std::fprintf(err_, "ERROR: %s\n", data::LastErrorMessage().c_str());
    errors = true;
  }
  OutputDebugMark("run: rasters finished");
  data::ForgetRunRasters();
  data::SetRasterOutputRun(false);
  if (SUCCEEDED(hr) && !errors) {
    const HRESULT committed = data::CommitRunOutputs();
    if (FAILED(committed)) {
      std::fprintf(err_, "ERROR: %s\n", data::LastErrorMessage().c_str());
      errors = true;
    }
  } else {
    data::DiscardRunOutputs();
  }
  // Only now is it known whether the run succeeded: the outputs it put in
  // place stay, or the ones they replaced come back.
  data::EndRunReplacements(SUCCEEDED(hr) && !errors);
  OutputDebugMark("run: outputs committed");
  if (FAILED(hr) && !errors) std::fprintf(err_, "ERROR: the tool failed (0x%08X)\n", static_cast<uint32_t>(hr));
  if (outOfMemory || hr == E_OUTOFMEMORY) {
    const char* limit = std::getenv("GPZU_MEMORY_LIMIT_MB");
    if (limit && MemoryLimitBytes(limit))
      std::fprintf(err_, "ERROR: the run was limited to %s MiB of memory by GPZU_MEMORY_LIMIT_MB\n", limit);
  }
  if (SUCCEEDED(hr) && !errors) {
    // A raster with no valid cell is a run that computed nothing: said, not
    // passed off as a result.
    for (const auto& o : named)
      if (o.kind == L"RasterDataset" && !HoldsValidCell(o.path))
        PrintMessage({quorGPMessageTypeWarning, 0,
                      L"The output " + FromUtf8Lossy(o.path) +
                          L" holds no valid cell: every cell is NoData. Check the parameters against the input."},
                     o.parameter);
  }
  OutputDebugMark("run: outputs looked at");
  if (SUCCEEDED(hr) && !errors && !quiet_) {
    // The symbology the tool chose for each output, one line each.
    for (const auto& p : ReadParams(params)) {
      ComPtr<IUnknown> renderer;
      if (p.direction != 1 || tool_->GetRenderer(p.param.get(), renderer.put()) != S_OK) continue;
      std::wstring text = DescribeSymbology(renderer.get());
      if (!text.empty()) std::fprintf(err_, "symbology of %s: %s\n", U8(p.name).c_str(), U8(text).c_str());
    }
  }
  OutputDebugMark("run: symbology");
  if (SUCCEEDED(hr) && !errors) return true;
  // Whatever the tool said, the user learns which input could not be read.
  if (!ExplainInputs(params) && unexplained) {
    const std::string last = data::LastRunErrorMessage();
    if (!last.empty()) unexplained->text += L" The run's last data error: " + FromUtf8Lossy(last);
    PrintMessage(*unexplained, L"");
  }
  return false;
}

int ToolRunner::Run(const std::vector<std::string>& args) {
  auto params = Parameters();
  if (!params) {
    std::fprintf(err_, "gpzu run: the tool gave no parameter definitions\n");
    return kToolFailed;
  }
  auto env = MakeEnvironmentManager();
  // Names given so far, lower case: a second value would silently win.
  std::set<std::wstring> givenParameters, givenSettings;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string word = args[i];
    bool isEnv = false;
    if (word == "--overwrite") {
      env->put_OverwriteOutput(VARIANT_TRUE);
      continue;
    }
    if (word == "-q") {
      quiet_ = true;
      continue;
    }
    if (word == "--env") {
      if (i + 1 >= args.size()) {
        std::fprintf(err_, "gpzu run: --env needs name=value\n");
        return kUsage;
      }
      word = args[++i];
      isEnv = true;
    } else if (word.rfind("--env=", 0) == 0) {
      word = word.substr(6);
      isEnv = true;
    }
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(err_, "gpzu run: '%s' is not name=value\n", word.c_str());
      return kUsage;
    }
    auto name = Utf8ToWide(word.substr(0, eq));
    auto value = Utf8ToWide(word.substr(eq + 1));
    if (!name || !value) {
      std::fprintf(err_, "gpzu run: '%s' is not valid UTF-8\n", word.c_str());
      return kUsage;
    }
    std::wstring error;
    bool ok = isEnv ? SetSetting(env.get(), *name, *value, &givenSettings, &error)
                    : SetValueOnce(params.get(), *name, *value, &givenParameters, &error);
    if (!ok) {
      std::fprintf(err_, "gpzu run: %s\n", U8(error).c_str());
      return kUsage;
    }
  }
  TakeNamesInWorkspace(params.get(), env.get());
  OutputDebugMark("run: parameters set");
  if (!CheckDatasets(params.get(), env.get())) return kToolFailed;
  OutputDebugMark("run: datasets checked");
  if (!Validate(params.get(), env.get())) {
    // Whatever validation made of a text it could not read, the user learns
    // the form the parameter takes.
    for (const auto& p : ReadParams(params.get()))
      if (auto form = forms_.find(LowerCase(p.name)); form != forms_.end())
        std::fprintf(err_, "parameter %s: %s\n", U8(p.name).c_str(), U8(form->second).c_str());
    ExplainInputs(params.get());
    return kToolFailed;
  }
  return Execute(params.get(), env.get()) ? kOk : kToolFailed;
}

}  // namespace quor::host
