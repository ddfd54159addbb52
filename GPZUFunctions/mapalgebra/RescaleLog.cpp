/*
 * Turns a rescale run into the numbers and text of its log, then puts text and table on disk as a
 * matching pair. The formatting functions keep no state, while the fallback path is process-wide
 * state behind one mutex. The file writer reports success only when both files were written and
 * closed, so a caller can tell a complete pair from a failed one.
 */
#include "GPZUFunctions/mapalgebra/RescaleLog.h"

#include "GPZUFunctions/framework/WideToMultiByte.h"
#include "GPZUFunctions/mapalgebra/FuzzyStatements.h"
#include "platform/win/user_folders.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace GPZUFunc {

namespace {

// How many numbered alternatives are tried beside a taken log name.
constexpr int kLogNameTries = 100;

// Guards the fallback path together with its set flag. The two accessors below do not lock by
// themselves, so their callers must hold this mutex.
std::mutex& FallbackLock() {
  static std::mutex m;
  return m;
}

String& FallbackSetting() {
  static String path;
  return path;
}

bool& FallbackSet() {
  static bool set = false;
  return set;
}

// The base path without its extension (the part after the last dot of the
// file name).
std::string StripExtension(const std::string& base) {
  const size_t slash = base.find_last_of('/');
  // With a folder in the path, the dot counts only inside the file name and not as its first
  // character: "/a.b/log" and "/a/.log" stay whole, while "/a/log.txt" becomes "/a/log".
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) return base.substr(0, dot);
  return base;
}

// Opens a new file; never one that exists (nor a link in its place).
int CreateNew(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// A write may take only part of the bytes, so the loop resumes where it stopped. A call
// interrupted by a signal is repeated; any other error ends it with false.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool RescaleLogWanted(const char* value) {
  if (!value || !*value) return false;
  String v = String::FromUtf8(value);
  return !(v.CompareNoCase(L"NO") == 0 || v.CompareNoCase(L"N") == 0);
}

// Worked numbers: 0 to 1 gives R = 2, lowered to 1, so N = 1000 and the step is 0.001; 0 to 5000
// gives R = 5001, N = 2000 + 500 = 2500 and a step of 2.0004. From R = 20000 on N grows with the
// logarithm: R = 20000 gives 4102.
int32_t RescaleSampleCount(double min, double max, double* step) {
  const double raw = std::ceil(max - min + 1.0);
  // NaN and ranges beyond 32 bits saturate rather than overflow the cast.
  int32_t r = raw < 2147483647.0 ? (raw > -2147483648.0 ? static_cast<int32_t>(raw) : INT32_MIN) : INT32_MAX;
  // The last test keeps the decrement from overflowing an R that has saturated at INT32_MIN.
  if (max <= 10.0 && min <= 1.0 && r > INT32_MIN) --r;
  int32_t n;
  if (r < 1000)
    n = 1000;
  else if (r <= 2000)
    n = r;
  else if (r < 20000)
    n = 2000 + static_cast<int32_t>(0.1 * r);
  else
    n = 4000 + static_cast<int32_t>(std::ceil(std::log(static_cast<double>(r) - 3999.0) / std::log(1.1)));
  if (step) *step = static_cast<double>(r) / static_cast<double>(n);
  return n;
}

// Scans left to right without overlap and does not search the replacement again. A match inside a
// longer word counts too. An empty word would match everywhere without advancing, so the text is
// then appended unchanged.
void ReplaceNoCase(String& result, const String& text, const String& word, const String& replacement) {
  const std::wstring& t = text.str();
  const std::wstring& w = word.str();
  if (w.empty()) {
    result += text;
    return;
  }
  auto same = [](wchar_t a, wchar_t b) { return std::towupper(a) == std::towupper(b); };
  size_t i = 0;
  while (i < t.size()) {
    if (i + w.size() <= t.size()) {
      bool hit = true;
      for (size_t k = 0; k < w.size() && hit; ++k) hit = same(t[i + k], w[k]);
      if (hit) {
        result += replacement;
        i += w.size();
        continue;
      }
    }
    result += t[i++];
  }
}

String FormatRescaleSampleStatement(const String& name, double step, double min) {
  String s;
  s.Format(L"%s = %s * %s + %s", name, L"$$COLMAP", StatementFloat(step), StatementFloat(min));
  return s;
}

std::string FormatRescaleTableLine(float sample, float unscaled, float scaled) {
  double f = unscaled, g = scaled;
  if (scaled == -FLT_MAX) f = g = -1.0;
  char line[128];
  std::snprintf(line, sizeof line, "%15.8g, %15.8g, %15.8g\n", static_cast<double>(sample), f, g);
  return line;
}

String FormatRescaleLogText(const String& header, const String& unscaled, const String& scaling,
                            const String& expression, const String& input) {
  String f, e;
  ReplaceNoCase(f, unscaled, input, L"X");
  ReplaceNoCase(e, expression, input, L"X");
  String text;
  // The scaling text must bring its own closing newline, because the next heading follows it
  // directly.
  text.Format(L"%s\nF(X): Expression of trasnformation function (without scaling):\n  %s\n%sExpression being sent to "
              L"execute:\n  %s\n",
              header, f, scaling, e);
  return text;
}

String RescaleLogFallbackPath() {
  std::lock_guard<std::mutex> lock(FallbackLock());
  // The flag decides, not the path: once a path has been set, even an empty one, the home folder
  // is no longer consulted.
  if (FallbackSet()) return FallbackSetting();
  const String home = String::FromUtf8(quor::HomeFolder());
  if (home.Length() == 0) return String();
  return home + L"/RescaleByFunction.txt";
}

void SetRescaleLogFallbackPath(const String& path) {
  std::lock_guard<std::mutex> lock(FallbackLock());
  FallbackSetting() = path;
  FallbackSet() = true;
}

String RescaleLogFolder() { return String::FromUtf8(quor::LocalAppDataFolder()); }

HRESULT WriteRescaleLogFiles(const String& basePath, const String& logText, const std::vector<std::string>& table,
                             String* written) {
  auto base8 = basePath.ToUtf8();
  if (!base8 || base8->empty()) return E_FAIL;
  WideToMultiByte narrow(logText.c_str());
  const char* text = narrow.c_str();
  if (!text) return E_FAIL;
  const std::string stem = StripExtension(*base8);

  for (int attempt = 0; attempt < kLogNameTries; ++attempt) {
    const std::string name = attempt ? stem + "_" + std::to_string(attempt) : stem;
    const std::string txt = name + ".txt";
    const std::string csv = name + ".csv";
    // Both names must be free before anything is written.
    struct stat st{};
    // lstat also sees a dangling link as taken. Looking at the table's name first avoids creating
    // a log that would have to be removed again; CreateNew still catches a name taken in between.
    if (lstat(csv.c_str(), &st) == 0) continue;
    const int log = CreateNew(txt);
    if (log < 0) {
      if (errno == EEXIST) continue;
      return E_FAIL;
    }
    const int tab = CreateNew(csv);
    if (tab < 0) {
      // close and unlink may overwrite errno, so the reason is kept before the log is removed.
      const int err = errno;
      close(log);
      unlink(txt.c_str());
      if (err == EEXIST) continue;
      return E_FAIL;
    }
    bool ok = WriteAll(log, text);
    // close stands first in the condition so that the descriptor is released even after a failed
    // write.
    ok = close(log) == 0 && ok;
    if (!ok) {
      close(tab);
      unlink(csv.c_str());
      return E_FAIL;
    }
    std::string rows;
    for (const std::string& line : table) rows += line;
    ok = WriteAll(tab, rows);
    ok = close(tab) == 0 && ok;
    // The log is complete here, so its path is reported even when the table failed.
    if (written) *written = String::FromUtf8(txt);
    return ok ? S_OK : E_FAIL;
  }
  return E_FAIL;
}

}  // namespace GPZUFunc
