#include "platform/farrow/couchdb_client.h"

#include "platform/basalt/regint.h"
#include "platform/com/text.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace Farrow {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Setting(const char* env, const wchar_t* value) {
  if (const char* v = std::getenv(env)) return v;
  if (auto t = GetRegText(L"Software\\QUOR\\CouchDB", value)) return quor::ToUtf8Lossy(*t);
  return {};
}

std::string Utf8(const std::wstring& w) { return quor::ToUtf8Lossy(w); }

// The body and headers of one answer. Nothing is allocated from what the
// server announces: the body grows as it arrives, up to the limit, and an
// announced length above the limit ends the transfer before any body.
struct Sink {
  std::string* body;
  uint64_t limit;
  bool tooLarge = false;
  std::string etag;
  int64_t length = -1;  // Content-Length; -1 none, -2 malformed
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (n > s->limit || s->body->size() > s->limit - n) {
    s->tooLarge = true;
    return 0;  // ends the transfer
  }
  s->body->append(data, n);
  return n;
}

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* h = static_cast<Sink*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after a 100 Continue): its own headers
    h->etag.clear();
    h->length = -1;
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string name = line.substr(0, colon);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string value = Trim(line.substr(colon + 1));
  if (name == "etag") {
    h->etag = value;
    if (h->etag.size() >= 2 && h->etag.front() == '"' && h->etag.back() == '"')
      h->etag = h->etag.substr(1, h->etag.size() - 2);
  } else if (name == "content-length") {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    h->length = (errno == 0 && end && *end == '\0' && v >= 0) ? v : -2;
    if (h->length >= 0 && static_cast<uint64_t>(h->length) > h->limit) {
      h->tooLarge = true;
      return 0;  // refused before any of the body is read
    }
  }
  return n;
}

int OnTransfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancelled = static_cast<const std::function<bool()>*>(user);
  return (*cancelled && (*cancelled)()) ? 1 : 0;
}

// The value of a "Name: value" header line (the value alone when no colon).
std::string HeaderValue(const std::string& line) {
  const size_t colon = line.find(':');
  return Trim(colon == std::string::npos ? line : line.substr(colon + 1));
}

}  // namespace

CouchDBSettings CouchDBSettings::FromStore() {
  CouchDBSettings s;
  const std::string url = Setting("GPZU_COUCHDB_URL", L"URL");
  if (!url.empty()) s.url = url;
  s.user = Setting("GPZU_COUCHDB_USER", L"User");
  s.password = Setting("GPZU_COUCHDB_PASSWORD", L"Password");
  while (!s.url.empty() && s.url.back() == '/') s.url.pop_back();
  return s;
}

std::string EncodeSegment(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool IsValidDatabaseName(const std::wstring& name) {
  if (name.empty() || name.size() > 238 || name[0] < L'a' || name[0] > L'z') return false;
  for (wchar_t c : name) {
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || std::wcschr(L"_$()+-/", c) != nullptr;
    if (!ok || c == L'\0') return false;
  }
  return true;
}

std::string ShowableUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start || at >= end) return url;
  return url.substr(0, start) + "***" + url.substr(at);
}

std::string ShowableReply(long status, const std::string& body) {
  // The error words a document database answers with; anything else of the
  // reply stays unshown.
  static const char* const kKnown[] = {
      "bad_request",     "unauthorized",          "forbidden",          "not_found",
      "method_not_allowed", "not_acceptable",     "conflict",           "file_exists",
      "precondition_failed", "request_entity_too_large", "bad_content_type", "illegal_database_name",
      "missing_stub",    "doc_validation",        "invalid_json",       "unknown_error",
      "internal_server_error", "service_unavailable", "timeout",       "no_majority",
  };
  std::string shown = "HTTP " + std::to_string(status);
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("error") || !j["error"].is_string()) return shown;
  const std::string& word = j["error"].get_ref<const std::string&>();
  for (const char* k : kKnown)
    if (word == k) return shown + " " + word;
  return shown;
}

CouchDBClient::CouchDBClient() : CouchDBClient(CouchDBSettings::FromStore()) {}

CouchDBClient::CouchDBClient(CouchDBSettings settings) : settings_(std::move(settings)) {
  while (!settings_.url.empty() && settings_.url.back() == '/') settings_.url.pop_back();
  GlobalInit();
}

CouchDBClient::~CouchDBClient() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

std::string CouchDBClient::Base() const { return settings_.url; }

HRESULT CouchDBClient::Fail(HRESULT hr, std::string why) {
  error_ = std::move(why);
  return hr;
}

HRESULT CouchDBClient::Request(const std::string& method, const std::string& path, const std::string& contentType,
                               const void* body, uint64_t bodySize, Reply* reply, uint64_t limit) {
  if (!curl_) curl_ = curl_easy_init();
  CURL* c = static_cast<CURL*>(curl_);
  if (!c) return Fail(E_OUTOFMEMORY, "Cannot start an HTTP client.");
  curl_easy_reset(c);
  reply->body.clear();
  const std::string url = Base() + path;
  Sink sink{&reply->body, limit};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings_.connectSeconds);
  // A stalled server ends the call rather than hanging the run; the run's
  // cancel ends it at once.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, settings_.lowSpeedBytes));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, settings_.lowSpeedSeconds));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnTransfer);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &settings_.cancelled);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  if (!settings_.user.empty() || !settings_.password.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, settings_.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password.c_str());
  }
  if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_slist* list = nullptr;
  list = curl_slist_append(list, "Accept: application/json, application/octet-stream");
  if (!contentType.empty()) list = curl_slist_append(list, ("Content-Type: " + contentType).c_str());
  if (body) {
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, static_cast<const char*>(body));
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodySize));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  const CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(list);
  reply->tooLarge = sink.tooLarge;
  reply->etag = sink.etag;
  reply->announced = sink.length;
  const std::string what = " (" + method + " " + path + ")";
  if (sink.tooLarge) {
    reply->body.clear();
    reply->body.shrink_to_fit();
    return Fail(E_FAIL, "The answer of the document database at " + Shown() + what + " is larger than " +
                            std::to_string(limit) + " bytes, more than it can be; it is refused.");
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK)
    return Fail(E_ABORT, "The transfer with the document database at " + Shown() + what + " was cancelled.");
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return Fail(E_FAIL, "The document database at " + Shown() + what + " stalled: less than " +
                            std::to_string(settings_.lowSpeedBytes) + " bytes a second for " +
                            std::to_string(settings_.lowSpeedSeconds) + " s, or no connection in " +
                            std::to_string(settings_.connectSeconds) + " s.");
  if (rc != CURLE_OK)
    return Fail(E_FAIL, "The document database at " + Shown() + " cannot be reached" + what + ": " +
                            curl_easy_strerror(rc) + ".");
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply->status);
  return S_OK;
}

HRESULT CouchDBClient::Connect() {
  Reply r;
  HRESULT hr = Request("GET", "/", "", nullptr, 0, &r);
  if (FAILED(hr)) return hr;
  if (r.status == 401 || r.status == 403)
    return Fail(E_ACCESSDENIED, "The document database at " + Shown() + " refused the credentials (" +
                                    ShowableReply(r.status, r.body) + ").");
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (r.status != 200 || j.is_discarded() || !j.is_object() || !j.contains("version"))
    return Fail(E_FAIL, "The server at " + Shown() + " does not answer as a document database (" +
                            ShowableReply(r.status, r.body) + ").");
  return S_OK;
}

HRESULT CouchDBClient::CreateDB(const std::wstring& name) {
  if (!IsValidDatabaseName(name))
    return Fail(E_INVALIDARG, "'" + Utf8(name) + "' is not a database name: lower-case letters, digits and _$()+-/, "
                              "starting with a letter.");
  Reply r;
  HRESULT hr = Request("PUT", "/" + EncodeSegment(Utf8(name)), "", nullptr, 0, &r);
  if (FAILED(hr)) return hr;
  if (r.status != 201 && r.status != 202)
    return Fail(E_FAIL, "Cannot create the database " + Utf8(name) + " (" + ShowableReply(r.status, r.body) + ").");
  return S_OK;
}

HRESULT CouchDBClient::DeleteDB(const std::wstring& name) {
  if (!IsValidDatabaseName(name)) return Fail(E_INVALIDARG, "'" + Utf8(name) + "' is not a database name.");
  Reply r;
  HRESULT hr = Request("DELETE", "/" + EncodeSegment(Utf8(name)), "", nullptr, 0, &r);
  if (FAILED(hr)) return hr;
  if (r.status != 200 && r.status != 202)
    return Fail(E_FAIL, "Cannot delete the database " + Utf8(name) + " (" + ShowableReply(r.status, r.body) + ").");
  return S_OK;
}

bool ParseDatabaseList(const std::string& body, std::vector<std::wstring>* names) {
  names->clear();
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return false;
  for (const auto& item : j) {
    if (!item.is_string()) return false;
    std::wstring name = quor::FromUtf8Lossy(item.get<std::string>());
    if (IsValidDatabaseName(name)) names->push_back(std::move(name));
  }
  return true;
}

HRESULT CouchDBClient::ListDBs(std::vector<std::wstring>* names) {
  if (!names) return E_POINTER;
  names->clear();
  Reply r;
  HRESULT hr = Request("GET", "/_all_dbs", "", nullptr, 0, &r);
  if (FAILED(hr)) return hr;
  if (r.status != 200) return Fail(E_FAIL, "Cannot list the databases (" + ShowableReply(r.status, r.body) + ").");
  if (!ParseDatabaseList(r.body, names))
    return Fail(E_FAIL, "The document database at " + Shown() + " answered the list of databases with no list.");
  return S_OK;
}

HRESULT CouchDBClient::AddDocument(const std::wstring& db, const std::wstring& docId,
                                   const std::string& contentTypeHeader, const nlohmann::json& doc,
                                   std::wstring* outId, std::wstring* outRev, int32_t* status, bool wait) {
  if (status) *status = 0;
  if (!IsValidDatabaseName(db)) return Fail(E_INVALIDARG, "'" + Utf8(db) + "' is not a database name.");
  if (docId.empty()) return Fail(E_INVALIDARG, "A document needs an id.");
  if (!doc.is_object()) return Fail(E_INVALIDARG, "A document is a JSON object.");
  if (buffered_ && !wait) {
    if (!buffer_.empty() && bufferDb_ != Utf8(db)) {
      HRESULT hr = FlushDocBuffer();
      if (FAILED(hr)) return hr;
    }
    bufferDb_ = Utf8(db);
    nlohmann::json d = doc;
    d["_id"] = Utf8(docId);
    buffer_.push_back(std::move(d));
    if (outId) *outId = docId;
    if (outRev) outRev->clear();
    return S_OK;
  }
  const std::string text = doc.dump();
  std::string type = HeaderValue(contentTypeHeader);
  if (type.empty()) type = "application/json";
  Reply r;
  HRESULT hr = Request("PUT", "/" + EncodeSegment(Utf8(db)) + "/" + EncodeSegment(Utf8(docId)), type, text.data(),
                       text.size(), &r);
  if (FAILED(hr)) return hr;
  if (status) *status = static_cast<int32_t>(r.status);
  if (r.status != 201 && r.status != 202)
    return Fail(E_FAIL, "Cannot put the document " + Utf8(docId) + " (" + ShowableReply(r.status, r.body) + ").");
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  std::string rev;
  if (!j.is_discarded() && j.is_object() && j.contains("rev") && j["rev"].is_string()) rev = j["rev"].get<std::string>();
  lastDocId_ = docId;
  lastRev_ = quor::FromUtf8Lossy(rev);
  if (outId) *outId = docId;
  if (outRev) *outRev = lastRev_;
  return S_OK;
}

HRESULT CouchDBClient::AddDocumentAttachment(const std::wstring& db, const std::string& contentType,
                                             const std::wstring& revision, const std::wstring& docId,
                                             const std::wstring& name, uint64_t size, int32_t* status,
                                             const void* data, const std::wstring&, bool) {
  if (status) *status = 0;
  if (!IsValidDatabaseName(db)) return Fail(E_INVALIDARG, "'" + Utf8(db) + "' is not a database name.");
  if (docId.empty() || name.empty()) return Fail(E_INVALIDARG, "An attachment needs a document id and a name.");
  if (!data && size > 0) return Fail(E_POINTER, "An attachment of " + std::to_string(size) + " bytes has no data.");
  const std::string docPath = "/" + EncodeSegment(Utf8(db)) + "/" + EncodeSegment(Utf8(docId));
  std::wstring rev = revision;
  if (rev.empty() && docId == lastDocId_) rev = lastRev_;
  if (rev.empty()) {
    // The server's current revision of the document.
    Reply doc;
    HRESULT hr = Request("GET", docPath, "", nullptr, 0, &doc);
    if (FAILED(hr)) return hr;
    auto j = nlohmann::json::parse(doc.body, nullptr, false);
    if (doc.status == 200 && !j.is_discarded() && j.is_object() && j.contains("_rev") && j["_rev"].is_string())
      rev = quor::FromUtf8Lossy(j["_rev"].get<std::string>());
  }
  std::string type = HeaderValue(contentType);
  if (type.empty()) type = "application/octet-stream";
  static const char kEmpty = 0;
  Reply r;
  std::string path = docPath + "/" + EncodeSegment(Utf8(name));
  if (!rev.empty()) path += "?rev=" + EncodeSegment(Utf8(rev));
  HRESULT hr = Request("PUT", path, type, data ? data : &kEmpty, size, &r);
  if (FAILED(hr)) return hr;
  if (status) *status = static_cast<int32_t>(r.status);
  if (r.status != 201 && r.status != 202)
    return Fail(E_FAIL, "Cannot put the attachment " + Utf8(name) + " of " + Utf8(docId) + " (" + ShowableReply(r.status, r.body) + ").");
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_discarded() && j.is_object() && j.contains("rev") && j["rev"].is_string()) {
    lastDocId_ = docId;
    lastRev_ = quor::FromUtf8Lossy(j["rev"].get<std::string>());
  }
  return S_OK;
}

HRESULT CouchDBClient::GetAttachment(const std::wstring& db, const std::wstring& docId, const std::wstring& name,
                                     const std::wstring& revision, std::vector<uint8_t>* out, uint64_t maxBytes) {
  if (!out) return E_POINTER;
  out->clear();
  if (!IsValidDatabaseName(db)) return Fail(E_INVALIDARG, "'" + Utf8(db) + "' is not a database name.");
  if (docId.empty() || name.empty()) return Fail(E_INVALIDARG, "An attachment needs a document id and a name.");
  std::string path = "/" + EncodeSegment(Utf8(db)) + "/" + EncodeSegment(Utf8(docId)) + "/" + EncodeSegment(Utf8(name));
  if (!revision.empty()) path += "?rev=" + EncodeSegment(Utf8(revision));
  Reply r;
  HRESULT hr = Request("GET", path, "", nullptr, 0, &r, maxBytes ? maxBytes : settings_.maxAttachmentBytes);
  if (FAILED(hr)) return hr;
  if (r.status != 200)
    return Fail(E_FAIL, "Cannot get the attachment " + Utf8(name) + " of " + Utf8(docId) + " (" + ShowableReply(r.status, r.body) + ").");
  if (r.announced == -2 || (r.announced >= 0 && static_cast<uint64_t>(r.announced) != r.body.size()))
    return Fail(E_FAIL, "The attachment " + Utf8(name) + " of " + Utf8(docId) + " came with " +
                            std::to_string(r.body.size()) + " bytes where the server announced another length.");
  out->assign(r.body.begin(), r.body.end());
  return S_OK;
}

HRESULT CouchDBClient::FlushDocBuffer() {
  if (buffer_.empty()) return S_OK;
  nlohmann::json bulk = {{"docs", buffer_}};
  const std::string text = bulk.dump();
  Reply r;
  HRESULT hr = Request("POST", "/" + EncodeSegment(bufferDb_) + "/_bulk_docs", "application/json", text.data(),
                       text.size(), &r);
  if (FAILED(hr)) return hr;
  if (r.status != 201 && r.status != 200)
    return Fail(E_FAIL, "Cannot put the buffered documents (" + ShowableReply(r.status, r.body) + ").");
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_discarded() && j.is_array())
    for (const auto& item : j)
      if (item.is_object() && item.contains("error"))
        return Fail(E_FAIL, "A buffered document was refused (" + ShowableReply(r.status, item.dump()) + ").");
  buffer_.clear();
  return S_OK;
}

}  // namespace Farrow
