// gpzu settings / gpzu setting: the values the module reads from the
// registry under HKEY_CURRENT_USER\Software\QUOR, shown and changed
// through the registry's own calls, so that nobody edits its file by hand.
#include "apps/gpzu/commands.h"

#include "platform/com/text.h"
#include "platform/host/gp/nearest_names.h"
#include "platform/win/registry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace gpzu {

namespace {

// Write stores kNumber as REG_DWORD and kText as REG_SZ. Read goes by the type it finds in the
// registry instead.
enum class Kind { kNumber, kText };

// Every value the module reads, with the range it takes, its default and
// the environment variable that wins over it when one does.
struct Setting {
  const char* name;    // as the user gives it; "CouchDB/URL" is the value URL of the key CouchDB
  Kind kind;
  // Both ends are allowed values. Write checks them; Read shows a stored number even when it lies
  // outside.
  long long min, max;  // numbers only
  // Only printed, never parsed, so it may be words such as "five per thread".
  const char* fallback;
  const char* env;     // null: none
  bool secret;         // never printed
  const char* what;
};

// Read takes the four stored bytes back as a signed number, so a larger limit would let 2147483648
// be stored and shown as -2147483648.
constexpr long long kMaxInt = INT32_MAX;

// The order here is the order of the listing. Find returns the first match, so names must differ
// by more than case, and a key is parted from its value with '/', since SameName turns a backslash
// into a slash only in what the user typed.
const Setting kSettings[] = {
    {"UseGPUEmulator", Kind::kNumber, 0, 1, "0", nullptr, false,
     "1: the viewshed's GPU road runs on the CPU emulator of the device"},
    {"GPUEmulatorMemoryMB", Kind::kNumber, 0, kMaxInt, "0 (half the available memory, 4 GiB at most)", nullptr, false,
     "device memory of the emulator, in MiB"},
    {"UseCPUForZU", Kind::kNumber, 0, 1, "0", nullptr, false, "1: the viewshed stays on the CPU even with a device"},
    {"CPUCores", Kind::kNumber, 1, kMaxInt, "the run's thread count", nullptr, false,
     "CPU cores the viewshed counts on when it chooses between the CPU and the device"},
    {"CPUTasks", Kind::kNumber, 1, kMaxInt, "five per thread", nullptr, false,
     "tasks the viewshed's CPU passes split their sight lines into"},
    {"CellLoadingFactor", Kind::kNumber, 1, kMaxInt, "25", nullptr, false,
     "the loading factor of the viewshed's grid index, in tenths (25: 2.5)"},
    {"TestJobs", Kind::kNumber, 0, kMaxInt, "one per 25,000,000 cells plus one", nullptr, false,
     "number of jobs of distributed zonal statistics (fewer than two: one machine)"},
    {"DistributedJobs", Kind::kText, 0, 0, "off", "GPZU_DISTRIBUTED_JOBS", false,
     "local or slurm: lets ZonalStatistics split a large value raster into jobs"},
    {"JobWorkers", Kind::kText, 0, 0, "the processors", "GPZU_JOB_WORKERS", false, "workers the jobs may use"},
    {"JobScratch", Kind::kText, 0, 0, "$TMPDIR", "GPZU_JOB_SCRATCH", false,
     "folder of the jobs' scratch folders, the same path for every worker"},
    {"WorkerProgram", Kind::kText, 0, 0, "this gpzu", "GPZU_WORKER_PROGRAM", false, "program a job runs"},
    {"SrunProgram", Kind::kText, 0, 0, "srun on the PATH", "GPZU_SRUN", false, "program that starts a Slurm job"},
    {"ServerLog", Kind::kText, 0, 0, "none", "GPZU_SERVER_LOG", false, "file the jobs' progress lines go to"},
    {"ServerLogLevel", Kind::kText, 0, 0, "every level", "GPZU_SERVER_LOG_LEVEL", false,
     "highest level of the lines logged"},
    {"CouchDB/URL", Kind::kText, 0, 0, "http://127.0.0.1:5984", "GPZU_COUCHDB_URL", false,
     "document database of the jobs' partial results"},
    {"CouchDB/User", Kind::kText, 0, 0, "none", "GPZU_COUCHDB_USER", false, "user name for the document database"},
    {"CouchDB/Password", Kind::kText, 0, 0, "none", "GPZU_COUCHDB_PASSWORD", true,
     "password for the document database (never shown)"},
    {"RandomTreesParamsPath", Kind::kText, 0, 0, "none", nullptr, false,
     "parameter file whose name and value pairs replace the random trees' training settings"},
};

// Relative to HKEY_CURRENT_USER. The heading printed by CmdSettings spells the same path out, so
// the two must change together.
const wchar_t kRoot[] = L"Software\\QUOR";

// The key and the value name of a setting.
std::pair<std::wstring, std::wstring> Place(const Setting& s) {
  // "CouchDB/URL" has its slash at index 7 and gives the key Software\QUOR\CouchDB with the value
  // URL; "TestJobs" has none and gives the key Software\QUOR with the value TestJobs.
  std::wstring name = quor::FromUtf8Lossy(s.name);
  const size_t slash = name.find(L'/');
  if (slash == std::wstring::npos) return {kRoot, name};
  return {std::wstring(kRoot) + L"\\" + name.substr(0, slash), name.substr(slash + 1)};
}

bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '\\' ? '/' : a[i], y = b[i];
    // tolower is undefined for negative values other than EOF, which a plain char holding a UTF-8
    // byte can be; hence the casts.
    if (std::tolower(static_cast<unsigned char>(x)) != std::tolower(static_cast<unsigned char>(y))) return false;
  }
  return true;
}

// The pointer leads into the static table, so it stays valid and nobody frees it; null means no
// such setting.
const Setting* Find(const std::string& name) {
  for (const auto& s : kSettings)
    if (SameName(name, s.name)) return &s;
  return nullptr;
}

// Prefers the registry's own description; the status number and the file's path stand in when that
// is empty.
std::string RegistryFault(LSTATUS e) {
  std::string why = quor::RegistryLastError();
  return why.empty() ? "registry error " + std::to_string(e) + " in '" + quor::RegistryPath() + "'" : why;
}

// The stored value as text; nothing when it is not set. A fault of the
// registry file is said in *error.
std::optional<std::string> Read(const Setting& s, std::string* error) {
  auto [key, value] = Place(s);
  quor::RegKey k;
  LSTATUS e = RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, k.put());
  // A missing key and, below, a missing value both mean "not set" and leave *error empty. Callers
  // must look at *error to tell this from a fault, since both return nothing.
  if (e == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (e != ERROR_SUCCESS) {
    *error = RegistryFault(e);
    return std::nullopt;
  }
  DWORD type = 0, bytes = 0;
  // The first query passes no buffer and only learns the size; the second fills a buffer of that
  // size.
  e = RegQueryValueExW(k.get(), value.c_str(), nullptr, &type, nullptr, &bytes);
  if (e == ERROR_FILE_NOT_FOUND) return std::nullopt;
  std::vector<BYTE> data(bytes);
  if (e == ERROR_SUCCESS) e = RegQueryValueExW(k.get(), value.c_str(), nullptr, &type, data.data(), &bytes);
  if (e != ERROR_SUCCESS) {
    *error = RegistryFault(e);
    return std::nullopt;
  }
  // The size is checked as well as the type, so that the copy reads exactly the four bytes that
  // are there.
  if (type == REG_DWORD && bytes == sizeof(DWORD)) {
    int32_t v;
    std::memcpy(&v, data.data(), sizeof v);
    return std::to_string(v);
  }
  if (type == REG_SZ && bytes % sizeof(wchar_t) == 0) {
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), bytes);
    // Cuts at the first null character: "off" as stored by Write comes back as four characters,
    // the last one the terminator, and is shortened to three. A value stored without a terminator
    // works too, as wstring keeps its own after the end.
    text.resize(std::wcslen(text.c_str()));
    return quor::ToUtf8Lossy(text);
  }
  // Returned as a value and not as an error, so that one such entry does not end the whole
  // listing.
  return "(a value of registry type " + std::to_string(type) + ", which the module does not read)";
}

std::string Shown(const Setting& s, const std::string& value) { return s.secret ? "(set)" : value; }

// Returns the usage exit code, so that CmdSetting can pass it straight on.
int Unknown(const std::string& name) {
  std::vector<std::wstring> names;
  for (const auto& s : kSettings) names.push_back(quor::FromUtf8Lossy(s.name));
  auto near = quor::host::NearestNames(quor::FromUtf8Lossy(name), names);
  std::fprintf(stderr, "gpzu setting: unknown setting '%s' (%s); 'gpzu settings' lists them\n", name.c_str(),
               near.empty() ? "no setting has a name near it"
                            : ("did you mean: " + quor::ToUtf8Lossy(quor::host::ListOfNames(near))).c_str());
  return kExitUsage;
}

// The text is checked and converted before the registry is opened for writing, so a refused value
// leaves the stored one as it was.
int Write(const Setting& s, const std::string& text) {
  auto [key, value] = Place(s);
  std::vector<BYTE> data;
  DWORD type = REG_SZ;
  if (s.kind == Kind::kNumber) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Each test catches something different: empty text would otherwise pass as 0, *end finds
    // trailing characters as in "25x", and ERANGE marks a number too large for long long. The
    // range comes last; for CPUCores it refuses 0.
    if (text.empty() || *end != '\0' || errno == ERANGE || v < s.min || v > s.max) {
      // The example in the message is 1 for a switch of 0 or 1, and the lowest allowed value for
      // the rest.
      std::fprintf(stderr, "gpzu setting: %s takes a whole number from %lld to %lld, such as %lld; not '%s'\n", s.name,
                   s.min, s.max, s.max == 1 ? 1 : s.min, text.c_str());
      return kExitUsage;
    }
    // The table's ranges lie between 0 and INT32_MAX, so the cast loses nothing.
    const DWORD d = static_cast<DWORD>(v);
    data.resize(sizeof d);
    std::memcpy(data.data(), &d, sizeof d);
    type = REG_DWORD;
  } else {
    auto wide = quor::Utf8ToWide(text);
    if (!wide) {
      std::fprintf(stderr, "gpzu setting: the value of %s is not valid UTF-8\n", s.name);
      return kExitUsage;
    }
    // The terminator is stored with the text, so "off" takes four wide characters.
    data.resize((wide->size() + 1) * sizeof(wchar_t));
    std::memcpy(data.data(), wide->c_str(), data.size());
  }
  quor::RegKey k;
  // Opens the key or creates it when it is missing, so the first setting under CouchDB needs no
  // preparation.
  LSTATUS e = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                              k.put(), nullptr);
  if (e == ERROR_SUCCESS)
    e = RegSetValueExW(k.get(), value.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  if (e != ERROR_SUCCESS) {
    std::fprintf(stderr, "gpzu setting: %s was not set: %s\n", s.name, RegistryFault(e).c_str());
    return kExitToolFailed;
  }
  return kExitOk;
}

int Clear(const Setting& s) {
  auto [key, value] = Place(s);
  quor::RegKey k;
  LSTATUS e = RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, k.put());
  if (e == ERROR_SUCCESS) e = RegDeleteValueW(k.get(), value.c_str());
  // Clearing a setting that is not set counts as success, whether the value or its whole key is
  // missing. Only the value is deleted; the key stays.
  if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "gpzu setting: %s was not cleared: %s\n", s.name, RegistryFault(e).c_str());
    return kExitToolFailed;
  }
  return kExitOk;
}

}  // namespace

int CmdSettings(const Args& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "gpzu settings: takes no arguments (gpzu setting NAME [VALUE] sets one)\n");
    return kExitUsage;
  }
  size_t width = 4;
  for (const auto& s : kSettings) width = std::max(width, std::strlen(s.name));
  std::printf("Settings under HKEY_CURRENT_USER\\Software\\QUOR, in %s\n", quor::RegistryPath().c_str());
  for (const auto& s : kSettings) {
    std::string error;
    auto value = Read(s, &error);
    // The first fault of the registry ends the listing, after the rows already printed.
    if (!error.empty()) {
      std::fprintf(stderr, "gpzu settings: %s\n", error.c_str());
      return kExitToolFailed;
    }
    std::string state = value ? "= " + Shown(s, *value) : std::string("not set (default: ") + s.fallback + ")";
    // The note appears whenever the variable exists, even if it is empty or the registry holds no
    // value. Only its name is printed, so a password in the environment does not show up.
    if (s.env && std::getenv(s.env)) state += std::string("; ") + s.env + " in the environment wins";
    // The second line pads an empty string to the name's width, which puts the description under
    // the state.
    std::printf("%-*s  %s\n%-*s  %s\n", int(width), s.name, state.c_str(), int(width), "", s.what);
  }
  return kExitOk;
}

int CmdSetting(const Args& args) {
  if (args.empty() || args.size() > 2) {
    std::fprintf(stderr, "usage: gpzu setting NAME            shows its value\n"
                         "       gpzu setting NAME VALUE      sets it\n"
                         "       gpzu setting NAME --unset    clears it (the default applies again)\n");
    return kExitUsage;
  }
  const Setting* s = Find(args[0]);
  if (!s) return Unknown(args[0]);
  // The word --unset is taken as the command to clear, so it cannot be stored as the text of a
  // setting.
  if (args.size() == 2) return args[1] == "--unset" ? Clear(*s) : Write(*s, args[1]);
  std::string error;
  auto value = Read(*s, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "gpzu setting: %s\n", error.c_str());
    return kExitToolFailed;
  }
  // Not being set is no failure: the exit code is kExitOk. The message goes to stderr, as does the
  // one for a secret, so that stdout carries nothing but an actual value for a script to read.
  if (!value) {
    std::fprintf(stderr, "%s is not set (default: %s)\n", s->name, s->fallback);
    return kExitOk;
  }
  if (s->secret)
    std::fprintf(stderr, "%s is set (its value is never shown)\n", s->name);
  else
    std::printf("%s\n", value->c_str());
  return kExitOk;
}

}  // namespace gpzu
