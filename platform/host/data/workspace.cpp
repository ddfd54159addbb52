#include "platform/host/data/workspace.h"

#include "platform/com/text.h"
#include "platform/host/data/error.h"
#include "platform/host/data/object.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

struct QuietGdal {
  QuietGdal() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
  }
  ~QuietGdal() { CPLPopErrorHandler(); }
};

// A name inside a workspace: no folder parts, so it cannot reach out of it.
HRESULT CheckName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Fail(E_INVALIDARG, "Not a dataset name: '" + name + "'");
  return S_OK;
}

class FolderWorkspace final : public ComObject<IWorkspace, IRasterWorkspace, IRasterWorkspaceCreate> {
 public:
  explicit FolderWorkspace(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  HRESULT get_PathName(BSTR* p) override { return p ? (*p = Bstr(path_), S_OK) : E_POINTER; }
  HRESULT get_Type(LONG* t) override { return t ? (*t = path_.empty() ? quorMemoryWorkspace : quorFileSystemWorkspace, S_OK) : E_POINTER; }
  HRESULT get_IsDirectory(VARIANT_BOOL* d) override { return d ? (*d = path_.empty() ? VARIANT_FALSE : VARIANT_TRUE, S_OK) : E_POINTER; }
  HRESULT Exists(VARIANT_BOOL* e) override {
    if (!e) return E_POINTER;
    std::error_code ec;
    *e = (path_.empty() || fs::is_directory(path_, ec)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_DatasetNames(LONG type, VARIANT* names) override {
    if (!names) return E_POINTER;
    VariantInit(names);
    std::vector<std::string> found;
    if (!path_.empty()) {
      std::error_code ec;
      GDALAllRegister();
      QuietGdal quiet;
      for (const auto& e : fs::directory_iterator(path_, ec)) {
        if (!e.is_regular_file(ec)) continue;
        std::string ext = e.path().extension().string();
        if (ext == ".xml" || ext == ".ovr" || ext == ".aux" || ext == ".prj" || ext == ".dbf" || ext == ".shx") continue;
        unsigned flags = type == quorDTRasterDataset ? GDAL_OF_RASTER
                         : type == quorDTFeatureClass || type == quorDTTable ? GDAL_OF_VECTOR
                                                                              : GDAL_OF_RASTER | GDAL_OF_VECTOR;
        GDALDriverH d = GDALIdentifyDriverEx(e.path().c_str(), flags, nullptr, nullptr);
        if (d) found.push_back(e.path().filename().string());
      }
    }
    std::sort(found.begin(), found.end());
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(found.size()));
    if (!a) return E_OUTOFMEMORY;
    for (size_t i = 0; i < found.size(); ++i) static_cast<BSTR*>(a->pvData)[i] = Bstr(found[i]);
    names->vt = VT_ARRAY | VT_BSTR;
    names->parray = a;
    return S_OK;
  }

  HRESULT OpenRasterDataset(BSTR name, IRasterDataset** ds) override {
    std::string n = Utf8(name);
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
    for (size_t p = 0; p < opts.size();) {
      size_t q = opts.find(' ', p);
      if (q == std::string::npos) q = opts.size();
      if (q > p) o.creationOptions.push_back(opts.substr(p, q - p));
      p = q + 1;
    }
    if (path_.empty()) return CreateMemoryRasterDataset(n, o, ds);
    return quor::data::CreateRasterDataset((fs::path(path_) / n).string(), o, ds);
  }

 private:
  std::string path_;
};

FolderWorkspace* Impl(IWorkspace* ws) {
  if (!ws) return nullptr;
  ComPtr<IRasterWorkspaceCreate> c;
  if (FAILED(ws->QueryInterface(uuidof<IRasterWorkspaceCreate>(), c.put_void()))) return nullptr;
  return static_cast<FolderWorkspace*>(c.get());
}

class WorkspaceFactory final : public ComObject<IWorkspaceFactory> {
 public:
  HRESULT IsWorkspace(BSTR path, VARIANT_BOOL* is) override {
    if (!is) return E_POINTER;
    std::error_code ec;
    *is = fs::is_directory(Utf8(path), ec) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT OpenFromFile(BSTR path, LONG, IWorkspace** ws) override {
    auto p = path ? WideToUtf8(path) : std::optional<std::string>();
    if (!p) return Fail(E_INVALIDARG, "The workspace path is not valid text");
    return OpenFolderWorkspace(*p, ws);
  }
};

HRESULT ErrnoFail(HRESULT hr, const std::string& what, int err) { return Fail(hr, what + ": " + std::strerror(err)); }

}  // namespace

HRESULT OpenFolderWorkspace(const std::string& folder, IWorkspace** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec))
    return Fail(QUOR_E_PATH_NOT_FOUND, "The workspace folder '" + folder + "' does not exist");
  return MakeObject<FolderWorkspace>(out, fs::absolute(folder, ec).lexically_normal().string());
}

HRESULT MemoryWorkspace(IWorkspace** out) {
  if (!out) return E_POINTER;
  static IWorkspace* shared = [] {
    IWorkspace* w = nullptr;
    MakeObject<FolderWorkspace>(&w, std::string());
    return w;
  }();
  shared->AddRef();
  *out = shared;
  return S_OK;
}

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

HRESULT CreateWorkspaceFactory(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IWorkspaceFactory> f;
  HRESULT hr = MakeObject<WorkspaceFactory>(f.put());
  if (FAILED(hr)) return hr;
  return f->QueryInterface(riid, ppv);
}

HRESULT CheckWritableFolder(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) return Fail(QUOR_E_PATH_NOT_FOUND, "The output folder '" + folder + "' does not exist");
    if (err == ENOTDIR) return Fail(QUOR_E_PATH_NOT_FOUND, "The output folder '" + folder + "' is not a folder");
    return ErrnoFail(E_ACCESSDENIED, "Cannot use the output folder '" + folder + "'", err);
  }
  if (!S_ISDIR(st.st_mode)) return Fail(QUOR_E_PATH_NOT_FOUND, "The output folder '" + folder + "' is not a folder");
  std::string probe;
  HRESULT hr = MakeTempFile(folder, ".write_test_", "", &probe);
  if (FAILED(hr)) return Fail(E_ACCESSDENIED, "Cannot write to the output folder '" + folder + "': " + LastErrorMessage());
  ::unlink(probe.c_str());
  return S_OK;
}

std::string TempDirectory() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

HRESULT MakeTempFile(const std::string& folder, const std::string& prefix, const std::string& extension,
                     std::string* path) {
  if (!path) return E_POINTER;
  std::string dir = folder.empty() ? TempDirectory() : folder;
  if (prefix.find('/') != std::string::npos || extension.find('/') != std::string::npos)
    return Fail(E_INVALIDARG, "A temporary name cannot hold a folder separator");
  std::string tmpl = dir + "/" + prefix + "XXXXXX" + extension;
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  int fd = ::mkstemps(buf.data(), static_cast<int>(extension.size()));
  if (fd < 0) return Fail(E_ACCESSDENIED, std::string("cannot make a file in '") + dir + "': " + std::strerror(errno));
  ::close(fd);
  *path = buf.data();
  return S_OK;
}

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
    return Fail(E_ACCESSDENIED, "Cannot make a temporary folder in '" + dir + "': " + std::strerror(errno));
  *path = buf.data();
  return S_OK;
}

HRESULT DeleteDatasetFiles(const std::string& path) {
  GDALAllRegister();
  QuietGdal quiet;
  std::error_code ec;
  bool gone = true;
  GDALDriverH d = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_VECTOR, nullptr, nullptr);
  if (d && GDALDeleteDataset(d, path.c_str()) == CE_None) {
    gone = !fs::exists(path, ec);
  } else if (fs::exists(path, ec)) {
    gone = fs::remove(path, ec);
  }
  // Companions GDAL may have made beside it and not listed.
  for (const char* ext : {".aux.xml", ".ovr", ".msk"}) fs::remove(path + ext, ec);
  if (!gone) return Fail(E_ACCESSDENIED, "Cannot delete '" + path + "'");
  return S_OK;
}

HRESULT RenameDatasetFiles(const std::string& from, const std::string& to) {
  GDALAllRegister();
  std::error_code ec;
  if (fs::exists(to, ec)) return Fail(QUOR_E_ALREADY_EXISTS, "Cannot rename to '" + to + "': it exists already");
  QuietGdal quiet;
  GDALDriverH d = GDALIdentifyDriverEx(from.c_str(), GDAL_OF_RASTER | GDAL_OF_VECTOR, nullptr, nullptr);
  if (d && GDALRenameDataset(d, to.c_str(), from.c_str()) == CE_None) {
    for (const char* ext : {".aux.xml", ".ovr", ".msk"})
      if (fs::exists(from + ext, ec)) fs::rename(from + ext, to + ext, ec);
    return S_OK;
  }
  fs::rename(from, to, ec);
  if (ec) return Fail(QUOR_E_WRITE_FAULT, "Cannot rename '" + from + "' to '" + to + "': " + ec.message());
  return S_OK;
}

}  // namespace quor::data
