#include "platform/host/data/feature_parts.h"

#include "platform/host/data/ogr_store.h"
#include "platform/host/data/vector_input.h"

#include <map>

namespace quor::data::feature_parts {

namespace {

std::mutex g_storesMu;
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

void RememberStore(const std::string& path, const std::shared_ptr<OgrStore>& store) {
  std::lock_guard lock(g_storesMu);
  g_stores[path] = store;
}

void ForgetStore(const std::string& path) {
  std::lock_guard lock(g_storesMu);
  g_stores.erase(path);
}

// Moves a geometry between two references, x east and y north in both.
OGRErr ProjectOgr(OGRGeometry* g, const OGRSpatialReference* from, const OGRSpatialReference* to) {
  OGRSpatialReference* f = from->Clone();
  OGRSpatialReference* t = to->Clone();
  f->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  t->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErrorReset();
  g->assignSpatialReference(f);
  OGRErr e = g->transformTo(t);
  g->assignSpatialReference(nullptr);
  f->Release();
  t->Release();
  return e;
}

}  // namespace quor::data::feature_parts
