/*
 * Answers the Win32 registry calls from a tree of keys and values held in memory and mirrored in
 * one JSON file. A call that reads or changes a key takes the store's mutex, has Refresh compare
 * the file with the one last seen, finds its key through the handle and works on the tree. A
 * changing call also holds the lock between processes and ends in Persist, which rewrites the
 * file, or in a batch leaves that to the outermost end. The COM lookups near the end are built on
 * these calls.
 */
#include "platform/win/registry.h"

#include "platform/com/bstr.h"
#include "platform/com/text.h"
#include "platform/win/debug.h"
#include "platform/win/registry_tree.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

using namespace quor::registry_tree;

// What an HKEY points to when it is not a predefined key. It names its key by path, not by
// pointer, because Refresh may replace the whole tree between two calls. The rights are recorded
// at opening and tested by open_target.
struct Handle {
  int root;
  std::vector<std::wstring> path;  // names as stored
  REGSAM access;
};

// What a file looked like when it was last read or written; a difference
// means someone else changed it.
struct Stamp {
  // The default stands for a missing file, so two looks at a missing file compare equal and the
  // empty tree made for it stays current.
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const Stamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

Stamp stamp_of(const struct stat& st) {
  Stamp s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}


// ---- the store -----------------------------------------------------------

std::string default_path() {
  if (const char* p = std::getenv("QUOR_REGISTRY"); p && *p) return p;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    home = ".";
  }
  return home + "/.config/quor/registry.json";
}

bool make_parent_dirs(const std::string& path, std::string& err) {
  // The search starts at 1 to pass over a leading slash, and the last name, the file itself, is
  // not created: "/a/b/r.json" makes "/a", then "/a/b".
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string dir = path.substr(0, pos);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      err = "cannot create folder '" + dir + "': " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool read_file(const std::string& path, std::string& out, std::string& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = std::strerror(errno);
    return false;
  }
  struct stat st;
  // Asked of the open descriptor, so the answer is about the very file being read, even if the
  // path is renamed over meanwhile. A folder also opens for reading and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = "not a regular file";
    ::close(fd);
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// The file a chain of symbolic links ends at (the path itself when it is no
// link), so a registry kept elsewhere through a link stays there. The target
// need not exist yet.
bool resolve_links(std::string path, std::string& out, std::string& err) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    // A failed lstat ends the chain too, so a file that does not exist resolves to its own path
    // and can be created there.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = path;
      return true;
    }
    // Some file systems report size 0 for a link, hence the fallback of 4096. readlink adds no
    // NUL, so the text is cut below to the count it returns.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
      err = std::string("cannot read the link: ") + std::strerror(errno);
      return false;
    }
    target.resize(static_cast<size_t>(n));
    // A relative target counts from the link's folder: "/a/r.json" pointing to "b/s.json" gives
    // "/a/b/s.json".
    if (target.empty() || target[0] != '/') {
      size_t slash = path.rfind('/');
      target = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
    path = target;
  }
  err = "too many levels of symbolic links";
  return false;
}

// Temporary file beside the target, then rename: a reader sees the old file
// or the new one, never a part.
bool write_file_atomically(const std::string& link, const std::string& text, std::string& err) {
  std::string path;
  if (!resolve_links(link, path, err)) return false;
  if (!make_parent_dirs(path, err)) return false;
  // It must lie in the target's own folder, as rename does not work across file systems. mkstemp
  // replaces the X's in place.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    err = std::string("cannot create a temporary file beside it: ") + std::strerror(errno);
    return false;
  }
  struct stat old;
  // mkstemp creates the file with mode 0600; an existing registry hands on its own permission bits
  // so that the rename does not reset them.
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      err = std::string("write failed: ") + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  // Some file systems report a failed write only at close, so the result is tested while the old
  // file is still in place.
  if (::close(fd) != 0) {
    err = std::string("write failed: ") + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = std::string("rename failed: ") + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The tree in memory, what is known of the file behind it, and the state of batches and locks. The
// methods do not lock mu themselves: callers hold it around them and for as long as they use a
// Key, since Refresh can replace the tree.
class Store {
 public:
  std::mutex mu;
  std::unordered_set<Handle*> handles;

  // Brings the in-process tree in line with the file. ERROR_BADDB while
  // the file cannot be read or parsed.
  LSTATUS Refresh() {
    if (batch_depth_ > 0 && loaded_ && !bad_) return ERROR_SUCCESS;  // the batch's changes are not on disk yet
    std::string path = default_path();
    // Outside a batch the path is worked out at each call, so a new QUOR_REGISTRY takes effect at
    // once. What was known of the old file must not vouch for the new one.
    if (path != path_) {
      path_ = path;
      loaded_ = false;
      bad_ = false;
    }
    struct stat st;
    Stamp now;
    // The stamp is taken before the file is read. If the file is replaced in between, the older
    // stamp is kept and the next call reads again; a stamp taken afterwards could hide that
    // change.
    if (::stat(path_.c_str(), &st) == 0) {
      now = stamp_of(st);
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return Fail("cannot examine registry file '" + path_ + "': " + std::strerror(errno), now);
    }
    if (bad_) {
      if (now == bad_stamp_) return ERROR_BADDB;
    } else if (loaded_ && now == stamp_) {
      return ERROR_SUCCESS;
    }
    // Parsed into a separate tree, so a file that fails halfway leaves nothing of itself in
    // roots_. A missing file leaves this tree empty and counts as an empty registry.
    Key fresh[kRootCount];
    if (now.exists) {
      std::string text, err;
      if (!read_file(path_, text, err)) return Fail("cannot read registry file '" + path_ + "': " + err, now);
      try {
        parse_file(text, fresh);
      } catch (const CorruptFile& c) {
        return Fail("registry file '" + path_ + "' is corrupt (" + c.what +
                        "); it is left as it is: mend or remove it",
                    now);
      }
    }
    for (int r = 0; r < kRootCount; ++r) std::swap(roots_[r], fresh[r]);
    stamp_ = now;
    loaded_ = true;
    bad_ = false;
    last_error_.clear();
    return ERROR_SUCCESS;
  }

  // Writes the tree after a change. On failure the change is dropped: the
  // next call reads the file again, which still holds the state before it.
  LSTATUS Persist() {
    if (batch_depth_ > 0) {
      dirty_ = true;
      return ERROR_SUCCESS;
    }
    std::string text = serialize(roots_, last_size_);
    last_size_ = text.size();
    std::string err;
    if (!write_file_atomically(path_, text, err)) {
      // Makes Refresh read the file again although its stamp has not changed.
      loaded_ = false;
      Report("cannot write registry file '" + path_ + "': " + err);
      return ERROR_CANTWRITE;
    }
    // The stamp of the file just written keeps the store from reading back its own change.
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0)
      stamp_ = stamp_of(st);
    else
      loaded_ = false;
    return ERROR_SUCCESS;
  }

  void BeginBatch() {
    if (batch_depth_ == 0) Refresh();  // a failure shows at the batch's first call
    ++batch_depth_;
  }
  LSTATUS EndBatch() {
    // An inner batch only lowers the count: from 2 to 1, and the changes wait. The outermost must
    // reach 0 before Persist is called, or Persist would merely set dirty_ again.
    if (batch_depth_ == 0 || --batch_depth_ > 0) return ERROR_SUCCESS;
    LSTATUS e = ERROR_SUCCESS;
    if (dirty_) {
      dirty_ = false;
      e = Persist();
    }
    // Given up after the write, so that no process waiting for the lock starts from the file as it
    // was before the batch.
    if (batch_locked_) {
      batch_locked_ = false;
      UnlockFile();
    }
    return e;
  }

  // Every change is read, made and written under an exclusive lock of the
  // file "<registry>.lock" beside the store, which all processes take, so
  // none loses another's change. Readers need no lock: the file is replaced
  // whole. A batch takes the lock at its first change, reads the file
  // afresh then (it has no change of its own yet) and holds the lock to its
  // write. Without a lock file (a folder that cannot be written) the change
  // goes on unlocked; its write then fails as well.
  void BeginChange() {
    if (batch_depth_ == 0) return LockFile();
    if (batch_locked_) return;
    batch_locked_ = true;
    LockFile();
    // A reread replaces the tree and would discard pending changes.
    if (!dirty_) {
      const int depth = batch_depth_;
      batch_depth_ = 0;  // a fresh look at the file, as outside a batch
      Refresh();
      batch_depth_ = depth;
    }
  }
  void EndChange() {
    if (batch_depth_ == 0) UnlockFile();
  }

 private:
  void LockFile() {
    // Counted even when the lock file cannot be opened, so that UnlockFile stays in step.
    if (lock_depth_++ > 0) return;
    std::string target, err;
    if (!resolve_links(default_path(), target, err) || !make_parent_dirs(target, err)) return;
    // A separate file is locked because each write puts a new file in the registry's place, and a
    // lock on the registry itself would stay with the replaced one. O_CLOEXEC keeps the lock from
    // programs started by exec.
    lock_fd_ = ::open((target + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return;
    while (::flock(lock_fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  void UnlockFile() {
    if (lock_depth_ == 0 || --lock_depth_ > 0 || lock_fd_ < 0) return;
    ::close(lock_fd_);  // releases the lock
    lock_fd_ = -1;
  }

 public:
  Key& root(int r) { return roots_[r]; }
  std::string LastError() const { return last_error_; }
  // With path_ cleared the next Refresh sees a new path and reads the file. Changes a batch has
  // not written are lost, while its depth and lock stay as they are.
  void Drop() {
    loaded_ = false;
    bad_ = false;
    path_.clear();
    dirty_ = false;
  }

 private:
  LSTATUS Fail(const std::string& why, const Stamp& now) {
    bool fresh = !bad_ || why != last_error_;
    bad_ = true;
    bad_stamp_ = now;
    loaded_ = false;
    // Nothing from an earlier load may pass for the content of the bad file.
    for (auto& r : roots_) r = Key{};
    if (fresh) Report(why);
    return ERROR_BADDB;
  }
  void Report(const std::string& why) {
    last_error_ = why;
    OutputDebugStringA(("quor registry: " + why + "\n").c_str());
  }

  std::string path_;
  Key roots_[kRootCount];
  bool loaded_ = false;
  Stamp stamp_;
  bool bad_ = false;
  Stamp bad_stamp_;
  std::string last_error_;
  size_t last_size_ = 0;
  int batch_depth_ = 0;
  bool dirty_ = false;
  int lock_depth_ = 0;
  int lock_fd_ = -1;
  bool batch_locked_ = false;
};

// The lock between processes for one change, held while the call runs.
class ChangeLock {
 public:
  // Make it after the mutex's lock_guard in the same scope: locals are destroyed in reverse order,
  // so EndChange still runs under the mutex. Make it before Refresh, so that the change is built
  // on a file no other lock holder is about to replace.
  explicit ChangeLock(Store& s) : s_(s) { s_.BeginChange(); }
  ~ChangeLock() { s_.EndChange(); }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

 private:
  Store& s_;
};

// Never destroyed: modules may touch the registry from their exit routines.
Store& store() {
  static Store* s = new Store;
  return *s;
}

// ---- helpers over the tree -------------------------------------------------

struct Target {
  int root = 0;
  // Points into the Handle or to kNoPath. Use it only under the mutex, as another thread may close
  // the handle afterwards.
  const std::vector<std::wstring>* path = nullptr;
  REGSAM access = KEY_ALL_ACCESS;
};

const std::vector<std::wstring> kNoPath;

LSTATUS resolve_handle(Store& s, HKEY h, Target& t) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  // Predefined keys are numbers, not pointers: HKEY_CURRENT_USER, 0x80000001, gives root 1 with an
  // empty path.
  if (v >= 0x80000000u && v < 0x80000000u + kRootCount) {
    t.root = static_cast<int>(v - 0x80000000u);
    t.path = &kNoPath;
    t.access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  auto* hd = reinterpret_cast<Handle*>(h);
  // The pointer is first looked up among the open handles, so a closed or made-up one is refused
  // without being dereferenced.
  if (!h || !s.handles.count(hd)) return ERROR_INVALID_HANDLE;
  t.root = hd->root;
  t.path = &hd->path;
  t.access = hd->access;
  return ERROR_SUCCESS;
}

Key* find_path(Key& root, const std::vector<std::wstring>& path) {
  Key* k = &root;
  for (const auto& n : path) {
    auto it = k->keys.find(n);
    if (it == k->keys.end()) return nullptr;
    k = it->second.get();
  }
  return k;
}

// Splits "A\B\C" into its names; a trailing backslash is allowed.
LSTATUS split_path(LPCWSTR sub, std::vector<std::wstring>& out) {
  out.clear();
  // Null and empty both mean the handle's own key, given as an empty list.
  if (!sub || !*sub) return ERROR_SUCCESS;
  std::wstring_view s(sub);
  if (s.front() == L'\\') return ERROR_BAD_PATHNAME;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(L'\\', start);
    if (end == std::wstring_view::npos) end = s.size();
    std::wstring_view name = s.substr(start, end - start);
    // Two backslashes in a row leave an empty name between them and are refused, while "A\B\" ends
    // the loop after B and gives two names.
    if (name.empty()) return ERROR_BAD_PATHNAME;
    // The file holds names as UTF-8, so a name without such a form is refused on entry and not
    // when the file is written.
    if (name.size() > kMaxKeyName || !quor::WideToUtf8(name)) return ERROR_INVALID_PARAMETER;
    out.emplace_back(name);
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// The key a handle stands for, checked for the access a call needs.
LSTATUS open_target(Store& s, HKEY h, REGSAM need, Target& t, Key*& key) {
  if (LSTATUS e = resolve_handle(s, h, t)) return e;
  // All needed rights must be present: KEY_READ, 0x20019, lacks KEY_SET_VALUE, 0x0002, and is
  // denied. A need of 0 passes with any handle.
  if ((t.access & need) != need) return ERROR_ACCESS_DENIED;
  // Looked up at each call, so a key deleted and created again under the same path is reached by
  // its old handle.
  key = find_path(s.root(t.root), *t.path);
  return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

HKEY new_handle(Store& s, int root, std::vector<std::wstring> path, REGSAM access) {
  // Stays allocated until RegCloseKey takes it out of the set and deletes it.
  auto* h = new Handle{root, std::move(path), access};
  s.handles.insert(h);
  return reinterpret_cast<HKEY>(h);
}

// Copies a name into a caller's buffer with the enumeration calls' rules.
LSTATUS copy_name(const std::wstring& name, LPWSTR buf, LPDWORD cch) {
  // The NUL needs room too: a name of 5 characters needs *cch of at least 6. When it does not fit,
  // neither the buffer nor *cch is changed.
  if (*cch <= name.size()) return ERROR_MORE_DATA;
  std::wmemcpy(buf, name.c_str(), name.size() + 1);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// The type is given even when the data does not fit. Without a buffer the call only tells the
// size; with *cb at 4 for 6 bytes of data it sets *cb to 6 and copies nothing.
LSTATUS copy_data(const Value& v, LPDWORD type, LPBYTE data, LPDWORD cb) {
  if (type) *type = v.type;
  if (!cb) return ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(v.data.size());
  if (data) {
    if (*cb < need) {
      *cb = need;
      return ERROR_MORE_DATA;
    }
    if (need) std::memcpy(data, v.data.data(), need);
  }
  *cb = need;
  return ERROR_SUCCESS;
}

bool valid_value_name(std::wstring_view n) { return n.size() <= kMaxValueName && quor::WideToUtf8(n).has_value(); }

}  // namespace

// Opens the key and creates the names missing on the way. The lock for changes is taken even if
// nothing turns out to be missing, since that is known only after the file has been read under it.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (Reserved != 0 || dwOptions != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
  std::vector<std::wstring> names;
  if (LSTATUS e = split_path(lpSubKey, names)) return e;
  Store& s = store();
  std::lock_guard lock(s.mu);
  ChangeLock change(s);
  if (LSTATUS e = s.Refresh()) return e;
  Target t;
  Key* k;
  if (LSTATUS e = open_target(s, hKey, 0, t, k)) return e;
  std::vector<std::wstring> path = *t.path;
  bool created = false;
  for (const auto& n : names) {
    auto it = k->keys.find(n);
    if (it == k->keys.end()) {
      // Tested at the first missing name, before anything is added, so a refusal leaves the tree
      // as it was. Names below a key just created need no further test.
      if (!created && !(t.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      it = k->keys.emplace(n, std::make_unique<Key>()).first;
      created = true;
    }
    path.push_back(it->first);
    k = it->second.get();
  }
  // One write covers all the new keys: "A\B\C" with only A present adds B and C and saves once. If
  // saving fails, no handle is given out.
  if (created)
    if (LSTATUS e = s.Persist()) return e;
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = new_handle(s, t.root, std::move(path), samDesired);
  return ERROR_SUCCESS;
}

// The rights asked for are recorded in the new handle and tested when it is used. An empty subkey
// gives a second handle to the same key, which must be closed on its own.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::vector<std::wstring> names;
  if (LSTATUS e = split_path(lpSubKey, names)) return e;
  Store& s = store();
  std::lock_guard lock(s.mu);
  if (LSTATUS e = s.Refresh()) return e;
  Target t;
  Key* k;
  if (LSTATUS e = open_target(s, hKey, 0, t, k)) return e;
  std::vector<std::wstring> path = *t.path;
  for (const auto& n : names) {
    auto it = k->keys.find(n);
    if (it == k->keys.end()) return ERROR_FILE_NOT_FOUND;
    path.push_back(it->first);
    k = it->second.get();
  }
  *phkResult = new_handle(s, t.root, std::move(path), samDesired);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  uintptr_t v = reinterpret_cast<uintptr_t>(hKey);
  if (v >= 0x80000000u && v < 0x80000000u + kRootCount) return ERROR_SUCCESS;
  Store& s = store();
  std::lock_guard lock(s.mu);
  auto* h = reinterpret_cast<Handle*>(hKey);
  if (!hKey || !s.handles.erase(h)) return ERROR_INVALID_HANDLE;
  delete h;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  if (Reserved != 0 || (!lpData && cbData > 0)) return ERROR_INVALID_PARAMETER;
  std::wstring name = lpValueName ? lpValueName : L"";
  if (!valid_value_name(name)) return ERROR_INVALID_PARAMETER;
  Value v{dwType, std::vector<uint8_t>(lpData, lpData + cbData)};
  Store& s = store();
  std::lock_guard lock(s.mu);
  ChangeLock change(s);
  if (LSTATUS e = s.Refresh()) return e;
  Target t;
  Key* k;
  if (LSTATUS e = open_target(s, hKey, KEY_SET_VALUE, t, k)) return e;
  auto it = k->values.find(name);
  if (it != k->values.end()) {
    // Setting the same type and bytes again spares a rewrite of the whole file.
    if (it->second == v) return ERROR_SUCCESS;
    it->second = std::move(v);
  } else {
    k->values.emplace(std::move(name), std::move(v));
  }
  return s.Persist();
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  Store& s = store();
  std::lock_guard lock(s.mu);
  if (LSTATUS e = s.Refresh()) return e;
  Target t;
  Key* k;
  if (LSTATUS e = open_target(s, hKey, KEY_QUERY_VALUE, t, k)) return e;
  auto it = k->values.find(std::wstring_view(lpValueName ? lpValueName : L""));
  if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
  return copy_data(it->second, lpType, lpData, lpcbData);
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  std::vector<std::wstring> names;
  if (LSTATUS e = split_path(lpSubKey, names)) return e;
  Store& s = store();
  std::lock_guard lock(s.mu);
  ChangeLock change(s);
  if (LSTATUS e = s.Refresh()) return e;
  Target t;
  Key* k;
  if (LSTATUS e = open_target(s, hKey, 0, t, k)) return e;
  // Joining the two paths lets an empty subkey name the handle's own key: a handle on A\B gives
  // the parent path A and the last name B.
  std::vector<std::wstring> full = *t.path;
  full.insert(full.end(), names.begin(), names.end());
  if (full.empty()) return ERROR_ACCESS_DENIED;  // a predefined key itself
  std::vector<std::wstring> parent_path(full.begin(), full.end() - 1);
  Key* parent = find_path(s.root(t.root), parent_path);
  if (!parent) return ERROR_FILE_NOT_FOUND;
  auto it = parent->keys.find(full.back());
  if (it == parent->keys.end()) return ERROR_FILE_NOT_FOUND;
  if (!it->second->keys.empty()) return ERROR_ACCESS_DENIED;
  // The key's values go with it. Handles still open on it answer ERROR_KEY_DELETED while the key
  // is gone.
  parent->keys.erase(it);
  return s.Persist();
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  ChangeLock change(s);
  if (LSTATUS e = s.Refresh()) return e;
  Target t;
  Key* k;
  if (LSTATUS e = open_target(s, hKey, KEY_SET_VALUE, t, k)) return e;
  auto it = k->values.find(std::wstring_view(lpValueName ? lpValueName : L""));
  if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
  k->values.erase(it);
  return s.Persist();
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  Store& s = store();
  std::lock_guard lock(s.mu);
  if (LSTATUS e = s.Refresh()) return e;
  Target t;
  Key* k;
  if (LSTATUS e = open_target(s, hKey, KEY_ENUMERATE_SUB_KEYS, t, k)) return e;
  if (dwIndex >= k->keys.size()) return ERROR_NO_MORE_ITEMS;
  // An index is a position at the time of the call: once the key at 0 is deleted, the former key 1
  // is found at 0. Callers that delete while enumerating must allow for that.
  auto it = std::next(k->keys.begin(), dwIndex);
  if (LSTATUS e = copy_name(it->first, lpName, lpcchName)) return e;
  if (lpClass && *lpcchClass > 0) lpClass[0] = L'\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  Store& s = store();
  std::lock_guard lock(s.mu);
  if (LSTATUS e = s.Refresh()) return e;
  Target t;
  Key* k;
  if (LSTATUS e = open_target(s, hKey, KEY_QUERY_VALUE, t, k)) return e;
  if (dwIndex >= k->values.size()) return ERROR_NO_MORE_ITEMS;
  auto it = std::next(k->values.begin(), dwIndex);
  // The name and its length are already written when copy_data answers ERROR_MORE_DATA, so both
  // sizes must be set anew before the call is repeated.
  if (LSTATUS e = copy_name(it->first, lpValueName, lpcchValueName)) return e;
  return copy_data(it->second, lpType, lpData, lpcbData);
}

namespace {

// The default value of parent\<sub> as text (empty when it is empty); an
// error code, ERROR_FILE_NOT_FOUND when it is missing or not a string.
LSTATUS read_default_value(HKEY parent, const std::wstring& sub, std::wstring& out) {
  HKEY k;
  if (LSTATUS e = RegOpenKeyExW(parent, sub.c_str(), 0, KEY_READ, &k)) return e;
  DWORD type = 0, cb = 0;
  // The first query asks for the size, the second for the data. The mutex is free in between, so a
  // value that grew meanwhile ends in ERROR_MORE_DATA.
  LSTATUS e = RegQueryValueExW(k, nullptr, nullptr, &type, nullptr, &cb);
  std::vector<BYTE> buf(cb);
  if (e == ERROR_SUCCESS) e = RegQueryValueExW(k, nullptr, nullptr, &type, buf.data(), &cb);
  RegCloseKey(k);
  if (e) return e;
  if (type != REG_SZ) return ERROR_FILE_NOT_FOUND;
  // Counts whole characters and drops odd bytes at the end. The text then stops at its first NUL,
  // or at the end of the data if there is none.
  std::wstring s(cb / sizeof(wchar_t), L'\0');
  std::memcpy(s.data(), buf.data(), s.size() * sizeof(wchar_t));
  s.resize(std::wcslen(s.c_str()));
  out = std::move(s);
  return ERROR_SUCCESS;
}

// The same under HKCR, an empty value counted as missing.
LSTATUS read_default_text(const std::wstring& path, std::wstring& out) {
  std::wstring s;
  if (LSTATUS e = read_default_value(HKEY_CLASSES_ROOT, path, s)) return e;
  if (s.empty()) return ERROR_FILE_NOT_FOUND;
  out = std::move(s);
  return ERROR_SUCCESS;
}

}  // namespace

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  std::wstring progid;
  LSTATUS e = read_default_text(L"CLSID\\" + quor::FormatGuidW(clsid) + L"\\ProgID", progid);
  // A missing or empty text means the class has no ProgID; other errors, such as a corrupt file,
  // are told apart as REGDB_E_READREGDB.
  if (e == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (e) return REGDB_E_READREGDB;
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((progid.size() + 1) * sizeof(wchar_t)));
  if (!out) return E_OUTOFMEMORY;
  std::wmemcpy(out, progid.c_str(), progid.size() + 1);
  *lplpszProgID = out;
  return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  // A ProgID is one key name; a backslash would reach another key.
  if (!*lpszProgID || std::wcschr(lpszProgID, L'\\')) return CO_E_CLASSSTRING;
  std::wstring text;
  LSTATUS e = read_default_text(std::wstring(lpszProgID) + L"\\CLSID", text);
  if (e == ERROR_FILE_NOT_FOUND) return CO_E_CLASSSTRING;
  if (e) return REGDB_E_READREGDB;
  auto g = quor::ParseGuidW(text);
  if (!g) return CO_E_CLASSSTRING;
  *lpclsid = *g;
  return S_OK;
}

namespace quor {

std::string RegistryLastError() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  return s.LastError();
}

std::string RegistryPath() { return default_path(); }

RegistryBatch::RegistryBatch() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  // The count belongs to the process, so batches of several threads overlap and the last one to
  // end does the write.
  s.BeginBatch();
}

// The result of the write is lost here; a caller that needs it must call Commit itself.
RegistryBatch::~RegistryBatch() { Commit(); }

LSTATUS RegistryBatch::Commit() {
  // Ending twice would lower the count of an outer batch. For an inner batch the answer is success
  // with the write still to come.
  if (done_) return ERROR_SUCCESS;
  done_ = true;
  Store& s = store();
  std::lock_guard lock(s.mu);
  return s.EndBatch();
}

void ReloadRegistry() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  s.Drop();
}

void RegKey::Close() {
  if (h_) RegCloseKey(h_);
  h_ = nullptr;
}

std::optional<std::wstring> RegDefaultText(HKEY parent, const std::wstring& sub) {
  std::wstring text;
  // Failures of every kind, an unreadable registry included, give nothing; an empty default text
  // gives an empty string.
  if (read_default_value(parent, sub, text) != ERROR_SUCCESS) return std::nullopt;
  return text;
}

}  // namespace quor
