/*
 * Shares open OGR datasets by path and settles what happens when a newly made output is closed.
 * OpenStore looks in g_stores first, and the tables and cursors holding the shared pointer decide
 * how long a dataset stays open. When the last one lets go, OgrStore's destructor closes it,
 * through CloseMadeStore for outputs, and DeferStoreFailure passes on a failure no caller has
 * heard of.
 */
#include "platform/host/data/feature_parts.h"

#include "platform/host/data/ogr_store.h"
#include "platform/host/data/pending_output.h"
#include "platform/host/data/vector_input.h"
#include "platform/host/data/vector_output.h"

#include <map>

namespace quor::data::feature_parts {

namespace {

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

std::mutex g_storesMu;
// Weak pointers keep this map from holding files open; an expired entry stays until it is replaced
// or erased.
std::map<std::string, std::weak_ptr<OgrStore>> g_stores;

}  // namespace

std::shared_ptr<OgrStore> MemoryStore() {
  static auto s = [] {
    auto st = std::make_shared<OgrStore>();
    st->ds = OgrStore::MemoryDataset();
    st->update = true;
    st->kind = CLSID_InMemoryWorkspaceFactory;
    return st;
  }();
  return s;
}

// Opens (or finds open) the OGR dataset of a file; for update when it can.
HRESULT OpenStore(const std::string& path, const CLSID& kind, const std::string& workspace,
                  std::shared_ptr<OgrStore>* out) {
  EnsureGdal();
  // Held through the open itself, so two threads asking for one path cannot open it twice. A store
  // found here keeps the kind and workspace of its first opening.
  std::lock_guard lock(g_storesMu);
  auto it = g_stores.find(path);
  if (it != g_stores.end())
    if (auto s = it->second.lock()) {
      *out = s;
      return S_OK;
    }
  if (!PathExists(path)) return Fail(QUOR_E_FILE_NOT_FOUND, "The dataset '" + path + "' does not exist");
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  auto s = std::make_shared<OgrStore>();
  s->path = path;
  s->workspace = workspace;
  s->kind = kind;
  s->ds = GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
  s->update = s->ds != nullptr;
  if (!s->ds) s->ds = GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  if (!s->ds)
    return Fail(QUOR_E_BAD_FORMAT, "The dataset '" + path + "' cannot be opened: " + GdalErrorText("not a format OGR reads"));
  g_stores[path] = s;
  *out = s;
  return S_OK;
}

// Stores only a weak reference: the caller must hold the store, or the next OpenStore opens the
// file anew.
void RememberStore(const std::string& path, const std::shared_ptr<OgrStore>& store) {
  std::lock_guard lock(g_storesMu);
  g_stores[path] = store;
}

void ForgetStore(const std::string& path) {
  std::lock_guard lock(g_storesMu);
  g_stores.erase(path);
}

HRESULT CloseMadeStore(OgrStore& store) {
  {
    // The watch has to exist before GDALClose, since closing flushes buffered data and may be
    // where a write first fails. An earlier failure text is kept.
    WriteWatch watch;
    GDALClose(store.ds);
    store.ds = nullptr;
    if (watch.Failed() && store.failure.empty())
      store.failure = "Cannot write " + Quoted(store.shown) + ": " + watch.Cause(store.shown) + ".";
  }
  if (store.failure.empty())
    if (const std::string why = WhyTableNotWhole(store.path); !why.empty())
      store.failure = "Cannot write " + Quoted(store.shown) + ": " + why + ".";
  if (store.failure.empty()) return S_OK;
  // A failed write has told its caller already; one found now may not be.
  store.failedOnClose = store.failedOnClose || !store.toldFailure;
  // Nothing of an output that is not whole stays at its name.
  RemoveDatasetParts(store.path);
  return Fail(QUOR_E_WRITE_FAULT, store.failure);
}

void DeferStoreFailure(const OgrStore& store) {
  // Copied because the store is being destroyed when its destructor calls this, while the lambda
  // runs later.
  const std::string failure = store.failure;
  DeferToRunEnd(store.shown, store.path, [failure] { return Fail(QUOR_E_WRITE_FAULT, failure); }, {});
}

// Moves a geometry between two references, x east and y north in both.
OGRErr ProjectOgr(OGRGeometry* g, const OGRSpatialReference* from, const OGRSpatialReference* to) {
  // Clones take the axis order change, leaving the caller's references as they were; both must be
  // non-null.
  OGRSpatialReference* f = from->Clone();
  OGRSpatialReference* t = to->Clone();
  f->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  t->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  g->assignSpatialReference(f);
  OGRErr e = g->transformTo(t);
  // Detaches the target reference, so the geometry comes back without one.
  g->assignSpatialReference(nullptr);
  f->Release();
  t->Release();
  return e;
}

}  // namespace quor::data::feature_parts
