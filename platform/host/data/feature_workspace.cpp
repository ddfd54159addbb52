/*
 * Turns a path, or a folder and a name, into an open or newly made table or feature class over
 * GDAL datasets held in shared OgrStore objects. OpenWorkspaceOfPath and OpenOutputWorkspace split
 * a path into a workspace and a layer name, and that workspace then opens or creates the layer.
 * Output that replaces something, or that the run names, is written at a temporary and registered
 * with DeferToRunEnd, so a failed run leaves the old data in place. Layers are looked up and
 * opened under the store's mutex, and a store is closed and forgotten before its file is put in
 * place or removed.
 */
#include "platform/host/data/feature.h"

#include "platform/host/data/dataset_names.h"
#include "platform/host/data/drivers.h"
#include "platform/host/data/feature_parts.h"
#include "platform/host/data/ogr_store.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/vector_input.h"
#include "platform/host/data/vector_output.h"

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <ogrsf_frmts.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <unistd.h>

// The GeoPackage workspace, the workspace factories, and the feature
// layer's entry points by path.
namespace quor::data {

namespace fs = std::filesystem;
using namespace feature_parts;

namespace {

// ---------------------------------------------------------------- GeoPackage workspace

class ClassIdentity final : public ComObject<IClassIdentity> {
 public:
  explicit ClassIdentity(const CLSID& c) : c_(c) {}
  HRESULT get_Text(BSTR* t) override { return t ? (*t = Bstr(quor::FormatGuid(c_)), S_OK) : E_POINTER; }
  HRESULT GetClassID(CLSID* c, LONG) override { return c ? (*c = c_, S_OK) : E_POINTER; }

 private:
  CLSID c_;
};

// Declared ahead because GpkgWorkspace answers get_WorkspaceFactory with it, while FactoryImpl,
// the class it makes, is defined further down.
HRESULT MakeFactory(const CLSID& kind, IWorkspaceFactory** out);

// The name a layer's replacement is written under until the run commits:
// the process id keeps runs apart, and tells a later run whose writer is
// gone.
std::string ReplacementLayerPrefix(const std::string& layer) { return layer + "_tmp"; }
std::string ReplacementLayerName(const std::string& layer) {
  // Shared by the whole process and atomic, so two replacements of the same layer made by one
  // process differ in their last number; the first one ends in 1.
  static std::atomic<int> made{0};
  return OwnedTempPrefix(ReplacementLayerPrefix(layer)) + std::to_string(++made);
}

// Puts the layer temp in the place of layer, in one transaction: a failure
// leaves the old layer as it was.
HRESULT SwapInPackageLayer(const std::string& file, const std::string& layer, const std::string& temp) {
  const std::string what = "'" + file + "/" + layer + "'";
  std::shared_ptr<OgrStore> s;
  HRESULT hr = OpenStore(file, CLSID_GeoPackageWorkspaceFactory, file, &s);
  if (FAILED(hr)) return Fail(hr, "Cannot replace " + what + ": " + LastErrorMessage());
  // Held to the end of the function: the layer indexes, the layer pointer and the transaction all
  // belong to this one dataset, and another thread using it in between would upset them.
  std::lock_guard lock(s->mu);
  // A store can outlive its dataset, since Close may have been called by another holder. The test
  // has to come after the lock to mean anything.
  if (!s->ds) return Fail(E_FAIL, "Cannot replace " + what + ": the package is closed");
  if (FAILED(hr = s->TakeWriteLock())) return hr;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  WriteWatch watch;
  // FALSE asks GDAL for a real transaction and not an emulated one, as the rollback below has to
  // bring the deleted layer back.
  if (s->ds->StartTransaction(FALSE) != OGRERR_NONE)
    return Fail(E_FAIL, "Cannot replace " + what + ": " + GdalErrorText("no transaction"));
  bool ok = true;
  // EQUAL ignores case, so writing "Roads" replaces "roads". If no layer matches, ok stays true
  // and the rename goes ahead: an old layer that has gone meanwhile is no reason to fail.
  for (int i = 0; i < s->ds->GetLayerCount(); ++i)
    if (EQUAL(s->ds->GetLayer(i)->GetName(), layer.c_str())) {
      // The loop ends right after the deletion because the indexes of the layers behind it have
      // shifted.
      ok = s->ds->DeleteLayer(i) == OGRERR_NONE;
      break;
    }
  // Looked up after the deletion, and skipped if that failed. A missing temporary layer gives
  // null, which takes the same failure path as a refused rename and so rolls the deletion back.
  OGRLayer* made = ok ? s->ds->GetLayerByName(temp.c_str()) : nullptr;
  ok = made && made->Rename(layer.c_str()) == OGRERR_NONE;
  if (!ok || s->ds->CommitTransaction() != OGRERR_NONE) {
    // The text is taken before the rollback, which could put an error of its own in its place.
    const std::string why = GdalErrorText("refused");
    s->ds->RollbackTransaction();
    // A failed write seen by the watch is reported in preference to GDAL's text. The watch was set
    // before the transaction began so that it covers the deletion, the rename and the commit.
    if (watch.Failed()) return watch.Report("Cannot replace " + what, file);
    return Fail(E_FAIL, "Cannot replace " + what + ": " + why);
  }
  return S_OK;
}

// Removes the layer a run that did not succeed wrote as a replacement.
void DropPackageLayer(const std::string& file, const std::string& temp) {
  std::shared_ptr<OgrStore> s;
  // Best effort: if the package cannot be opened or locked the layer stays, and a later
  // CreatePackageLayerIn for the same layer deletes it once OwnerGone says its writer has ended.
  if (FAILED(OpenStore(file, CLSID_GeoPackageWorkspaceFactory, file, &s))) return;
  std::lock_guard lock(s->mu);
  if (FAILED(s->TakeWriteLock())) return;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  for (int i = 0; s->ds && i < s->ds->GetLayerCount(); ++i)
    if (EQUAL(s->ds->GetLayer(i)->GetName(), temp.c_str())) {
      s->ds->DeleteLayer(i);
      break;
    }
}

// A new layer of a package; one of that name is replaced on overwrite, and
// only it: the package's other layers stay. The replacement is written
// beside the old layer, which stays whole until the run has succeeded.
HRESULT CreatePackageLayerIn(const std::shared_ptr<OgrStore>& s, const std::string& layer, IFields* fields, bool fc,
                             const std::string& shapeField, const std::string& what, REFIID riid, void** out) {
  bool replaces = false;
  {
    // The lock covers the search and is released before CreateLayer is called. The calls to
    // CreateLayer here are made without the store's mutex, whereas those to OpenStoreLayer are
    // made with it held.
    std::lock_guard lock(s->mu);
    for (int i = 0; s->ds && i < s->ds->GetLayerCount() && !replaces; ++i) {
      if (!EQUAL(s->ds->GetLayer(i)->GetName(), layer.c_str())) continue;
      // Refused before anything is written, so without the overwrite setting the package is left
      // as it was.
      if (!ReplaceExistingLayers()) return Fail(QUOR_E_ALREADY_EXISTS, "Cannot create " + what + ": it exists already");
      replaces = true;
    }
  }
  if (!replaces) return CreateLayer(s, layer, fields, fc, shapeField, what, riid, out);
  {
    // What a killed run left as this layer's replacement goes.
    std::lock_guard lock(s->mu);
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    // Runs from the last layer down because a deletion moves the later ones up by one. With layers
    // 0 to 4, deleting 3 turns 4 into 3, which has been looked at already, and the next index, 2,
    // is still right. A closed store starts at -1 and skips the loop.
    for (int i = s->ds ? s->ds->GetLayerCount() - 1 : -1; i >= 0; --i)
      if (OwnerGone(s->ds->GetLayer(i)->GetName(), ReplacementLayerPrefix(layer))) s->ds->DeleteLayer(i);
  }
  const std::string temp = ReplacementLayerName(layer);
  // The object handed to the caller works on the temporary layer, while what carries the requested
  // name into the messages.
  HRESULT hr = CreateLayer(s, temp, fields, fc, shapeField, what, riid, out);
  if (FAILED(hr)) return hr;
  // The store's own path, which is the package's temporary while the package itself is staged.
  // Both actions capture strings and not the store, because they run later and open the package
  // again by this path.
  const std::string file = s->path;
  DeferToRunEnd(
      file + "/" + layer, file + "/" + temp, [file, layer, temp] { return SwapInPackageLayer(file, layer, temp); },
      [file, temp] { DropPackageLayer(file, temp); });
  return S_OK;
}

// A workspace whose datasets are the layers of one store. It shares the store with whoever else
// holds it and keeps it alive. OpenWorkspaceOfPath also uses it for other files that hold several
// layers.
class GpkgWorkspace final : public ComObject<IWorkspace, IFeatureWorkspace> {
 public:
  explicit GpkgWorkspace(std::shared_ptr<OgrStore> s) : s_(std::move(s)) {}
  HRESULT get_ConnectionProperties(IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_WorkspaceFactory(IWorkspaceFactory** f) override { return MakeFactory(CLSID_GeoPackageWorkspaceFactory, f); }
  HRESULT get_Datasets(LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_DatasetNames(LONG type, VARIANT* names) override {
    if (!names) return E_POINTER;
    // The VARIANT is treated as uninitialised: a value it held before is overwritten and not
    // released, so clearing it is up to the caller.
    VariantInit(names);
    // The names are copied out under the lock, and the sorting and the building of the array are
    // done after it is released.
    std::vector<std::string> found;
    {
      std::lock_guard lock(s_->mu);
      for (int i = 0; s_->ds && i < s_->ds->GetLayerCount(); ++i) {
        OGRLayer* l = s_->ds->GetLayer(i);
        // A layer with at least one geometry field counts as a feature class, any other as a
        // table. A type other than the three tested matches nothing and gives an empty array, not
        // an error.
        bool geo = l->GetLayerDefn()->GetGeomFieldCount() > 0;
        if (type == quorDTAny || (type == quorDTFeatureClass && geo) || (type == quorDTTable && !geo)) found.push_back(l->GetName());
      }
    }
    // The order is by byte value, so "Zones" comes before "areas".
    std::sort(found.begin(), found.end());
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(found.size()));
    if (!a) return E_OUTOFMEMORY;
    // The strings are written straight into the array's memory and belong to it from then on;
    // destroying the array frees them, so they must not be freed here.
    for (size_t i = 0; i < found.size(); ++i) static_cast<BSTR*>(a->pvData)[i] = Bstr(found[i]);
    names->vt = VT_ARRAY | VT_BSTR, names->parray = a;
    return S_OK;
  }
  HRESULT get_PathName(BSTR* p) override { return p ? (*p = Bstr(s_->path), S_OK) : E_POINTER; }
  HRESULT get_Type(LONG* t) override { return t ? (*t = quorLocalDatabaseWorkspace, S_OK) : E_POINTER; }
  HRESULT get_IsDirectory(VARIANT_BOOL* d) override { return d ? (*d = VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT Exists(VARIANT_BOOL* e) override {
    std::error_code ec;
    return e ? (*e = fs::exists(s_->path, ec) ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT OpenTable(BSTR name, ITable** t) override { return Open(name, false, uuidof<ITable>(), reinterpret_cast<void**>(t)); }
  HRESULT OpenFeatureClass(BSTR name, IFeatureClass** f) override {
    return Open(name, true, uuidof<IFeatureClass>(), reinterpret_cast<void**>(f));
  }
  HRESULT CreateTable(BSTR name, IFields* fields, const CLSID*, const CLSID*, BSTR, ITable** t) override {
    return Create(name, fields, false, nullptr, uuidof<ITable>(), reinterpret_cast<void**>(t));
  }
  HRESULT CreateFeatureClass(BSTR name, IFields* fields, const CLSID*, const CLSID*, int32_t, BSTR shapeField, BSTR,
                             IFeatureClass** f) override {
    return Create(name, fields, true, shapeField, uuidof<IFeatureClass>(), reinterpret_cast<void**>(f));
  }

 private:
  HRESULT Open(BSTR name, bool fc, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string n = Utf8(name);
    // Taken before ChooseLayer and kept through OpenStoreLayer, so the dataset cannot be closed by
    // a holder of the mutex between finding the layer and opening it.
    std::lock_guard lock(s_->mu);
    OGRLayer* layer = nullptr;
    // ChooseLayer is called elsewhere with an empty name to pick a file's layer by itself. In a
    // workspace the caller has to say which layer is meant, so an empty name stops here.
    if (n.empty()) return Fail(QUOR_E_FILE_NOT_FOUND, "No layer of '" + s_->path + "' is named");
    HRESULT hr = ChooseLayer(s_->ds, s_->path, n, &layer);
    if (FAILED(hr)) return hr;
    return OpenStoreLayer(s_, n, fc, "'" + s_->path + "/" + n + "'", riid, out);
  }
  HRESULT Create(BSTR name, IFields* fields, bool fc, BSTR shapeField, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string n = Utf8(name);
    return CreatePackageLayerIn(s_, n, fields, fc, Utf8(shapeField), "'" + s_->path + "/" + n + "'", riid, out);
  }
  std::shared_ptr<OgrStore> s_;
};

// A factory of one workspace kind.
class FactoryImpl final : public ComObject<IWorkspaceFactory> {
 public:
  explicit FactoryImpl(const CLSID& kind) : kind_(kind) {}
  HRESULT IsWorkspace(BSTR path, VARIANT_BOOL* is) override {
    if (!is) return E_POINTER;
    std::string p = Utf8(path);
    std::error_code ec;
    // The tests leave a plain 0 or 1, which the last assignment turns into VARIANT_TRUE (-1) or
    // VARIANT_FALSE. The extension is compared in lower case, so "A.GPKG" counts, and the
    // error_code overloads answer false for an unreadable path where the others would throw.
    if (kind_ == CLSID_GeoPackageWorkspaceFactory) *is = fs::is_regular_file(p, ec) && Lower(fs::path(p).extension().string()) == ".gpkg";
    else if (kind_ == CLSID_InMemoryWorkspaceFactory) *is = VARIANT_TRUE;
    else *is = fs::is_directory(p, ec);
    *is = *is ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT OpenFromFile(BSTR path, LONG, IWorkspace** ws) override {
    if (!ws) return E_POINTER;
    // A null path is taken as an empty one, while text that cannot be converted is refused, so
    // that a damaged path is not mistaken for an empty one.
    auto p = path ? WideToUtf8(path) : std::optional<std::string>(std::string());
    if (!p) return Fail(E_INVALIDARG, "The workspace path is not valid text");
    if (kind_ == CLSID_InMemoryWorkspaceFactory) return MemoryWorkspace(ws);
    if (kind_ == CLSID_GeoPackageWorkspaceFactory) return OpenGeoPackageWorkspace(*p, false, ws);
    // A folder factory also opens a GeoPackage file, so a path is enough.
    std::error_code ec;
    if (fs::is_regular_file(*p, ec) && Lower(fs::path(*p).extension().string()) == ".gpkg")
      return OpenGeoPackageWorkspace(*p, false, ws);
    return OpenFolderWorkspace(*p, ws);
  }
  HRESULT Create(BSTR parent, BSTR name, IWorkspace** ws) override {
    if (!ws) return E_POINTER;
    *ws = nullptr;
    std::string dir = Utf8(parent), n = Utf8(name);
    // Comes before the name is joined to the folder: a name with a separator, or "..", would
    // otherwise lead out of dir. The in-memory kind uses neither parent nor name, but a bad name
    // is still refused.
    HRESULT hr = CheckObjectName(n, "workspace");
    if (FAILED(hr)) return hr;
    if (kind_ == CLSID_InMemoryWorkspaceFactory) return MemoryWorkspace(ws);
    hr = CheckWritableFolder(dir);
    if (FAILED(hr)) return hr;
    std::string path = (fs::path(dir) / n).string();
    if (kind_ == CLSID_GeoPackageWorkspaceFactory) {
      // "survey" becomes "survey.gpkg", while "survey.GPKG" stays as it is.
      if (Lower(fs::path(path).extension().string()) != ".gpkg") path += ".gpkg";
      return OpenGeoPackageWorkspace(path, true, ws);
    }
    std::error_code ec;
    if (fs::exists(path, ec)) return Fail(QUOR_E_ALREADY_EXISTS, "Cannot make the folder '" + path + "': it exists already");
    // Makes the last level alone; the folder above it was checked by CheckWritableFolder.
    if (!fs::create_directory(path, ec)) return Fail(E_ACCESSDENIED, "Cannot make the folder '" + path + "': " + ec.message());
    return OpenFolderWorkspace(path, ws);
  }
  HRESULT get_WorkspaceType(LONG* t) override {
    if (!t) return E_POINTER;
    *t = kind_ == CLSID_GeoPackageWorkspaceFactory ? quorLocalDatabaseWorkspace
         : kind_ == CLSID_InMemoryWorkspaceFactory ? quorMemoryWorkspace
                                                   : quorFileSystemWorkspace;
    return S_OK;
  }
  HRESULT get_WorkspaceDescription(BSTR* t) override {
    if (!t) return E_POINTER;
    *t = Bstr(kind_ == CLSID_GeoPackageWorkspaceFactory ? "GeoPackage" : kind_ == CLSID_InMemoryWorkspaceFactory ? "In-memory workspace" : "Folder");
    return S_OK;
  }
  HRESULT get_ClassIdentity(IClassIdentity** id) override { return CreateClassIdentity(kind_, id); }

 private:
  CLSID kind_;
};

HRESULT MakeFactory(const CLSID& kind, IWorkspaceFactory** out) { return MakeObject<FactoryImpl>(out, kind); }

HRESULT FactoryCreator(const CLSID& kind, IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Holds the reference from creation. QueryInterface adds the caller's own, so when riid is not
  // supported the factory is freed on return.
  ComPtr<IWorkspaceFactory> f;
  HRESULT hr = MakeFactory(kind, f.put());
  return FAILED(hr) ? hr : f->QueryInterface(riid, ppv);
}

// A name without an extension a vector format knows is a Shapefile's.
std::string WithExtension(const std::string& name, bool featureClass) {
  // Both tests are needed: a dot alone does not make a format. "roads" becomes "roads.shp" or
  // "roads.dbf", and "roads.v2", if no driver takes ".v2", becomes "roads.v2.shp" and not a file
  // of an unknown kind.
  if (!fs::path(name).extension().empty() && VectorDriverForPath(name)) return name;
  return name + (featureClass ? ".shp" : ".dbf");
}

HRESULT OpenFileLayer(const std::string& path, bool fc, REFIID riid, void** out) {
  std::shared_ptr<OgrStore> s;
  HRESULT hr = OpenStore(path, CLSID_ShapefileWorkspaceFactory, fs::path(path).parent_path().string(), &s);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(s->mu);
  OGRLayer* layer = nullptr;
  // The empty name leaves the choice of layer to ChooseLayer, as the path names a file and no
  // layer. The layer is then opened under its own name, which need not be the file's.
  hr = ChooseLayer(s->ds, path, "", &layer);
  if (FAILED(hr)) return hr;
  return OpenStoreLayer(s, layer->GetName(), fc, "'" + path + "'", riid, out);
}

}  // namespace

HRESULT feature_parts::GeoPackageWorkspaceOf(const std::shared_ptr<OgrStore>& store, IWorkspace** out) {
  return MakeObject<GpkgWorkspace>(out, store);
}

HRESULT CheckObjectName(const std::string& name, const char* what) {
  // The length is counted in bytes, so a name of non-ASCII letters reaches 160 sooner: at two
  // bytes a letter, 80 letters are the most.
  bool ok = !name.empty() && name.size() <= 160 && name != "." && name != "..";
  // A field's name is written into where clauses; a table's or feature
  // class's is a file's and reaches GDAL only as a name, so it may hold an
  // apostrophe or ';' as any file name may.
  const bool field = std::string_view(what) == "field";
  // Read as unsigned: with a signed char the bytes of a non-ASCII UTF-8 letter would be negative,
  // fall below 0x20 and be refused as control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == '/' || c == '\\' || c == '"' || c == '`' || (field && (c == '\'' || c == ';'))) ok = false;
  if (!ok) return Fail(E_INVALIDARG, std::string("Not a valid ") + what + " name: '" + name + "'");
  return S_OK;
}

HRESULT CreateClassIdentity(REFCLSID clsid, IClassIdentity** out) { return MakeObject<ClassIdentity>(out, clsid); }

HRESULT CreateFolderWorkspaceFactory(IUnknown* outer, REFIID riid, void** ppv) {
  return FactoryCreator(CLSID_ShapefileWorkspaceFactory, outer, riid, ppv);
}
HRESULT CreateGeoPackageWorkspaceFactory(IUnknown* outer, REFIID riid, void** ppv) {
  return FactoryCreator(CLSID_GeoPackageWorkspaceFactory, outer, riid, ppv);
}
HRESULT CreateMemoryWorkspaceFactory(IUnknown* outer, REFIID riid, void** ppv) {
  return FactoryCreator(CLSID_InMemoryWorkspaceFactory, outer, riid, ppv);
}

HRESULT OpenLayerInFolder(const std::string& folder, const std::string& name, bool fc, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = CheckObjectName(name, fc ? "feature class" : "table");
  if (FAILED(hr)) return hr;
  // An empty folder stands for the in-memory workspace. Callers with a bare file name therefore
  // pass "." for the current folder.
  if (folder.empty()) {
    auto s = MemoryStore();
    std::lock_guard lock(s->mu);
    if (!s->ds || !s->ds->GetLayerByName(name.c_str()))
      return Fail(QUOR_E_FILE_NOT_FOUND, "The table 'memory/" + name + "' does not exist");
    return OpenStoreLayer(s, name, fc, "'memory/" + name + "'", riid, out);
  }
  std::string path = (fs::path(folder) / name).string();
  // A table of a Shapefile is its .dbf; open the .shp when it is there.
  // A file named with its extension (GeoJSON, CSV...) opens as it is.
  if (!fc && fs::path(name).extension().empty()) {
    // For the table "roads", "roads.shp" is opened if it exists. Otherwise the path becomes
    // "roads.dbf", whether or not that exists, and opening it tells the caller if it is missing.
    std::string shp = path + ".shp";
    path = PathExists(shp) ? shp : path + ".dbf";
  } else if (bool dir = false; !PathExists(path, &dir) || dir) {
    // Reached when nothing has the exact name, or when a folder has it: a feature class "roads"
    // beside a folder "roads" still opens "roads.shp".
    path = (fs::path(folder) / WithExtension(name, fc)).string();
  }
  return OpenFileLayer(path, fc, riid, out);
}

namespace {

// A layer of a GeoPackage file, made with the file when it is not there.
HRESULT CreatePackageLayer(const VectorTarget& t, IFields* fields, bool fc, const std::string& shapeField, REFIID riid,
                           void** out) {
  std::error_code ec;
  // Both are worked out before the package is opened, since opening may create it. made is false
  // if an earlier layer of this run has already staged the package, and that keeps the clean-up
  // below from deleting the earlier layer along with it.
  const bool absent = !fs::exists(t.file, ec), made = absent && RunOutputTemp(t.file).empty();
  // Taken before the package is opened, so its layers are read as the run
  // writing before this one left them.
  PackageWriteLock writing;
  // The lock is for a package that stands at its final name; when there is none there, no earlier
  // writer's layers have to be waited for.
  HRESULT hr = absent ? S_OK : writing.Take(t.file);
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspace> ws;
  // absent is also true for a package this run has staged. OpenGeoPackageWorkspace then finds the
  // temporary first and opens it instead of creating another.
  hr = OpenGeoPackageWorkspace(t.file, absent, ws.put());
  if (FAILED(hr)) return hr;
  // The file written: the package's temporary while the run stages it.
  const std::string written = WorkspacePathOf(ws.get());
  std::shared_ptr<OgrStore> s;
  if (FAILED(hr = OpenStore(written, CLSID_GeoPackageWorkspaceFactory, written, &s))) return hr;
  // Messages name the package as it was asked for, even while it is written at its temporary.
  const std::string what = "'" + t.file + "/" + t.layer + "'";
  hr = CreatePackageLayerIn(s, t.layer, fields, fc, shapeField, what, riid, out);
  if (FAILED(hr) && made) {
    // The package made here, at its temporary when the run stages it.
    const std::string err = LastErrorMessage(), file = s->path;
    ws = nullptr;
    s->Close();
    ForgetStore(file);
    fs::remove(file, ec);
    return Fail(hr, err);
  }
  return hr;
}

}  // namespace

HRESULT CreateLayerInFolder(const std::string& folder, const std::string& name, IFields* fields, bool fc,
                            const std::string& shapeField, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // "<file>.gpkg/<layer>": the target's resolution checks both names.
  const bool packageLayer = Lower(name).find(".gpkg/") != std::string::npos;
  HRESULT hr = packageLayer ? S_OK : CheckObjectName(name, fc ? "feature class" : "table");
  if (FAILED(hr)) return hr;
  // A memory layer goes straight to CreateLayer: no file is written, so the handling of
  // temporaries and the run's end below does not apply.
  if (folder.empty()) return CreateLayer(MemoryStore(), name, fields, fc, shapeField, "'memory/" + name + "'", riid, out);
  hr = CheckWritableFolder(folder);
  if (FAILED(hr)) return hr;
  VectorTarget target;
  if (FAILED(hr = ResolveVectorOutput((fs::path(folder) / name).string(), !fc, &target))) return hr;
  // The package has to lie directly in this folder: "b.gpkg/x" passes, while "sub/b.gpkg/x"
  // resolves to a file whose parent is folder/sub and is refused. The comparison is needed because
  // such names skipped CheckObjectName.
  if (packageLayer && (!target.package || fs::path(target.file).parent_path() != fs::path(folder)))
    return Fail(E_INVALIDARG, "Not a valid table name: '" + name + "'");
  if (target.package) return CreatePackageLayer(target, fields, fc, shapeField, riid, out);
  const std::string& path = target.file;
  // Named as the user named it, not as a temporary a tool writes it at.
  std::string what = "'" + RunOutputPath(path) + "'";
  std::error_code ec;
  const bool shp = Lower(fs::path(path).extension().string()) == ".shp";
  // For a Shapefile the .dbf is looked at as well: a lone "roads.dbf" is a table already there,
  // and making "roads.shp" would write over it. For other formats this is the path itself.
  const std::string table = shp ? fs::path(path).replace_extension(".dbf").string() : path;
  std::string writeAt = path;
  // A shared box, because closeStore is registered before the store exists; it is filled once the
  // store is made, and the copies of the action see it. The pointer inside is weak so that a
  // waiting action does not keep the store alive.
  auto store = std::make_shared<std::weak_ptr<OgrStore>>();
  // What still holds the temporary is closed before it is linked into place.
  auto closeStore = [store, path] {
    if (auto s = store->lock()) {
      std::lock_guard lock(s->mu);
      ForgetStore(s->path);
      s->Close();
    }
    // A store remembered under the final name is forgotten too, since after the commit that path
    // names different data.
    ForgetStore(path);
  };
  if (!fs::exists(path, ec) && !fs::exists(table, ec)) {
    // A new output the run names: written beside its name and linked into
    // place at the run's end only while the name is still free, so of two
    // runs making it one fails and leaves the other's.
    if (IsRunOutputName(path) && FAILED(hr = DeferToRunEnd(path, &writeAt, closeStore, false))) return hr;
  } else {
    if (!ReplaceExistingLayers()) return Fail(QUOR_E_ALREADY_EXISTS, "Cannot create " + what + ": it exists already");
    // Only what a table or feature class is made of: regular files.
    for (const std::string& file : {path, table}) {
      // symlink_status does not follow links, so a symbolic link at the name is refused as well,
      // even one to a regular file. A missing file passes: a Shapefile may have one of the two and
      // not the other.
      const auto status = fs::symlink_status(file, ec);
      if (fs::exists(status) && !fs::is_regular_file(status))
        return Fail(QUOR_E_ALREADY_EXISTS, "Cannot replace '" + file + "': it is not a regular file");
    }
    // Written beside the old one, which stays until the run has succeeded.
    if (FAILED(hr = DeferToRunEnd(path, &writeAt, closeStore))) return hr;
  }
  EnsureGdal();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  auto s = std::make_shared<OgrStore>();
  *store = s;
  // The store goes by the place it is written at, while shown keeps the final path.
  s->path = writeAt;
  s->workspace = folder;
  s->kind = CLSID_ShapefileWorkspaceFactory;
  s->update = true;
  s->made = true;
  s->shown = path;
  s->ds = target.driver->Create(writeAt.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  if (!s->ds) return Fail(E_FAIL, "Cannot create " + what + ": " + GdalErrorText("refused"));
  // A layer named for its file is named for the temporary until the commit.
  const bool namedForFile = writeAt != path && target.layer == fs::path(path).stem().string();
  hr = CreateLayer(s, namedForFile ? fs::path(writeAt).stem().string() : target.layer, fields, fc, shapeField, what,
                   riid, out);
  if (FAILED(hr)) {
    std::string err = LastErrorMessage();
    s->made = false;  // its failure is told here
    s->Close();
    // Comes after Close, so the driver no longer holds the files, and works on writeAt, so when a
    // temporary is in use the old dataset at path is not touched.
    RemoveDatasetParts(writeAt);
    return Fail(hr, err);
  }
  // Remembered once the layer stands, so a failed creation leaves no entry behind.
  RememberStore(writeAt, s);
  return hr;
}

HRESULT OpenOutputWorkspace(const std::string& path, bool table, IWorkspace** ws, std::string* name) {
  if (!ws || !name) return E_POINTER;
  *ws = nullptr;
  // Memory has no file or format to resolve, so the reading and writing routes share one function
  // for it.
  if (path.rfind("memory/", 0) == 0) return OpenWorkspaceOfPath(path, ws, name);
  VectorTarget t;
  HRESULT hr = ResolveVectorOutput(path, table, &t);
  if (FAILED(hr)) return hr;
  std::error_code ec;
  // An existing package is itself the workspace, and the name is the layer's. One that is not
  // there yet is not created here: "out/b.gpkg/x" gives the folder "out" and the name "b.gpkg/x",
  // a form CreateLayerInFolder recognises by its ".gpkg/".
  if (t.package && fs::is_regular_file(t.file, ec)) {
    *name = t.layer;
    return OpenGeoPackageWorkspace(t.file, false, ws);
  }
  // Made on creation, in its folder, under the name as given.
  const fs::path file(t.package ? t.file : path);
  *name = t.package ? file.filename().string() + "/" + t.layer : file.filename().string();
  const std::string folder = file.parent_path().string();
  // A bare file name has no parent path. It becomes "." because an empty folder would mean the
  // in-memory workspace to the functions that open and create by folder.
  return OpenFolderWorkspace(folder.empty() ? "." : folder, ws);
}

HRESULT CreateField(const std::string& name, int32_t type, IField** out, LONG length) {
  if (!out) return E_POINTER;
  FieldImpl* f = MakeField(name, type);
  f->length_ = length;
  *out = f;
  return S_OK;
}

HRESULT CreateShapeField(const std::string& name, int32_t geometryType, bool hasZ, ISpatialReference* sr, IField** out) {
  if (!out) return E_POINTER;
  auto* def = NewObject<GeometryDefImpl>();
  HRESULT hr = def->put_GeometryType(geometryType);
  def->put_HasZ(hasZ ? VARIANT_TRUE : VARIANT_FALSE);
  def->putref_SpatialReference(sr);
  FieldImpl* f = MakeField(name, quorFieldTypeGeometry);
  // Attach takes over the reference from creation without adding one, so the definition is freed
  // with the field.
  f->def_ = ComPtr<IGeometryDef>::Attach(def);
  *out = f;
  return hr;
}

HRESULT CreateFields(IFieldsEdit** out) { return MakeObject<FieldsImpl>(out); }
HRESULT CreateGeometryDef(IGeometryDefEdit** out) { return MakeObject<GeometryDefImpl>(out); }

HRESULT CreateQueryFilter(const std::string& where, IQueryFilter** out) {
  if (!out) return E_POINTER;
  auto* f = NewObject<FilterImpl>(false);
  BSTR w = Bstr(where);
  f->put_WhereClause(w);
  // A BSTR passed in stays the caller's under COM rules, so it is freed here after the call.
  SysFreeString(w);
  *out = f;
  return S_OK;
}

HRESULT CreateSpatialFilter(IGeometry* geometry, int32_t rel, ISpatialFilter** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Owned by a smart pointer until the relation has been accepted: a refused rel frees the filter
  // and leaves *out null, and Detach hands the reference to the caller on success.
  auto f = ComPtr<FilterImpl>::Attach(NewObject<FilterImpl>(true));
  f->putref_Geometry(geometry);
  HRESULT hr = f->put_SpatialRel(rel);
  if (FAILED(hr)) return hr;
  *out = f.Detach();
  return S_OK;
}

namespace {

// A new package the run names is made beside its name and linked into place
// at the run's end only while the name is still free: of two runs making it
// one fails and leaves the other's, and a run that fails leaves none.
HRESULT StagePackage(const std::string& path, std::string* temp, std::shared_ptr<std::weak_ptr<OgrStore>>* held) {
  // Shared because the commit and the discard action both hold it, and one of them runs long after
  // this function has returned.
  auto pending = std::make_shared<PendingOutput>();
  // If the reservation fails, nothing has been registered for the run's end yet, so there is
  // nothing to undo.
  HRESULT hr = pending->Reserve(path, false, true);
  if (FAILED(hr)) return hr;
  *temp = pending->Path();
  // Empty for now. OpenGeoPackageWorkspace fills it through held once the dataset exists; if that
  // fails, both actions find no store and skip the closing.
  auto store = std::make_shared<std::weak_ptr<OgrStore>>();
  *held = store;
  const std::string at = *temp;
  DeferToRunEnd(
      path, at,
      [pending, store, at, path]() -> HRESULT {
        // What still holds it is closed first, and its last pages written.
        if (auto s = store->lock()) {
          std::lock_guard lock(s->mu);
          ForgetStore(at);
          // Set before Close because closing writes out what is still buffered. A write that fails
          // there returns an error before Commit, so an incomplete package does not get the final
          // name.
          WriteWatch watch;
          s->Close();
          if (watch.Failed()) return watch.Report("Cannot write the output '" + path + "'", path);
        }
        ForgetStore(at);
        return pending->Commit();
      },
      [pending, store, at]() mutable {
        if (auto s = store->lock()) {
          std::lock_guard lock(s->mu);
          s->Close();
        }
        ForgetStore(at);
        // Gives up this action's share of the reservation, which is why the lambda is mutable; the
        // commit action holds a share of its own.
        pending.reset();
      });
  return S_OK;
}

}  // namespace

HRESULT OpenGeoPackageWorkspace(const std::string& path, bool create, IWorkspace** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::shared_ptr<OgrStore> s;
  // A package this run is making is written at its temporary until the
  // run ends: its later layers go there too.
  if (const std::string staged = RunOutputTemp(path); !staged.empty() && !PathExists(path) && PathExists(staged)) {
    // create is not looked at on this route: a second layer made in the same run joins the package
    // begun for the first. Once the package stands under its final name the condition no longer
    // holds and it is opened there.
    HRESULT hr = OpenStore(staged, CLSID_GeoPackageWorkspaceFactory, staged, &s);
    if (FAILED(hr)) return hr;
    return MakeObject<GpkgWorkspace>(out, s);
  }
  if (!create) {
    HRESULT hr = OpenStore(path, CLSID_GeoPackageWorkspaceFactory, path, &s);
    if (FAILED(hr)) return hr;
    return MakeObject<GpkgWorkspace>(out, s);
  }
  std::string folder = fs::path(path).parent_path().string();
  HRESULT hr = CheckWritableFolder(folder.empty() ? "." : folder);
  if (FAILED(hr)) return hr;
  std::error_code ec;
  // An existing file is refused whatever ReplaceExistingLayers says, as that setting replaces
  // layers and not whole packages.
  if (fs::exists(path, ec)) return Fail(QUOR_E_ALREADY_EXISTS, "Cannot create '" + path + "': it exists already");
  EnsureGdal();
  GDALDriver* d = VectorDriverFor("gpkg");
  if (!d) return Fail(E_FAIL, "GeoPackages cannot be written on this platform");
  std::string at = path;
  std::shared_ptr<std::weak_ptr<OgrStore>> held;
  // at becomes the temporary here. For a package the run does not name, at stays the final path
  // and held stays null.
  if (IsRunOutputFile(path) && FAILED(hr = StagePackage(path, &at, &held))) return hr;
  // Creating the package writes its first tables.
  WriteWatch watch;
  CPLErrorReset();
  s = std::make_shared<OgrStore>();
  // Path and workspace are both the place written, so get_PathName answers with the temporary
  // while the package is staged, and later layers of the run follow it there.
  s->path = at, s->workspace = at, s->kind = CLSID_GeoPackageWorkspaceFactory, s->update = true;
  s->ds = d->Create(at.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  if (!s->ds) {
    // A creation that failed halfway may leave a file. It is removed so that the next attempt does
    // not stop at "exists already"; if the removal fails too, the creation error is still the one
    // reported.
    fs::remove(at, ec);
    if (watch.Failed()) return watch.Report("Cannot create '" + path + "'", path);
    return Fail(E_FAIL, "Cannot create '" + path + "': " + GdalErrorText("refused"));
  }
  // From here on the actions at the run's end can find the store and close it before the file is
  // linked or dropped.
  if (held) *held = s;
  RememberStore(at, s);
  return MakeObject<GpkgWorkspace>(out, s);
}

HRESULT ReplacePackageLayer(const std::string& file, const std::string& layer, const std::string& temp) {
  return SwapInPackageLayer(file, layer, temp);
}

namespace {
// One setting for the whole process, off at the start. CreatePackageLayerIn and
// CreateLayerInFolder read it when they meet an existing layer or file, so it has to be set before
// the output is created.
std::atomic<bool> g_replaceLayers{false};
}  // namespace

void SetReplaceExistingLayers(bool replace) { g_replaceLayers.store(replace); }
bool ReplaceExistingLayers() { return g_replaceLayers.load(); }

std::string TableFileOfPath(const std::string& path, bool featureClass) {
  const std::string lower = Lower(path);
  // Memory tables, package layers and whole packages have no table file of their own and come back
  // unchanged. The length test keeps a path that is just ".gpkg" from counting as a package.
  if (path.rfind("memory/", 0) == 0 || lower.find(".gpkg/") != std::string::npos ||
      (lower.size() > 5 && lower.compare(lower.size() - 5, 5, ".gpkg") == 0))
    return path;
  const fs::path p(path);
  return (p.parent_path() / WithExtension(p.filename().string(), featureClass)).string();
}

HRESULT OpenWorkspaceOfPath(const std::string& path, IWorkspace** ws, std::string* name) {
  if (!ws || !name) return E_POINTER;
  *ws = nullptr;
  // The prefix is matched with its case as written, unlike ".gpkg" below, and its seven characters
  // are cut off: "memory/tmp" gives "tmp".
  if (path.rfind("memory/", 0) == 0) {
    *name = path.substr(7);
    return MemoryWorkspace(ws);
  }
  // "<file>.gpkg/<layer>"
  std::string lower = Lower(path);
  // Searched in the lower-case copy, but the pieces are cut from path so they keep their case. For
  // "d/b.gpkg/x" at is 3: the name starts at 9, giving "x", and the file is the first 8
  // characters, "d/b.gpkg".
  size_t at = lower.find(".gpkg/");
  if (at != std::string::npos) {
    *name = path.substr(at + 6);
    return OpenGeoPackageWorkspace(path.substr(0, at + 5), false, ws);
  }
  // "<file>.gpkg": its only layer, as GDAL's tools take a one-layer file.
  bool isFolder = false;
  if (lower.size() > 5 && lower.compare(lower.size() - 5, 5, ".gpkg") == 0 && PathExists(path, &isFolder) && !isFolder) {
    std::shared_ptr<OgrStore> s;
    HRESULT hr = OpenStore(path, CLSID_GeoPackageWorkspaceFactory, path, &s);
    if (FAILED(hr)) return hr;
    {
      // The name belongs to the dataset, so it is copied while the lock is held; the scope ends
      // before the workspace is made.
      std::lock_guard lock(s->mu);
      OGRLayer* layer = nullptr;
      hr = ChooseLayer(s->ds, path, "", &layer);
      if (FAILED(hr)) return hr;
      *name = layer->GetName();
    }
    return MakeObject<GpkgWorkspace>(ws, s);
  }
  // "<file>/<layer>" of any other file of layers: the file is their
  // workspace, as a GeoPackage is.
  if (const LayerPath split = SplitLayerPath(path); !split.layer.empty()) {
    std::shared_ptr<OgrStore> s;
    HRESULT hr = OpenStore(split.file, CLSID_GeoPackageWorkspaceFactory, split.file, &s);
    if (FAILED(hr)) return hr;
    *name = split.layer;
    return MakeObject<GpkgWorkspace>(ws, s);
  }
  // What is left is read as a file in a folder. This branch does not look at the file itself, so a
  // missing one shows when the name is opened in the workspace.
  fs::path p(path);
  *name = p.filename().string();
  std::string folder = p.parent_path().string();
  return OpenFolderWorkspace(folder.empty() ? "." : folder, ws);
}

HRESULT OpenTable(const std::string& path, ITable** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IWorkspace> ws;
  std::string name;
  HRESULT hr = OpenWorkspaceOfPath(path, ws.put(), &name);
  if (FAILED(hr)) return hr;
  ComPtr<IFeatureWorkspace> fw;
  // Tables are opened through the feature workspace interface, so a workspace without it cannot
  // serve the request.
  if (FAILED(ws->QueryInterface(uuidof<IFeatureWorkspace>(), fw.put_void()))) return E_NOINTERFACE;
  BSTR b = Bstr(name);
  hr = fw->OpenTable(b, out);
  // Freed whether or not the table opened, which is why the result is kept in hr and returned
  // afterwards.
  SysFreeString(b);
  return hr;
}

HRESULT OpenFeatureClass(const std::string& path, IFeatureClass** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IWorkspace> ws;
  std::string name;
  HRESULT hr = OpenWorkspaceOfPath(path, ws.put(), &name);
  if (FAILED(hr)) return hr;
  ComPtr<IFeatureWorkspace> fw;
  if (FAILED(ws->QueryInterface(uuidof<IFeatureWorkspace>(), fw.put_void()))) return E_NOINTERFACE;
  BSTR b = Bstr(name);
  hr = fw->OpenFeatureClass(b, out);
  SysFreeString(b);
  return hr;
}

LONG ShapeFieldIndex(IUnknown* featureClass) {
  ComPtr<IFeatureClass> fc;
  // A null object, and one that is not a feature class such as a plain table, gives -1, the same
  // answer as for a feature class without a shape field name.
  if (!featureClass || FAILED(featureClass->QueryInterface(uuidof<IFeatureClass>(), fc.put_void()))) return -1;
  BSTR name = nullptr;
  LONG index = -1;
  if (SUCCEEDED(fc->get_ShapeFieldName(&name)) && name && *name) fc->FindField(name, &index);
  // SysFreeString accepts null, so no test is needed when no name was given.
  SysFreeString(name);
  return index;
}

HRESULT CopyAttributeTable(const GDALRasterAttributeTable* rat, const std::string& name, ITable** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // No table is not an error: S_FALSE passes SUCCEEDED with *out null, so a caller has to test the
  // pointer or the exact code before using the table.
  if (!rat) return S_FALSE;
  EnsureGdal();
  GDALDriver* d = GetGDALDriverManager()->GetDriverByName("Memory");
  if (!d) return Fail(E_FAIL, "No in-memory tables on this platform");
  // This store is not passed to RememberStore, so opening by path does not find it; it is handed
  // to AttributeTableOf at the end.
  auto s = std::make_shared<OgrStore>();
  s->kind = CLSID_InMemoryWorkspaceFactory;
  s->ds = d->Create(name.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  if (!s->ds) return Fail(E_FAIL, "Cannot copy the attribute table of '" + name + "'");
  OGRLayer* l = s->ds->CreateLayer(name.c_str(), nullptr, wkbNone, nullptr);
  if (!l) return Fail(E_FAIL, "Cannot copy the attribute table of '" + name + "'");
  int cols = rat->GetColumnCount();
  for (int c = 0; c < cols; ++c) {
    GDALRATFieldType t = rat->GetTypeOfCol(c);
    // Column types other than integer and real become text, and the switch in the row loop divides
    // them the same way, so the two have to change together. Fields are made in column order
    // because the rows use the column number as the field index.
    OGRFieldDefn f(rat->GetNameOfCol(c), t == GFT_Integer ? OFTInteger : t == GFT_Real ? OFTReal : OFTString);
    l->CreateField(&f);
  }
  for (int r = 0; r < rat->GetRowCount(); ++r) {
    OGRFeature f(l->GetLayerDefn());
    for (int c = 0; c < cols; ++c) {
      switch (rat->GetTypeOfCol(c)) {
        case GFT_Integer: f.SetField(c, rat->GetValueAsInt(r, c)); break;
        case GFT_Real: f.SetField(c, rat->GetValueAsDouble(r, c)); break;
        default: f.SetField(c, rat->GetValueAsString(r, c));
      }
    }
    // The row number becomes the feature's id, counted from 0, so an id in the copy leads back to
    // its row in the raster's table.
    f.SetFID(r);
    // A row that cannot be copied must not go missing quietly.
    if (l->CreateFeature(&f) != OGRERR_NONE) return Fail(E_FAIL, "Cannot copy the attribute table of '" + name + "'");
  }
  return AttributeTableOf(s, name, out);
}

}  // namespace quor::data
