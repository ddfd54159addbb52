#include "platform/host/data/pending_output.h"

#include "platform/host/data/error.h"
#include "platform/host/data/workspace.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quor::data {

namespace {

constexpr const char* kSideFiles[] = {".aux.xml", ".ovr", ".msk", ".vat.dbf"};

// The other files of a dataset whose main file has that extension: they
// share its stem.
std::vector<std::string> PartExtensions(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".shp") return {".shx", ".dbf", ".prj", ".cpg", ".qix", ".sbn", ".sbx"};
  if (ext == ".dbf") return {".cpg"};
  if (ext == ".asc") return {".prj"};
  if (ext == ".tab") return {".dat", ".map", ".id", ".ind"};
  if (ext == ".mif") return {".mid"};
  return {};
}

std::string WithExtension(const std::string& path, const std::string& ext) {
  return std::filesystem::path(path).replace_extension(ext).string();
}

// The files this process linked into place, by identity: a name may be
// taken over by another run's file later. Within a run each is held open
// (O_PATH) until the run ends, so that once another run removes it, its
// inode number cannot come back as a new file that would pass for ours.
std::mutex g_linkedMu;
bool g_pinLinked = false;
std::map<std::pair<dev_t, ino_t>, int> g_linked;  // -1: not held open

void RememberLinked(const std::string& path) {
  std::lock_guard lock(g_linkedMu);
  const int fd = g_pinLinked ? ::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW) : -1;
  struct stat st {};
  const bool known = fd >= 0 ? ::fstat(fd, &st) == 0 : ::stat(path.c_str(), &st) == 0;
  // Pinning starts and ends with the run's record, so a file already
  // recorded is already held as the run holds it.
  if ((!known || !g_linked.emplace(std::make_pair(st.st_dev, st.st_ino), fd).second) && fd >= 0) ::close(fd);
}

// A run's start and end forget what earlier runs linked.
void ForgetLinked(bool pin) {
  std::lock_guard lock(g_linkedMu);
  for (const auto& [key, fd] : g_linked)
    if (fd >= 0) ::close(fd);
  g_linked.clear();
  g_pinLinked = pin;
}

std::string NormalPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

// An output the open run put in place: backup holds the files it replaced
// (empty when the name was new).
struct RunReplacement {
  std::string finalPath, backup;
};

std::mutex g_replacedMu;
bool g_keepReplaced = false;
std::vector<RunReplacement> g_replaced;

// Whether the run already put an output in place at path: what it replaced
// then is what the run must give back, not its own earlier file.
bool PutInPlaceThisRun(const std::string& path) {
  const std::string normal = NormalPath(path);
  for (const RunReplacement& r : g_replaced)
    if (NormalPath(r.finalPath) == normal) return true;
  return false;
}

void RemoveFiles(const std::vector<std::string>& files) {
  std::error_code ec;
  for (const std::string& file : files) std::filesystem::remove(file, ec);
}

// Puts the files kept at backup back at path's names; a part the old
// output did not have goes.
void RestoreOldVersion(const std::string& backup, const std::string& path) {
  const std::vector<std::string> kept = OutputFiles(backup), parts = OutputFiles(path);
  std::error_code ec;
  for (size_t i = 0; i < kept.size() && i < parts.size(); ++i) {
    if (std::filesystem::exists(kept[i], ec))
      std::filesystem::rename(kept[i], parts[i], ec);
    else
      std::filesystem::remove(parts[i], ec);
  }
}

// The temporaries of the outputs being written, by the name each will
// take: a failure met while one is written names the output as the user
// named it.
std::mutex g_pendingMu;
std::map<std::string, std::string> g_pendingNames;

void NotePending(const std::string& temp, const std::string& final) {
  std::lock_guard lock(g_pendingMu);
  g_pendingNames[temp] = final;
}

void ForgetPending(const std::string& temp) {
  std::lock_guard lock(g_pendingMu);
  g_pendingNames.erase(temp);
}

}  // namespace

bool RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // File systems without the flag: a hard link fails on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

FolderCommitLock::FolderCommitLock(const std::string& folder)
    : fd_(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ >= 0)
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

FolderCommitLock::~FolderCommitLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool LinkedByThisProcess(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::lock_guard lock(g_linkedMu);
  return g_linked.count({st.st_dev, st.st_ino}) > 0;
}

void RemoveOwnOutput(const std::string& path) {
  if (LinkedByThisProcess(path)) DeleteDatasetFiles(path);
}

HRESULT WriteTextOutput(const std::string& path, const std::string& text, bool replace, const std::string& what) {
  if (path.empty()) return Fail(E_INVALIDARG, "No " + what + " is given.");
  PendingOutput pending;
  HRESULT hr = pending.Reserve(path, replace);
  if (FAILED(hr)) return hr;
  const int fd = ::open(pending.Path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  size_t done = 0;
  while (fd >= 0 && done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  bool ok = fd >= 0 && done == text.size() && ::fsync(fd) == 0;
  int error = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) ok = false, error = errno;
  if (!ok)
    return Fail(QUOR_E_WRITE_FAULT, "Cannot write the " + what + " '" + path + "': " +
                                        WriteFailureCause(path, error, std::strerror(error)) + ".");
  return pending.Commit();
}

HRESULT WriteWatched(const PendingOutput& pending, const std::function<HRESULT()>& write) {
  return WriteWatched(pending.FinalPath(), write);
}

HRESULT WriteWatched(const std::string& shown, const std::function<HRESULT()>& write) {
  WriteWatch watch;
  const HRESULT hr = write();
  if (watch.Failed()) return watch.Report("Cannot write the output '" + shown + "'", shown);
  return hr;
}

std::vector<std::string> OutputFiles(const std::string& path) {
  std::vector<std::string> files{path};
  for (const char* side : kSideFiles) files.push_back(path + side);
  for (const std::string& ext : PartExtensions(path)) files.push_back(WithExtension(path, ext));
  return files;
}

PendingOutput::~PendingOutput() {
  if (!temp_.empty()) ForgetPending(temp_);
  if (committed_ || temp_.empty()) return;
  std::error_code ec;
  for (const std::string& file : OutputFiles(temp_)) std::filesystem::remove(file, ec);
}

HRESULT PendingOutput::CheckReplaceable(bool replace) {
  struct stat st {};
  replaces_ = ::lstat(final_.c_str(), &st) == 0;
  if (replaces_ && !S_ISREG(st.st_mode))
    return Fail(E_INVALIDARG, "The output '" + final_ + "' exists and is not a regular file; it is not replaced.");
  // What this process linked into place earlier in the run is its own to
  // write again.
  if (replaces_ && !replace && !LinkedByThisProcess(final_))
    return Fail(QUOR_E_ALREADY_EXISTS,
                "The output '" + final_ + "' already exists: remove it, or turn on overwriteOutput to replace it.");
  return S_OK;
}

HRESULT PendingOutput::Reserve(const std::string& path, bool replace, bool nameOnly) {
  namespace fs = std::filesystem;
  if (!temp_.empty()) return E_UNEXPECTED;
  if (path.empty()) return Fail(E_INVALIDARG, "No output is given.");
  final_ = path;
  fs::path p(path);
  dir_ = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  const std::string ext = p.extension().string();
  // The name carries the process id, so a later run can clear what a
  // killed one left.
  const std::string prefix = "." + p.stem().string() + ".tmp-";
  RemoveOrphanedTemporaries(dir_, prefix, false);
  if (HRESULT hr = CheckReplaceable(replace); FAILED(hr)) return hr;
  // O_EXCL with the usual creation mode, so the output gets the permissions
  // the umask gives (a mkstemp file would stay owner-only).
  std::random_device rd;
  for (int attempt = 0;; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
    const std::string name = (fs::path(dir_) / (OwnedTempPrefix(prefix) + suffix + ext)).string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      if (nameOnly) ::unlink(name.c_str());
      temp_ = name;
      NotePending(temp_, final_);
      return S_OK;
    }
    if (errno != EEXIST || attempt > 100)
      return Fail(E_FAIL, "Cannot create the output '" + final_ + "' in its folder: " + std::strerror(errno));
  }
}

void NoteTemporaryOf(const std::string& finalPath, const std::string& temp) { NotePending(temp, finalPath); }

HRESULT PendingOutput::Adopt(const std::string& temp, const std::string& path, bool replace) {
  if (!temp_.empty()) return E_UNEXPECTED;
  if (temp.empty() || path.empty()) return Fail(E_INVALIDARG, "No output is given.");
  final_ = path;
  const std::filesystem::path p(path);
  dir_ = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  temp_ = temp;
  NotePending(temp_, final_);
  return CheckReplaceable(replace);
}

void PendingOutput::Created() const {
  const int fd = ::open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

HRESULT PendingOutput::KeepOldVersion(std::string* backup) {
  backup->clear();
  std::lock_guard lock(g_replacedMu);
  if (!g_keepReplaced || PutInPlaceThisRun(final_)) return S_OK;
  struct stat st {};
  if (::lstat(final_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return S_OK;  // gone meanwhile: nothing to keep
  namespace fs = std::filesystem;
  const fs::path p(final_);
  const std::string prefix = OwnedTempPrefix("." + p.stem().string() + ".tmp-") + "old-";
  std::random_device rd;
  for (int attempt = 0; backup->empty(); ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
    const std::string name = (fs::path(dir_) / (prefix + suffix + p.extension().string())).string();
    struct stat taken {};
    if (::lstat(name.c_str(), &taken) != 0) *backup = name;
    if (attempt > 100) return Fail(E_FAIL, "Cannot keep the old output '" + final_ + "' until the run ends.");
  }
  // A hard link keeps the old files at no cost in space; where the file
  // system has none, a copy.
  const std::vector<std::string> parts = OutputFiles(final_), kept = OutputFiles(*backup);
  std::error_code ec;
  for (size_t i = 0; i < parts.size() && i < kept.size(); ++i) {
    if (!fs::exists(parts[i], ec)) continue;
    if (::link(parts[i].c_str(), kept[i].c_str()) == 0) continue;
    if (!fs::copy_file(parts[i], kept[i], ec)) {
      const std::string why = ec.message();
      RemoveFiles(kept);
      backup->clear();
      return Fail(E_FAIL, "Cannot keep the old output '" + final_ + "' until the run ends: " + why);
    }
  }
  return S_OK;
}

HRESULT PendingOutput::Commit() {
  if (temp_.empty() || committed_) return E_UNEXPECTED;
  // Runs replacing one output commit one at a time, so the raster and its
  // side files come from the same run.
  const FolderCommitLock lock(dir_);
  std::string backup;
  if (replaces_) {
    if (HRESULT hr = KeepOldVersion(&backup); FAILED(hr)) return hr;
    if (::rename(temp_.c_str(), final_.c_str()) != 0) {
      const int error = errno;
      if (!backup.empty()) RemoveFiles(OutputFiles(backup));
      return Fail(E_FAIL, "Cannot rename the output to '" + final_ + "': " + std::strerror(error));
    }
  } else if (!RenameNoReplace(temp_, final_)) {
    if (errno == EEXIST)
      return Fail(E_FAIL, "The output '" + final_ +
                              "' was made by another run while this one ran; it is left as that run wrote it.");
    return Fail(E_FAIL, "Cannot rename the output to '" + final_ + "': " + std::strerror(errno));
  }
  committed_ = true;
  RememberLinked(final_);
  {
    std::lock_guard keep(g_replacedMu);
    if (g_keepReplaced && !PutInPlaceThisRun(final_)) g_replaced.push_back({final_, backup});
  }
  return RenameParts();
}

HRESULT PendingOutput::RenameParts() {
  // The temporary keeps the output's extension, so both lists pair up; the
  // first of each is the main file, already in place.
  const std::vector<std::string> made = OutputFiles(temp_), parts = OutputFiles(final_);
  std::error_code ec;
  for (size_t i = 1; i < made.size() && i < parts.size(); ++i) {
    const std::string &from = made[i], &to = parts[i];
    if (std::filesystem::exists(from, ec)) {
      std::filesystem::rename(from, to, ec);
      if (ec) return Fail(E_FAIL, "Cannot rename the output to '" + to + "': " + ec.message());
    } else {
      std::filesystem::remove(to, ec);  // a stale part would describe the old output
    }
  }
  return S_OK;
}

namespace {

struct RunOutput {
  std::string finalPath, temp;
  std::function<HRESULT()> commit;
  std::function<void()> discard;
};

std::mutex g_runMu;
std::vector<RunOutput> g_runOutputs;
std::set<std::string> g_runOutputNames;

}  // namespace

HRESULT DeferToRunEnd(const std::string& path, std::string* temp, std::function<void()> beforeCommit, bool replace) {
  if (!temp) return E_POINTER;
  auto pending = std::make_shared<PendingOutput>();
  // The writer creates the file itself, so only the name is reserved.
  HRESULT hr = pending->Reserve(path, replace, true);
  if (FAILED(hr)) return hr;
  *temp = pending->Path();
  DeferToRunEnd(
      path, *temp,
      [pending, beforeCommit] {
        if (beforeCommit) beforeCommit();
        return pending->Commit();
      },
      [pending]() mutable { pending.reset(); });
  return S_OK;
}

void DeferToRunEnd(const std::string& finalPath, const std::string& temp, std::function<HRESULT()> commit,
                   std::function<void()> discard) {
  std::lock_guard lock(g_runMu);
  g_runOutputs.push_back({finalPath, temp, std::move(commit), std::move(discard)});
}

void SetRunOutputNames(const std::vector<std::string>& paths) {
  std::lock_guard lock(g_runMu);
  g_runOutputNames.clear();
  for (const std::string& p : paths) g_runOutputNames.insert(NormalPath(p));
}

bool IsRunOutputName(const std::string& path) {
  std::lock_guard lock(g_runMu);
  return !g_runOutputNames.empty() && g_runOutputNames.count(NormalPath(path)) > 0;
}

bool IsRunOutputFile(const std::string& path) {
  const std::string normal = NormalPath(path);
  std::lock_guard lock(g_runMu);
  for (const std::string& name : g_runOutputNames)
    if (name == normal || (name.size() > normal.size() && name.compare(0, normal.size(), normal) == 0 &&
                           name[normal.size()] == '/'))
      return true;
  return false;
}

std::string RunOutputTemp(const std::string& finalPath) {
  const std::string normal = NormalPath(finalPath);
  std::lock_guard lock(g_runMu);
  for (const auto& o : g_runOutputs)
    if (NormalPath(o.finalPath) == normal) return o.temp;
  return {};
}

std::string RunOutputPath(const std::string& path) {
  {
    std::lock_guard lock(g_runMu);
    for (const auto& o : g_runOutputs) {
      if (o.temp == path) return o.finalPath;
      if (path.size() > o.temp.size() && path.compare(0, o.temp.size(), o.temp) == 0 && path[o.temp.size()] == '/')
        return o.finalPath + path.substr(o.temp.size());
    }
  }
  std::lock_guard lock(g_pendingMu);
  auto it = g_pendingNames.find(path);
  return it == g_pendingNames.end() ? path : it->second;
}

HRESULT CommitRunOutputs() {
  std::vector<RunOutput> outputs;
  {
    std::lock_guard lock(g_runMu);
    outputs.swap(g_runOutputs);
  }
  HRESULT hr = S_OK;
  for (auto& o : outputs) {
    if (SUCCEEDED(hr)) hr = o.commit();
    // What was not linked into place goes; the old output stays.
    if (o.discard) o.discard();
  }
  return hr;
}

void BeginRunReplacements() {
  ForgetLinked(true);
  std::lock_guard lock(g_replacedMu);
  g_keepReplaced = true;
  g_replaced.clear();
}

void EndRunReplacements(bool succeeded) {
  std::vector<RunReplacement> replaced;
  {
    std::lock_guard lock(g_replacedMu);
    g_keepReplaced = false;
    replaced.swap(g_replaced);
  }
  for (const RunReplacement& r : replaced) {
    if (succeeded) {
      if (!r.backup.empty()) RemoveFiles(OutputFiles(r.backup));
      continue;
    }
    const std::string folder = std::filesystem::path(r.finalPath).parent_path().string();
    const FolderCommitLock lock(folder);
    // What another run put at the name meanwhile is that run's.
    struct stat st {};
    const bool ours = LinkedByThisProcess(r.finalPath);
    const bool gone = ::lstat(r.finalPath.c_str(), &st) != 0 && errno == ENOENT;
    if (ours) DeleteDatasetFiles(r.finalPath);
    if (r.backup.empty()) continue;
    if (ours || gone)
      RestoreOldVersion(r.backup, r.finalPath);
    else
      RemoveFiles(OutputFiles(r.backup));
  }
  ForgetLinked(false);
}

void DiscardRunOutputs() {
  std::vector<RunOutput> outputs;
  {
    std::lock_guard lock(g_runMu);
    outputs.swap(g_runOutputs);
  }
  for (auto& o : outputs)
    if (o.discard) o.discard();
}

}  // namespace quor::data
