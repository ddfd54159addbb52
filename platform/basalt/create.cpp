/*
 * Keeps the process-wide table of class creators and creates objects from it. Registered creators
 * and scoped overrides live in separate maps, so ending an override uncovers the registration
 * beneath it. One shared mutex guards both maps: changes take it exclusively and lookups share it.
 * BsCreateInstance looks at the newest override first, then at the registration.
 */
#include "platform/basalt/create.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace {

struct Override {
  uint64_t token;
  quor::HostClassCreator creator;
};

struct ClassTable {
  std::shared_mutex mu;
  std::unordered_map<CLSID, quor::HostClassCreator, quor::GuidHash> classes;
  std::unordered_map<CLSID, std::vector<Override>, quor::GuidHash> overrides;
  uint64_t next_token = 1;
};

// Never destroyed: host libraries and modules create objects from their
// exit routines too.
ClassTable& table() {
  static ClassTable* t = new ClassTable;
  return *t;
}

}  // namespace

namespace quor {

bool RegisterHostClass(REFCLSID clsid, HostClassCreator creator) {
  if (!creator) return false;
  ClassTable& t = table();
  std::unique_lock lock(t.mu);
  t.classes[clsid] = std::move(creator);
  return true;
}

void UnregisterHostClass(REFCLSID clsid) {
  ClassTable& t = table();
  std::unique_lock lock(t.mu);
  t.classes.erase(clsid);
}

bool IsHostClassRegistered(REFCLSID clsid) {
  ClassTable& t = table();
  std::shared_lock lock(t.mu);
  return t.classes.count(clsid) != 0;
}

ScopedClassOverride::ScopedClassOverride(REFCLSID clsid, HostClassCreator creator) : clsid_(clsid) {
  ClassTable& t = table();
  std::unique_lock lock(t.mu);
  // Tokens come from a counter under the lock, so each override can find its own entry again.
  token_ = t.next_token++;
  t.overrides[clsid].push_back({token_, std::move(creator)});
}

ScopedClassOverride::~ScopedClassOverride() {
  ClassTable& t = table();
  std::unique_lock lock(t.mu);
  auto it = t.overrides.find(clsid_);
  if (it == t.overrides.end()) return;
  auto& stack = it->second;
  // Removes by token instead of popping the last entry, so overrides may end in any order: if
  // token 1 ends before token 2, the creator of 2 stays in force.
  std::erase_if(stack, [&](const Override& o) { return o.token == token_; });
  if (stack.empty()) t.overrides.erase(it);
}

}  // namespace quor

HRESULT BsCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // One in-process bit is enough; other context bits set beside it are ignored.
  if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  // A copy, so the creator stays alive through the call even if another thread replaces or
  // unregisters the class once the lock is released.
  quor::HostClassCreator creator;
  {
    ClassTable& t = table();
    std::shared_lock lock(t.mu);
    if (auto o = t.overrides.find(rclsid); o != t.overrides.end() && !o->second.empty()) {
      creator = o->second.back().creator;
    } else if (auto c = t.classes.find(rclsid); c != t.classes.end()) {
      creator = c->second;
    }
  }
  if (!creator) return REGDB_E_CLASSNOTREG;
  HRESULT hr = creator(pUnkOuter, riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT OleRun(IUnknown* pUnknown) { return pUnknown ? S_OK : E_INVALIDARG; }
