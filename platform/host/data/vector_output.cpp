/*
 * Resolves an output path to a file, layer and GDAL driver, tells before a run whether that output
 * can be written, and writes it so that nothing half made stays behind. ResolveVectorOutput is the
 * common base: the advance check, the comparison of paths and VectorOutput::Open go through it.
 * Open then takes one of two ways: an existing GeoPackage is locked and changed inside a
 * transaction, while any other output is built under a temporary name. Features go in through Add,
 * and Keep must succeed last. Without it the destructor rolls back the transaction or removes the
 * temporary.
 */
#include "platform/host/data/vector_output.h"

#include "platform/host/data/dataset_checks.h"
#include "platform/host/data/drivers.h"
#include "platform/host/data/error.h"
#include "platform/host/data/ogr_store.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/workspace.h"

#include <cpl_string.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <vector>
#include <sys/stat.h>

namespace quor::data {

namespace fs = std::filesystem;

namespace {

std::string LowerText(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Drivers are compared by pointer, since the driver manager holds one object for each format. The
// null test keeps a missing driver from matching a missing GeoPackage driver.
bool IsGeoPackage(GDALDriver* d) { return d && d == VectorDriverFor("gpkg"); }

// The export that .gxt and .txt name needs a spatial reference for every
// layer: it cannot hold a table.
bool HoldsTables(GDALDriver* d) { return d != VectorDriverFor("gxt"); }

// A vector driver that knows the extension but cannot create files of it.
GDALDriver* ReadOnlyDriverFor(const std::string& extension) {
  // The extension comes without its dot, as in GDAL's own list. Whether the driver can create
  // files is not tested here: ResolveVectorOutput asks only after VectorDriverFor found no writer.
  GDALAllRegister();
  GDALDriverManager* m = GetGDALDriverManager();
  for (int i = 0; i < m->GetDriverCount(); ++i) {
    GDALDriver* d = m->GetDriver(i);
    const char* exts = d->GetMetadataItem(GDAL_DMD_EXTENSIONS);
    if (!d->GetMetadataItem(GDAL_DCAP_VECTOR) || !exts) continue;
    if (CPLStringList(CSLTokenizeString(exts)).FindString(extension.c_str()) >= 0) return d;
  }
  return nullptr;
}

std::string ExistsText(const std::string& path) {
  return "The output " + Quoted(path) +
         " already exists: remove it, or turn on overwriteOutput (gpzu run --overwrite) to replace it.";
}

}  // namespace

std::string WritableVectorFormats(bool tables) {
  GDALAllRegister();
  // The set sorts the extensions for the message and drops repeats.
  std::set<std::string> extensions;
  GDALDriverManager* m = GetGDALDriverManager();
  for (int i = 0; i < m->GetDriverCount(); ++i) {
    GDALDriver* d = m->GetDriver(i);
    const char* exts = d->GetMetadataItem(GDAL_DMD_EXTENSIONS);
    if (!d->GetMetadataItem(GDAL_DCAP_VECTOR) || !d->GetMetadataItem(GDAL_DCAP_CREATE) || !exts) continue;
    if (tables && !HoldsTables(d)) continue;
    const CPLStringList list(CSLTokenizeString(exts));
    // Several drivers may claim one extension. It is listed only under the driver that
    // VectorDriverFor would pick, so the message agrees with what ResolveVectorOutput does with
    // that extension.
    for (int k = 0; k < list.size(); ++k)
      if (VectorDriverFor(list[k]) == d) extensions.insert(list[k]);
  }
  std::string text;
  for (const std::string& ext : extensions) text += (text.empty() ? "." : ", .") + ext;
  return text + ", or <file>.gpkg/<layer>";
}

HRESULT ResolveVectorOutput(const std::string& path, bool table, VectorTarget* out) {
  if (!out) return E_POINTER;
  *out = VectorTarget();
  // Lowering works byte by byte and keeps the length, so a position found in the copy also fits
  // the original, whose case is kept in the names.
  const std::string lower = LowerText(path);
  const size_t at = lower.rfind(".gpkg/");
  if (at != std::string::npos) {
    // The 5 keeps ".gpkg" and the 6 also steps over the slash. "Out.GPKG/roads" is found at 3,
    // which gives the file "Out.GPKG" (8 characters) and the layer "roads".
    out->file = path.substr(0, at + 5);
    out->layer = path.substr(at + 6);
  } else {
    // "sites" becomes "sites.shp", or "sites.dbf" for a table, and its layer is "sites". A plain
    // "out.gpkg" also comes this way and gets the layer "out".
    out->file = fs::path(path).extension().empty() ? path + (table ? ".dbf" : ".shp") : path;
    out->layer = fs::path(out->file).stem().string();
  }
  const std::string ext = LowerText(fs::path(out->file).extension().string());
  // The extension still has its dot here, so a size below 2 means none or a lone dot. An empty
  // layer comes from a text that ends in ".gpkg/".
  if (out->layer.empty() || ext.size() < 2)
    return Fail(E_INVALIDARG, "The output " + Quoted(path) + " names no table: give a file with one of the extensions " +
                                  WritableVectorFormats(table) + ".");
  HRESULT hr = CheckObjectName(out->layer, table ? "table" : "feature class");
  if (FAILED(hr)) return hr;
  out->driver = VectorDriverFor(ext.substr(1));
  if (!out->driver) {
    GDALDriver* reader = ReadOnlyDriverFor(ext.substr(1));
    const std::string why = reader ? std::string(" is a format (") + reader->GetDescription() + ") that can be read but not written"
                                   : " names no format that tables or features can be written in";
    return Fail(E_INVALIDARG, "The output " + Quoted(path) + why + ": give it one of the extensions " +
                                  WritableVectorFormats(table) + ".");
  }
  if (table && !HoldsTables(out->driver))
    return Fail(E_INVALIDARG, "The output " + Quoted(path) + " names a format (" + out->driver->GetDescription() +
                                  ") that cannot hold a table without geometry: give it one of the extensions " +
                                  WritableVectorFormats(true) + " (.csv for text).");
  out->package = IsGeoPackage(out->driver);
  return S_OK;
}

// An empty answer means that nothing stands in the way now. Open tests the same conditions again,
// because the place may change between this check and the write.
std::string WhyVectorOutputRefused(const std::string& path, bool table, bool overwrite) {
  VectorTarget t;
  if (FAILED(ResolveVectorOutput(path, table, &t))) return LastErrorMessage();
  std::vector<std::string> files{t.file};
  // A Shapefile is its .dbf as well.
  if (LowerText(fs::path(t.file).extension().string()) == ".shp")
    files.push_back(fs::path(t.file).replace_extension(".dbf").string());
  for (const std::string& file : files) {
    // lstat does not follow links, so a symbolic link counts as something other than a regular
    // file and is refused even with overwrite. A name that cannot be looked up is passed over as
    // free.
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode))
      return "The output " + Quoted(file) + " is not a regular file: an output is written only as one, and nothing else is replaced.";
    if (!t.package) {
      // When only the .dbf beside a Shapefile is in the way, the message names that file and not
      // the path the user gave.
      if (!overwrite) return ExistsText(file == t.file ? path : file);
      continue;
    }
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    // Opened for update although nothing is changed, so that a package which can only be read is
    // refused before the run. An existing package is no obstacle by itself, only a layer of the
    // same name in it.
    GDALDatasetH ds = GDALOpenEx(file.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
    if (!ds) {
      std::string why = CPLGetLastErrorMsg();
      return "The output " + Quoted(path) + " cannot be added to " + Quoted(file) +
             ": it does not open as a GeoPackage for writing" + (why.empty() ? "" : " (" + why + ")") + ".";
    }
    const bool holds = GDALDatasetGetLayerByName(ds, t.layer.c_str()) != nullptr;
    GDALClose(ds);
    if (holds && !overwrite)
      return "The output " + Quoted(path) + " already exists: the GeoPackage " + Quoted(file) + " holds the layer " +
             Quoted(t.layer) + ". Remove it, or turn on overwriteOutput (gpzu run --overwrite) to replace that layer.";
  }
  return {};
}

bool IsVectorOutputAt(const std::string& made, const std::string& path, bool table) {
  VectorTarget t;
  if (FAILED(ResolveVectorOutput(path, table, &t))) return false;
  if (!t.package) return SameFile(made, t.file);
  // A layer in a package is reported as file and layer joined by a slash. For the path "p.gpkg"
  // the target layer is "p", so "p.gpkg/p" matches when the part before the slash is the same
  // file.
  const size_t slash = made.rfind('/');
  return slash != std::string::npos && made.substr(slash + 1) == t.layer && SameFile(made.substr(0, slash), t.file);
}

// Must run straight after the field is added, because it takes the last field of the layer for the
// new one.
HRESULT CheckFieldNameKept(OGRLayer* layer, const std::string& asked, const std::string& what) {
  OGRFeatureDefn* defn = layer ? layer->GetLayerDefn() : nullptr;
  const int n = defn ? defn->GetFieldCount() : 0;
  if (n == 0) return Fail(E_FAIL, "The field " + Quoted(asked) + " was not added to " + what);
  const std::string got = defn->GetFieldDefn(n - 1)->GetNameRef();
  // Cut to what the format holds is laundering; any other change keeps it
  // apart from a field that the cut name would have merged with.
  const bool cut = !got.empty() && got.size() <= asked.size() && EQUALN(got.c_str(), asked.c_str(), got.size());
  // With "Population" already there, a new "Population2" cut to "Population" fails as taken, and
  // one renamed to "Populati_1" fails because that is no beginning of the name asked for. The
  // comparisons ignore case.
  bool taken = false;
  for (int i = 0; i + 1 < n; ++i) taken = taken || EQUAL(defn->GetFieldDefn(i)->GetNameRef(), got.c_str());
  if (cut && !taken) return S_OK;
  return Fail(E_INVALIDARG, "The field " + Quoted(asked) + " of " + what + " cannot be kept apart from another: the format " +
                                "shortens field names to " + std::to_string(got.size()) + " characters and it would be " +
                                Quoted(got) + ". Write the output as a GeoPackage (.gpkg), whose field names are whole.");
}

// An empty answer also covers a table that cannot be measured or read, so it means only that no
// shortage was found. The file must be closed first, since GDAL writes buffered rows and the
// header on closing.
std::string WhyTableNotWhole(const std::string& file) {
  fs::path table(file);
  const std::string ext = LowerText(table.extension().string());
  if (ext == ".shp") table.replace_extension(".dbf");
  else if (ext != ".dbf") return {};
  std::error_code ec;
  const uintmax_t size = fs::file_size(table, ec);
  if (ec) return {};
  // The header: row count at byte 4, header and row lengths at 8 and 10,
  // little-endian.
  unsigned char h[12] = {};
  if (size >= sizeof h) {
    FILE* f = std::fopen(table.c_str(), "rb");
    if (!f) return {};
    const size_t got = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    if (got != sizeof h) return {};
  }
  // The cast on the top byte keeps a shift by 24 from overflowing a signed int. Bytes 44, 1, 0, 0
  // give 44 + 256 = 300 rows.
  const uint64_t rows = h[4] | (h[5] << 8) | (h[6] << 16) | (uint64_t{h[7]} << 24);
  const uint64_t headerBytes = h[8] | (h[9] << 8), rowBytes = h[10] | (h[11] << 8);
  // With a header of 97 bytes and rows of 21, 300 rows need 97 + 6300 = 6397 bytes, so a file of
  // 6000 is 397 short. A file too short for the fields read here is measured against the 32 bytes
  // of the fixed dBASE header. A longer file passes, as an end mark may follow the rows.
  const uint64_t wanted = size < sizeof h ? 32 : headerBytes + rows * rowBytes;
  if (size >= wanted) return {};
  // The rows that are missing did not fit when the folder has less room
  // than they take.
  const fs::space_info room = fs::space(table.parent_path().empty() ? fs::path(".") : table.parent_path(), ec);
  const int error = !ec && room.available < wanted - size ? ENOSPC : 0;
  return WriteFailureCause(file, error, error ? "" : "'" + table.string() + "' holds fewer rows than its header counts");
}

void RemoveDatasetParts(const std::string& path) {
  DeleteDatasetFiles(path);
  // What GDAL no longer lists (it cannot open a broken dataset): the files
  // the dataset is made of by name.
  std::error_code ec;
  for (const std::string& file : OutputFiles(path)) fs::remove(file, ec);
}

void RemoveTemporaryDataset(const std::string& path) {
  RemoveDatasetParts(path);
  const fs::path p(path);
  // The dot belongs to the stem, so clearing up "t1.shp" takes "t1.dbf" and "t1.shp.xml" but
  // leaves "t10.shp" alone.
  const std::string stem = p.stem().string() + ".";
  std::error_code ec;
  for (fs::directory_iterator it(p.parent_path().empty() ? fs::path(".") : p.parent_path(), ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().filename().string().rfind(stem, 0) == 0) fs::remove(it->path(), ec);
}

std::string VectorOutput::Name() const { return "The " + what_ + " output " + Quoted(target_.package ? target_.file + "/" + target_.layer : target_.file); }

// For one use of the object. A failure may come after the lock, the transaction or the temporary
// has been taken; these are left for the destructor to give back.
HRESULT VectorOutput::Open(const std::string& path, const std::string& what, bool table, bool overwrite) {
  what_ = what;
  HRESULT hr = ResolveVectorOutput(path, table, &target_);
  if (FAILED(hr)) return hr;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  std::error_code ec;
  // The status is that of the name itself, not of what a link points to, so a link is refused
  // below.
  const auto status = fs::symlink_status(target_.file, ec);
  if (fs::exists(status) && !fs::is_regular_file(status))
    return Fail(QUOR_E_ALREADY_EXISTS, Name() + " is not a regular file, and nothing else is replaced.");
  if (target_.package && fs::exists(status)) {
    // The lock comes before the package is opened and is held until Keep has closed the dataset,
    // so the whole change happens under it.
    if (FAILED(hr = packageLock_.Take(target_.file))) return hr;
    ds_.reset(GDALDataset::Open(target_.file.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr));
    if (!ds_) return Fail(E_FAIL, Name() + " cannot be added: " + GdalErrorText("the file is no GeoPackage"));
    WriteWatch watch;
    if (ds_->StartTransaction(FALSE) != OGRERR_NONE) {
      watch.NoteFailure(GdalErrorText("no transaction"));
      return WriteFailed(watch);
    }
    // From here on the destructor rolls back. made_ is set to the target itself, which tells the
    // destructor that there is no temporary to delete.
    transaction_ = true;
    made_ = target_.file;
    for (int i = 0; i < ds_->GetLayerCount(); ++i) {
      // Layer names are matched without regard to case. The old layer is deleted inside the
      // transaction, so a rollback brings it back.
      if (!EQUAL(ds_->GetLayer(i)->GetName(), target_.layer.c_str())) continue;
      if (!overwrite) return Fail(QUOR_E_ALREADY_EXISTS, Name() + " exists already.");
      if (ds_->DeleteLayer(i) != OGRERR_NONE) {
        watch.NoteFailure(GdalErrorText("the layer is not removed"));
        return watch.Report(Name() + " cannot be replaced", target_.file);
      }
      break;
    }
    return S_OK;
  }
  if (fs::exists(status) && !overwrite) return Fail(QUOR_E_ALREADY_EXISTS, Name() + " exists already.");
  if (FAILED(hr = pending_.Reserve(target_.file, overwrite, true)))
    return Fail(hr, Name() + " cannot be created: " + LastErrorMessage());
  WriteWatch watch;
  // GDAL creates the file under the reserved temporary name, not the target's. Callers take the
  // layer's name from layer(), which comes from the target.
  made_ = pending_.Path();
  ds_.reset(target_.driver->Create(made_.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  if (!ds_ && watch.Failed()) return watch.Report(Name() + " cannot be created", target_.file);
  if (!ds_) return Fail(E_FAIL, Name() + " cannot be created: " + GdalErrorText("refused"));
  return S_OK;
}

HRESULT VectorOutput::Add(OGRLayer* layer, OGRFeature* feature) {
  if (!layer || !feature) return E_POINTER;
  // The watch has to exist before the write, to see errors that GDAL reports while CreateFeature
  // still answers success.
  WriteWatch watch;
  if (layer->CreateFeature(feature) != OGRERR_NONE) watch.NoteFailure(CPLGetLastErrorMsg());
  return watch.Failed() ? WriteFailed(watch) : S_OK;
}

HRESULT VectorOutput::WriteFailed(const WriteWatch& watch) const {
  return watch.Report(Name() + " cannot be written", target_.file);
}

// A second call fails, because the first has closed the dataset. After any failure kept_ stays
// false, so the destructor still clears up.
HRESULT VectorOutput::Keep() {
  if (!ds_) return Fail(E_FAIL, Name() + " was not opened.");
  WriteWatch watch;
  if (transaction_) {
    if (ds_->CommitTransaction() != OGRERR_NONE) watch.NoteFailure(CPLGetLastErrorMsg());
    if (watch.Failed()) return WriteFailed(watch);
    // Cleared only once the commit has succeeded; after a failed one the destructor still rolls
    // back. The dataset is then closed before the lock is released, so nobody else gets the
    // package while it is open here.
    transaction_ = false;
    kept_ = true;
    ds_.reset();
    packageLock_.Release();
    return S_OK;
  }
  // What is still buffered, and the headers, are written on closing.
  ds_.reset();
  if (watch.Failed()) return WriteFailed(watch);
  // Catches rows lost without an error from GDAL. It has to stand between the close, which
  // completes the file, and Commit, which gives it its final name.
  if (const std::string why = WhyTableNotWhole(made_); !why.empty())
    return Fail(QUOR_E_WRITE_FAULT, Name() + " cannot be written: " + why + ".");
  // The name is taken only while it is free, or replaced on overwrite.
  if (FAILED(pending_.Commit())) return Fail(E_FAIL, Name() + " cannot be put in place: " + LastErrorMessage());
  kept_ = true;
  return S_OK;
}

// The rollback needs the dataset open, and the removal needs it closed, hence the order. A package
// written in place is never deleted here, because made_ then equals the target.
VectorOutput::~VectorOutput() {
  if (kept_) return;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  if (transaction_ && ds_) ds_->RollbackTransaction();
  ds_.reset();
  // The temporary goes with pending_; one GDAL no longer opens (a full
  // disk broke it) goes by its files' names.
  if (!made_.empty() && made_ != target_.file) RemoveTemporaryDataset(made_);
}

}  // namespace quor::data
