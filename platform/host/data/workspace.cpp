/*
 * Provides workspaces over a folder or over memory, together with the temporary files and
 * whole-dataset file operations used around them. One class serves both kinds of workspace, an
 * empty path standing for memory. Temporaries go to the folder the caller names or else to
 * TempDirectory, which reads the run's scratch folder under a lock. Names begun with
 * OwnedTempPrefix carry the process id, from which OwnerGone later tells whether their maker still
 * runs. Deleting and renaming both start from DatasetFileList, so the files beside a dataset go
 * with it.
 */
#include "platform/host/data/workspace.h"

#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/object.h"
#include "platform/host/data/ogr_store.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/vector_input.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quor::data {

namespace fs = std::filesystem;

namespace {

BSTR Bstr(const std::string& s) { return SysAllocString(FromUtf8Lossy(s).c_str()); }
std::string Utf8(BSTR b) {
  if (!b) return {};
  auto s = WideToUtf8(b);
  return s ? *s : std::string();
}

// A name inside a workspace: no folder parts, so it cannot reach out of it.
HRESULT CheckName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Fail(E_INVALIDARG, "Not a dataset name: '" + name + "'");
  return S_OK;
}

class FolderWorkspace final : public ComObject<IWorkspace, IRasterWorkspace, IRasterWorkspaceCreate, IFeatureWorkspace> {
 public:
  explicit FolderWorkspace(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  HRESULT get_ConnectionProperties(IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_WorkspaceFactory(IWorkspaceFactory** f) override {
    if (!f) return E_POINTER;
    return path_.empty() ? CreateMemoryWorkspaceFactory(nullptr, uuidof<IWorkspaceFactory>(), reinterpret_cast<void**>(f))
                         : CreateFolderWorkspaceFactory(nullptr, uuidof<IWorkspaceFactory>(), reinterpret_cast<void**>(f));
  }
  HRESULT get_Datasets(LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_PathName(BSTR* p) override { return p ? (*p = Bstr(path_), S_OK) : E_POINTER; }
  HRESULT get_Type(LONG* t) override { return t ? (*t = path_.empty() ? quorMemoryWorkspace : quorFileSystemWorkspace, S_OK) : E_POINTER; }
  HRESULT get_IsDirectory(VARIANT_BOOL* d) override { return d ? (*d = path_.empty() ? VARIANT_FALSE : VARIANT_TRUE, S_OK) : E_POINTER; }
  // Memory always exists. A folder is looked up afresh on each call, so one removed after the
  // workspace was opened answers false.
  HRESULT Exists(VARIANT_BOOL* e) override {
    if (!e) return E_POINTER;
    bool isFolder = false;
    *e = (path_.empty() || (PathExists(path_, &isFolder) && isFolder)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_DatasetNames(LONG type, VARIANT* names) override {
    if (!names) return E_POINTER;
    VariantInit(names);
    std::vector<std::string> found;
    // The memory workspace gives an empty array here, not an error, and so does a folder that
    // cannot be read.
    if (!path_.empty()) {
      std::error_code ec;
      GDALAllRegister();
      CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
      CPLErrorReset();
      for (const auto& e : fs::directory_iterator(path_, ec)) {
        if (!e.is_regular_file(ec)) continue;
        std::string ext = e.path().extension().string();
        // Side files are left out by extension, so a Shapefile appears once, under its .shp.
        if (ext == ".xml" || ext == ".ovr" || ext == ".aux" || ext == ".prj" || ext == ".dbf" || ext == ".shx") continue;
        unsigned flags = type == quorDTRasterDataset ? GDAL_OF_RASTER
                         : type == quorDTFeatureClass || type == quorDTTable ? GDAL_OF_VECTOR
                                                                              : GDAL_OF_RASTER | GDAL_OF_VECTOR;
        // Identifying looks for a driver that recognises the file without opening the dataset in
        // full, which keeps listing a large folder cheap.
        GDALDriverH d = GDALIdentifyDriverEx(e.path().c_str(), flags, nullptr, nullptr);
        if (d) found.push_back(e.path().filename().string());
      }
    }
    // The directory iterator gives no fixed order; sorting makes the answer the same from one call
    // to the next.
    std::sort(found.begin(), found.end());
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(found.size()));
    if (!a) return E_OUTOFMEMORY;
    // The strings are placed straight in the array, which passes to the caller inside the variant.
    for (size_t i = 0; i < found.size(); ++i) static_cast<BSTR*>(a->pvData)[i] = Bstr(found[i]);
    names->vt = VT_ARRAY | VT_BSTR;
    names->parray = a;
    return S_OK;
  }

  HRESULT OpenRasterDataset(BSTR name, IRasterDataset** ds) override {
    std::string n = Utf8(name);
    // Checked before the name is joined to the folder, since ".." or a slash would lead elsewhere.
    HRESULT hr = CheckName(n);
    if (FAILED(hr)) return hr;
    if (path_.empty()) return E_NOTIMPL;
    return quor::data::OpenRasterDataset((fs::path(path_) / n).string(), false, ds);
  }

  HRESULT CreateRasterDataset(BSTR name, BSTR format, IPoint* origin, LONG columns, LONG rows, double cellX,
                              double cellY, LONG bands, rstPixelType type, ISpatialReference* sr, VARIANT_BOOL,
                              IUnknown*, BSTR options, IRasterDataset** ds) override {
    std::string n = Utf8(name);
    HRESULT hr = CheckName(n);
    if (FAILED(hr)) return hr;
    RasterCreateOptions o;
    o.format = Utf8(format);
    if (origin) origin->QueryCoords(&o.originX, &o.originY);
    o.columns = columns, o.rows = rows, o.cellX = cellX, o.cellY = cellY, o.bands = bands, o.pixelType = type;
    o.spatialReference = sr;
    std::string opts = Utf8(options);
    // Splits the options at spaces and skips empty pieces: "TILED=YES  COMPRESS=LZW" gives two
    // options in spite of the double space. An option's value therefore cannot hold a space.
    for (size_t p = 0; p < opts.size();) {
      size_t q = opts.find(' ', p);
      if (q == std::string::npos) q = opts.size();
      if (q > p) o.creationOptions.push_back(opts.substr(p, q - p));
      p = q + 1;
    }
    if (path_.empty()) return CreateMemoryRasterDataset(n, o, ds);
    return quor::data::CreateRasterDataset((fs::path(path_) / n).string(), o, ds);
  }

  // IFeatureWorkspace
  HRESULT OpenTable(BSTR name, ITable** t) override {
    // Unlike OpenRasterDataset, the layer calls hand an empty path on, leaving the memory case to
    // the function called.
    return OpenLayerInFolder(path_, Utf8(name), false, uuidof<ITable>(), reinterpret_cast<void**>(t));
  }
  HRESULT CreateTable(BSTR name, IFields* fields, const CLSID*, const CLSID*, BSTR, ITable** t) override {
    return CreateLayerInFolder(path_, Utf8(name), fields, false, "", uuidof<ITable>(), reinterpret_cast<void**>(t));
  }
  HRESULT OpenFeatureClass(BSTR name, IFeatureClass** f) override {
    return OpenLayerInFolder(path_, Utf8(name), true, uuidof<IFeatureClass>(), reinterpret_cast<void**>(f));
  }
  HRESULT CreateFeatureClass(BSTR name, IFields* fields, const CLSID*, const CLSID*, int32_t, BSTR shapeField, BSTR,
                             IFeatureClass** f) override {
    return CreateLayerInFolder(path_, Utf8(name), fields, true, Utf8(shapeField), uuidof<IFeatureClass>(),
                               reinterpret_cast<void**>(f));
  }

 private:
  std::string path_;
};

// An object that answers IRasterWorkspaceCreate is taken for a FolderWorkspace, so another class
// with that interface must not reach this cast. The pointer returned holds no reference of its own
// and is good only while the caller keeps ws.
FolderWorkspace* Impl(IWorkspace* ws) {
  if (!ws) return nullptr;
  ComPtr<IRasterWorkspaceCreate> c;
  if (FAILED(ws->QueryInterface(uuidof<IRasterWorkspaceCreate>(), c.put_void()))) return nullptr;
  return static_cast<FolderWorkspace*>(c.get());
}

HRESULT ErrnoFail(HRESULT hr, const std::string& what, int err) { return Fail(hr, what + ": " + std::strerror(err)); }

}  // namespace

HRESULT OpenFolderWorkspace(const std::string& folder, IWorkspace** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::error_code ec;
  bool isFolder = false;
  if (!PathExists(folder, &isFolder) || !isFolder)
    return Fail(QUOR_E_PATH_NOT_FOUND, "The workspace folder '" + folder + "' does not exist");
  // A folder of a GDAL virtual file system ("/vsizip/a.zip") is no path of
  // this machine's file system.
  if (folder.rfind("/vsi", 0) == 0) return MakeObject<FolderWorkspace>(out, folder);
  // Made absolute at once, so a later change of the current directory does not move the workspace.
  return MakeObject<FolderWorkspace>(out, fs::absolute(folder, ec).lexically_normal().string());
}

HRESULT MemoryWorkspace(IWorkspace** out) {
  if (!out) return E_POINTER;
  // Built once, on first use, and shared by all callers. Its first reference is never released, so
  // it lives as long as the process; each caller gets and must release a reference of its own.
  static IWorkspace* shared = [] {
    IWorkspace* w = nullptr;
    MakeObject<FolderWorkspace>(&w, std::string());
    return w;
  }();
  shared->AddRef();
  *out = shared;
  return S_OK;
}

// Null and memory workspaces both give an empty text; IsMemoryWorkspace tells them apart. A
// workspace of another class is asked through get_PathName.
std::string WorkspacePathOf(IWorkspace* ws) {
  FolderWorkspace* f = Impl(ws);
  if (f) return f->path();
  if (!ws) return {};
  BSTR p = nullptr;
  ws->get_PathName(&p);
  std::string s = Utf8(p);
  SysFreeString(p);
  return s;
}

bool IsMemoryWorkspace(IWorkspace* ws) {
  FolderWorkspace* f = Impl(ws);
  return f && f->path().empty();
}

HRESULT CheckWritableFolder(const std::string& folder) {
  struct stat st;
  // stat follows links, so a link to a folder is accepted as an output folder.
  if (::stat(folder.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) return Fail(QUOR_E_PATH_NOT_FOUND, "The output folder '" + folder + "' does not exist");
    if (err == ENOTDIR) return Fail(QUOR_E_PATH_NOT_FOUND, "The output folder '" + folder + "' is not a folder");
    return ErrnoFail(E_ACCESSDENIED, "Cannot use the output folder '" + folder + "'", err);
  }
  if (!S_ISDIR(st.st_mode)) return Fail(QUOR_E_PATH_NOT_FOUND, "The output folder '" + folder + "' is not a folder");
  std::string probe;
  // Making a real file tests what permission bits do not show, such as a file system mounted
  // read-only. The probe is removed at once.
  HRESULT hr = MakeTempFile(folder, ".write_test_", "", &probe);
  if (FAILED(hr)) return Fail(E_ACCESSDENIED, "Cannot write to the output folder '" + folder + "': " + LastErrorMessage());
  ::unlink(probe.c_str());
  return S_OK;
}

namespace {
// Set by the host around a run; read by the run's workers too.
std::mutex g_scratchLock;
// Guarded by g_scratchLock, which readers hold just long enough to copy or compare the text. Empty
// means that no scratch folder is set.
std::string g_scratch;
}  // namespace

void SetRunScratchFolder(const std::string& folder) {
  std::lock_guard lock(g_scratchLock);
  g_scratch = folder;
}

// The order is the run's scratch folder, then TMPDIR, then /tmp. An empty TMPDIR counts as unset.
std::string TempDirectory() {
  {
    std::lock_guard lock(g_scratchLock);
    if (!g_scratch.empty()) return g_scratch;
  }
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

namespace {
// Where a temporary folder came from, so a user knows which setting to mend.
std::string TempFolderOrigin(const std::string& dir) {
  {
    std::lock_guard lock(g_scratchLock);
    // Follows the order of TempDirectory: while a scratch folder is set, TMPDIR plays no part and
    // must not be blamed.
    if (!g_scratch.empty()) return dir == g_scratch ? " (the run's scratch folder)" : "";
  }
  const char* t = std::getenv("TMPDIR");
  return t && *t && dir == t ? " (the folder TMPDIR names)" : "";
}
}  // namespace

// On success the file exists, empty and closed, so its name is held against others. The caller has
// to remove it.
HRESULT MakeTempFile(const std::string& folder, const std::string& prefix, const std::string& extension,
                     std::string* path) {
  if (!path) return E_POINTER;
  std::string dir = folder.empty() ? TempDirectory() : folder;
  if (prefix.find('/') != std::string::npos || extension.find('/') != std::string::npos)
    return Fail(E_INVALIDARG, "A temporary name cannot hold a folder separator");
  std::string tmpl = dir + "/" + prefix + "XXXXXX" + extension;
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  // mkstemps overwrites the six X in place, hence the writable, null-terminated buffer, and must
  // be told how much follows them. With the prefix "t_" and the extension ".tif" the name ends in
  // "t_XXXXXX.tif" and the length is 4.
  int fd = ::mkstemps(buf.data(), static_cast<int>(extension.size()));
  if (fd < 0)
    return Fail(E_ACCESSDENIED,
                "cannot make a file in '" + dir + "'" + TempFolderOrigin(dir) + ": " + std::strerror(errno));
  ::close(fd);
  *path = buf.data();
  return S_OK;
}

// For a writer that has to create the file itself. Nothing is at the path on return, so the name
// is not held as it is after MakeTempFile.
HRESULT MakeTempName(const std::string& folder, const std::string& prefix, const std::string& extension,
                     std::string* path) {
  HRESULT hr = MakeTempFile(folder, prefix, extension, path);
  if (SUCCEEDED(hr)) ::unlink(path->c_str());
  return hr;
}

HRESULT MakeTempFolder(const std::string& parent, const std::string& prefix, std::string* path) {
  if (!path) return E_POINTER;
  std::string dir = parent.empty() ? TempDirectory() : parent;
  std::string tmpl = dir + "/" + prefix + "XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!::mkdtemp(buf.data()))
    return Fail(E_ACCESSDENIED,
                "Cannot make a temporary folder in '" + dir + "'" + TempFolderOrigin(dir) + ": " + std::strerror(errno));
  *path = buf.data();
  return S_OK;
}

// Process 4321 with the prefix "run_" gives "run_4321-". OwnerGone parses exactly this form, so
// the two must change together.
std::string OwnedTempPrefix(const std::string& prefix) { return prefix + std::to_string(::getpid()) + "-"; }

bool OwnerGone(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  size_t digits = prefix.size();
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  // There must be a number, a dash and something after it: "run_4321-ab" passes, "run_-ab" and
  // "run_4321-" do not. At most nine digits are taken, so the number fits a 32-bit process id.
  if (digits == prefix.size() || digits - prefix.size() > 9 || digits + 1 >= name.size() || name[digits] != '-')
    return false;
  // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH proves it gone; on
  // any doubt the answer is false and the file stays.
  const pid_t pid = static_cast<pid_t>(std::stol(name.substr(prefix.size(), digits - prefix.size())));
  // EPERM: the process runs under another user, so it is alive.
  return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Counts the entries removed at the top level, so a folder with all its contents counts as one.
// Failures are passed over, and what is left can be taken by a later call.
int RemoveOrphanedTemporaries(const std::string& folder, const std::string& prefix, bool folders) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int removed = 0;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!OwnerGone(name, prefix)) continue;
    struct stat st {};
    // Only entries owned by this user are touched. lstat describes a link itself, which is neither
    // a file nor a folder below, so links are left alone.
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
    std::error_code rc;
    if (S_ISREG(st.st_mode)) {
      if (fs::remove(it->path(), rc)) ++removed;
    } else if (folders && S_ISDIR(st.st_mode)) {
      if (fs::remove_all(it->path(), rc) > 0) ++removed;
    }
  }
  return removed;
}

std::vector<std::string> DatasetFileList(const std::string& path) {
  std::vector<std::string> files;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  if (ds) {
    const fs::path own(path);
    // Only listed files that begin with the dataset's own folder and stem are kept. For "/d/a.vrt"
    // that is "/d/a", so a source "/d/other.tif" that GDAL also lists is not deleted or renamed
    // with it.
    const std::string stem = (own.parent_path() / own.stem()).lexically_normal().string();
    char** list = GDALGetFileList(ds);
    for (char** p = list; p && *p; ++p)
      if (fs::path(*p).lexically_normal().string().rfind(stem, 0) == 0 || *p == path) files.push_back(*p);
    CSLDestroy(list);
    GDALClose(ds);
  }
  std::error_code ec;
  // A file that GDAL cannot open, or lists nothing for, still stands for itself, so broken
  // datasets can be removed too.
  if (files.empty() && fs::exists(path, ec)) files.push_back(path);
  // Companions GDAL may have made beside it and not listed.
  for (const char* ext : {".aux.xml", ".ovr", ".msk"})
    if (fs::exists(path + ext, ec) && std::find(files.begin(), files.end(), path + ext) == files.end())
      files.push_back(path + ext);
  return files;
}

HRESULT DeleteDatasetFiles(const std::string& path) {
  GDALAllRegister();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  std::error_code ec;
  std::vector<std::string> failed;
  // The list is complete before the first removal, as GDAL needs the files to name them. A file
  // already gone is no failure; after a real one the rest are still tried, and the first is named.
  for (const auto& f : DatasetFileList(path))
    if (!fs::remove(f, ec) && fs::exists(f, ec)) failed.push_back(f);
  if (!failed.empty()) return Fail(E_ACCESSDENIED, "Cannot delete '" + failed.front() + "'");
  return S_OK;
}

HRESULT RenameDatasetFiles(const std::string& from, const std::string& to) {
  GDALAllRegister();
  std::error_code ec;
  if (fs::exists(to, ec)) return Fail(QUOR_E_ALREADY_EXISTS, "Cannot rename to '" + to + "': it exists already");
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  // Each file keeps what follows the old base name ("a.shp" -> "b.shp",
  // "a.tif.aux.xml" -> "b.tif.aux.xml").
  fs::path f(from), t(to);
  std::string oldStem = (f.parent_path() / f.stem()).string();
  std::string newStem = (t.parent_path() / t.stem()).string();
  // Moves are collected and every target is checked before the first file is touched, so a clash
  // found here leaves the dataset as it was.
  std::vector<std::pair<std::string, std::string>> moves;
  for (const auto& file : DatasetFileList(from)) {
    if (file.rfind(oldStem, 0) != 0) continue;
    // With "/d/a.shp" renamed to "/d/b.shp", the file "/d/a.dbf" has ".dbf" left after the old
    // stem and becomes "/d/b.dbf".
    std::string target = newStem + file.substr(oldStem.size());
    if (fs::exists(target, ec)) return Fail(QUOR_E_ALREADY_EXISTS, "Cannot rename to '" + target + "': it exists already");
    moves.emplace_back(file, target);
  }
  if (moves.empty()) return Fail(QUOR_E_FILE_NOT_FOUND, "Cannot rename '" + from + "': it does not exist");
  for (size_t i = 0; i < moves.size(); ++i) {
    // A name taken meanwhile (another run's output) is left as it is.
    if (!RenameNoReplace(moves[i].first, moves[i].second)) {
      // errno is saved first, because the calls that follow may change it.
      const int err = errno;
      std::string why = err == EEXIST ? "it exists already" : std::strerror(err);
      for (size_t k = 0; k < i; ++k) fs::rename(moves[k].second, moves[k].first, ec);  // put back what moved
      return Fail(QUOR_E_WRITE_FAULT, "Cannot rename '" + moves[i].first + "' to '" + moves[i].second + "': " + why);
    }
  }
  return S_OK;
}

}  // namespace quor::data
