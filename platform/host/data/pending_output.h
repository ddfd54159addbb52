#pragma once
// An output written under a temporary name beside its final one and linked
// into place when whole: a run that fails or is killed never leaves a file
// at the output's name, and the temporary of a killed run is cleared by the
// next run that writes beside it.
#include "platform/com/types.h"

#include <functional>
#include <string>
#include <vector>

namespace quor::data {

class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Reserves an empty temporary beside path. An existing output is refused
  // unless replace is true or this process linked it into place, and is
  // never replaced when it is not a regular file; a refusal says why
  // (LastErrorMessage). For writers that refuse
  // an existing file (they create it themselves), nameOnly leaves the
  // temporary's name free.
  HRESULT Reserve(const std::string& path, bool replace, bool nameOnly = false);
  // Takes over a file a writer made itself under a hidden name beside path
  // (side files beside it), to be linked into place by Commit under the
  // rules Reserve sets.
  HRESULT Adopt(const std::string& temp, const std::string& path, bool replace);
  // Where the output is written until Commit.
  const std::string& Path() const { return temp_; }
  const std::string& FinalPath() const { return final_; }
  // Creating a raster truncates the reserved empty file, which ext4 answers
  // by flushing all the file's data when it is next closed, on the thread
  // that closes it; one close now spends that while it is empty.
  void Created() const;
  // Renames the temporary (then its side files) to the final name. Without
  // replacing, an output that another run made meanwhile is left as it is
  // and this run fails.
  HRESULT Commit();

 private:
  HRESULT CheckReplaceable(bool replace);
  HRESULT RenameParts();
  HRESULT KeepOldVersion(std::string* backup);

  std::string final_, temp_, dir_;
  bool replaces_ = false;
  bool committed_ = false;
};

// Renames from to to only while to does not exist, in one step: a run that
// finds its output made meanwhile by another has lost the race and must
// not replace it. False with errno (EEXIST) otherwise.
bool RenameNoReplace(const std::string& from, const std::string& to);

// For writers that pick their own temporary and adopt it later: failures
// met while it is written name the output finalPath instead (RunOutputPath),
// until a PendingOutput that adopted it is gone.
void NoteTemporaryOf(const std::string& finalPath, const std::string& temp);

// Held while a run puts its outputs into a folder: runs of any process that
// check a name and then rename to it do both under it, one run at a time.
class FolderCommitLock {
 public:
  explicit FolderCommitLock(const std::string& folder);
  ~FolderCommitLock();
  FolderCommitLock(const FolderCommitLock&) = delete;
  FolderCommitLock& operator=(const FolderCommitLock&) = delete;

 private:
  int fd_ = -1;
};

// Whether the file at path is one this process linked into place (through
// a PendingOutput; within a run, in this run) and nothing has replaced
// since: a run that fails removes only such outputs, never one another run
// made meanwhile.
bool LinkedByThisProcess(const std::string& path);
// Removes the output at path with its companion files when this process
// linked it into place: what a failed run made goes, what another run made
// at that name meanwhile stays.
void RemoveOwnOutput(const std::string& path);

// Runs write, which makes the output at pending's temporary through GDAL,
// under a WriteWatch, GDAL printing nothing meanwhile: a failure GDAL only
// said (a short write, statistics beside the file that could not be saved)
// fails the output even when write answers success, naming it as the user
// named it and, for a full disk, the folder that holds it. A failure of
// write's own that GDAL did not say is returned as it is.
HRESULT WriteWatched(const PendingOutput& pending, const std::function<HRESULT()>& write);
// The same for an output the user named shown, however it is staged.
HRESULT WriteWatched(const std::string& shown, const std::function<HRESULT()>& write);

// Writes text as the whole file at path through a PendingOutput: a
// temporary beside it, linked into place once written and synced
// (replace: an existing file may be replaced). Fails saying why, "what"
// naming the file ("signature file"); a full disk names its folder.
HRESULT WriteTextOutput(const std::string& path, const std::string& text, bool replace, const std::string& what);

// Every file an output at path is written as: the file, its side files
// (statistics, overviews, masks, attribute table) and, for a Shapefile,
// its other parts.
std::vector<std::string> OutputFiles(const std::string& path);

// Outputs whose writers have no commit point of their own (made through the
// data model, which a tool may keep writing until it returns): the host's
// run links each into place only when the tool succeeds.
//
// Reserves a temporary beside path for an output that replaces an existing
// one; *temp is where to write it. beforeCommit closes what still holds it.
// Without replace, the output is new: it is linked into place only while
// its name is still free, so of two runs making it only one succeeds.
HRESULT DeferToRunEnd(const std::string& path, std::string* temp, std::function<void()> beforeCommit = {},
                      bool replace = true);
// Registers a commit of another shape (a layer of a package); discard runs
// when the run does not succeed.
void DeferToRunEnd(const std::string& finalPath, const std::string& temp, std::function<HRESULT()> commit,
                   std::function<void()> discard);
// The outputs the run's parameters name, set by the host for the run's
// length: a new table made at one of these names is staged like a
// replacement, not created at its name.
void SetRunOutputNames(const std::vector<std::string>& paths);
bool IsRunOutputName(const std::string& path);
// Whether the file at path is one of those outputs or holds one (a layer
// "path/name" of a package).
bool IsRunOutputFile(const std::string& path);
// The temporary a deferred output of the run is written at until its
// commit, found by the output's final path; empty when there is none.
std::string RunOutputTemp(const std::string& finalPath);
// The final path of a temporary the run will commit, or of one an output
// is being written at (a layer "temporary/name" of a package as
// "final/name"); otherwise path itself.
std::string RunOutputPath(const std::string& path);
// At the run's end: links every deferred output into place (the first
// failure stops and says which), or removes them all.
HRESULT CommitRunOutputs();
void DiscardRunOutputs();

// From BeginRunReplacements to EndRunReplacements, each output a commit
// replaces keeps its old files under a hidden name beside it, and each
// output put in place is remembered: a run that fails, at any of its
// outputs, puts the old ones back and removes the new ones, so it leaves
// every output as it was; a run that succeeds drops the old ones. An
// output another run replaced meanwhile is left as that run made it.
void BeginRunReplacements();
void EndRunReplacements(bool succeeded);

}  // namespace quor::data
