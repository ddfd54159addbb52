#include "platform/farrow/couchdb_client.h"

#include "platform/basalt/regint.h"
#include "platform/com/text.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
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

struct Sink {
  std::string* body;
  uint64_t limit;
  bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (s->body->size() + n > s->limit) {
    s->tooLarge = true;
    return 0;  // ends the transfer
  }
  s->body->append(data, n);
  return n;
}

struct Headers {
  std::string etag;
  int64_t length = -1;
};

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* h = static_cast<Headers*>(user);
  const size_t n = size * count;
  std::string line(data, n);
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
    h->length = (errno == 0 && end && *end == '\0' && v >= 0) ? v : -2;  // -2: malformed
  }
  return n;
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

std::string MaskCredentials(std::string text, const CouchDBSettings& settings) {
  for (const std::string* secret : {&settings.password, &settings.user}) {
    if (secret->empty()) continue;
    for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3))
      text.replace(at, secret->size(), "***");
  }
  // A user:password@ in an address is cut to the host.
  for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    const size_t end = text.find_first_of("/ \t\n'\"", start);
    const size_t at = text.rfind('@', end == std::string::npos ? text.size() : end);
    if (at != std::string::npos && at >= start) text.erase(start, at + 1 - start);
  }
  return text;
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
  error_ = MaskCredentials(std::move(why), settings_);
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
  Headers headers;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings_.connectSeconds);
  // A stalled server ends the call rather than hanging the run.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &headers);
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
  reply->etag = headers.etag;
  reply->announced = headers.length;
  if (sink.tooLarge)
    return Fail(E_FAIL, method + " " + path + ": the answer is larger than " + std::to_string(limit) + " bytes.");
  if (rc != CURLE_OK)
    return Fail(E_FAIL, "The document database at " + Base() + " cannot be reached (" + method + " " + path +
                            "): " + curl_easy_strerror(rc) + ".");
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply->status);
  return S_OK;
}

namespace {

// The server's error and reason texts, when its answer is JSON.
std::string Reason(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  std::string r;
  if (j.contains("error") && j["error"].is_string()) r = j["error"].get<std::string>();
  if (j.contains("reason") && j["reason"].is_string()) r += (r.empty() ? "" : ": ") + j["reason"].get<std::string>();
  return r;
}

}  // namespace

HRESULT CouchDBClient::Connect() {
  Reply r;
  HRESULT hr = Request("GET", "/", "", nullptr, 0, &r);
  if (FAILED(hr)) return hr;
  if (r.status == 401 || r.status == 403) return Fail(E_ACCESSDENIED, "The document database at " + Base() + " refused the credentials.");
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (r.status != 200 || j.is_discarded() || !j.is_object() || !j.contains("version"))
    return Fail(E_FAIL, "The server at " + Base() + " does not answer as a document database (HTTP " +
                            std::to_string(r.status) + ").");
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
    return Fail(E_FAIL, "Cannot create the database " + Utf8(name) + " (HTTP " + std::to_string(r.status) + " " +
                            Reason(r.body) + ").");
  return S_OK;
}

HRESULT CouchDBClient::DeleteDB(const std::wstring& name) {
  if (!IsValidDatabaseName(name)) return Fail(E_INVALIDARG, "'" + Utf8(name) + "' is not a database name.");
  Reply r;
  HRESULT hr = Request("DELETE", "/" + EncodeSegment(Utf8(name)), "", nullptr, 0, &r);
  if (FAILED(hr)) return hr;
  if (r.status != 200 && r.status != 202)
    return Fail(E_FAIL, "Cannot delete the database " + Utf8(name) + " (HTTP " + std::to_string(r.status) + " " +
                            Reason(r.body) + ").");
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
    return Fail(E_FAIL, "Cannot put the document " + Utf8(docId) + " (HTTP " + std::to_string(r.status) + " " +
                            Reason(r.body) + ").");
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
    return Fail(E_FAIL, "Cannot put the attachment " + Utf8(name) + " of " + Utf8(docId) + " (HTTP " +
                            std::to_string(r.status) + " " + Reason(r.body) + ").");
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_discarded() && j.is_object() && j.contains("rev") && j["rev"].is_string()) {
    lastDocId_ = docId;
    lastRev_ = quor::FromUtf8Lossy(j["rev"].get<std::string>());
  }
  return S_OK;
}

HRESULT CouchDBClient::GetAttachment(const std::wstring& db, const std::wstring& docId, const std::wstring& name,
                                     const std::wstring& revision, std::vector<uint8_t>* out) {
  if (!out) return E_POINTER;
  out->clear();
  if (!IsValidDatabaseName(db)) return Fail(E_INVALIDARG, "'" + Utf8(db) + "' is not a database name.");
  if (docId.empty() || name.empty()) return Fail(E_INVALIDARG, "An attachment needs a document id and a name.");
  std::string path = "/" + EncodeSegment(Utf8(db)) + "/" + EncodeSegment(Utf8(docId)) + "/" + EncodeSegment(Utf8(name));
  if (!revision.empty()) path += "?rev=" + EncodeSegment(Utf8(revision));
  Reply r;
  HRESULT hr = Request("GET", path, "", nullptr, 0, &r, settings_.maxAttachmentBytes);
  if (FAILED(hr)) return hr;
  if (r.status != 200)
    return Fail(E_FAIL, "Cannot get the attachment " + Utf8(name) + " of " + Utf8(docId) + " (HTTP " +
                            std::to_string(r.status) + " " + Reason(r.body) + ").");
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
    return Fail(E_FAIL, "Cannot put the buffered documents (HTTP " + std::to_string(r.status) + " " + Reason(r.body) +
                            ").");
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (!j.is_discarded() && j.is_array())
    for (const auto& item : j)
      if (item.is_object() && item.contains("error"))
        return Fail(E_FAIL, "A buffered document was refused: " + Reason(item.dump()) + ".");
  buffer_.clear();
  return S_OK;
}

}  // namespace Farrow
