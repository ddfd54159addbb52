#pragma once
// CouchDBClient: a client of a document database that speaks CouchDB's HTTP
// API (CouchDB itself, or any server compatible with it), over libcurl.
// Databases, documents and binary attachments; nothing more is asked of it.
//
// The server and its credentials come from the environment (GPZU_COUCHDB_URL,
// GPZU_COUCHDB_USER, GPZU_COUCHDB_PASSWORD) or else from the registry values
// "URL", "User" and "Password" under Software\QUOR\CouchDB. Credentials
// never appear in an error text, by how the text is made: a server address
// is shown with its user-info as "***", request headers are never shown, and
// of a server's reply only the status and a known error word (never its
// free text, which may echo the request).
#include "platform/com/types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Farrow {

struct CouchDBSettings {
  std::string url = "http://127.0.0.1:5984";  // scheme, host and port (and a path prefix, if any)
  std::string user;
  std::string password;
  long connectSeconds = 5;
  // A transfer slower than lowSpeedBytes a second for lowSpeedSeconds ends:
  // a stalled server cannot hold a call longer than that, and a large body
  // may take time in proportion to its size.
  long lowSpeedBytes = 1024;
  long lowSpeedSeconds = 15;
  // Largest attachment GetAttachment accepts unless told a bound of its own;
  // a longer one is refused before its body is read.
  uint64_t maxAttachmentBytes = uint64_t{1} << 26;
  // Asked while a transfer runs: true ends it (the run was cancelled).
  std::function<bool()> cancelled;

  static CouchDBSettings FromStore();
};

std::string ShowableUrl(const std::string& url);

class CouchDBClient {
 public:
  CouchDBClient();  // settings from the store
  explicit CouchDBClient(CouchDBSettings settings);
  ~CouchDBClient();
  CouchDBClient(const CouchDBClient&) = delete;
  CouchDBClient& operator=(const CouchDBClient&) = delete;

  // Reaches the server and checks that it answers as a document database.
  HRESULT Connect();
  // Database names must be lower case, start with a letter and hold only
  // a-z, 0-9 and _$()+-/; another name is refused before any request.
  HRESULT CreateDB(const std::wstring& name);
  HRESULT DeleteDB(const std::wstring& name);
  // The names of the server's databases (those valid as names here).
  HRESULT ListDBs(std::vector<std::wstring>* names);

  // With buffered output, AddDocument keeps documents until FlushDocBuffer
  // sends them in one request; without it (the default) each goes at once.
  void EnableBufferedIO(bool on) { buffered_ = on; }

  // Puts the document under the id. contentTypeHeader: the request's
  // "Content-Type: ..." line. Out: the id and revision the server gave and
  // the HTTP status (any may be null). wait: put now even when buffered.
  HRESULT AddDocument(const std::wstring& db, const std::wstring& docId, const std::string& contentTypeHeader,
                      const nlohmann::json& doc, std::wstring* outId, std::wstring* outRev, int32_t* status,
                      bool wait);
  // Puts size bytes at data as the attachment `name` of the document.
  // revision: the document's revision, or empty for the one this client
  // last put (else the server's current one). contentType: the attachment's
  // "content-type: ..." text.
  HRESULT AddDocumentAttachment(const std::wstring& db, const std::string& contentType, const std::wstring& revision,
                                const std::wstring& docId, const std::wstring& name, uint64_t size, int32_t* status,
                                const void* data, const std::wstring& unused, bool buffered);
  // The attachment's bytes. Refuses one larger than maxBytes (0: the
  // settings' maxAttachmentBytes), without reading a body the server
  // announces as larger, and one whose body is shorter or longer than the
  // length the server announced.
  HRESULT GetAttachment(const std::wstring& db, const std::wstring& docId, const std::wstring& name,
                        const std::wstring& revision, std::vector<uint8_t>* out, uint64_t maxBytes = 0);
  // Sends the buffered documents; with nothing buffered there is nothing to
  // do, and that succeeds.
  HRESULT FlushDocBuffer();

  // Why the last call failed, free of credentials.
  const std::string& LastError() const { return error_; }
  const CouchDBSettings& settings() const { return settings_; }

 private:
  struct Reply {
    long status = 0;
    std::string body;
    std::string etag;
    int64_t announced = -1;  // Content-Length, -1 when none
    bool tooLarge = false;
  };
  // The server as shown in messages.
  std::string Shown() const { return ShowableUrl(settings_.url); }
  HRESULT Request(const std::string& method, const std::string& path, const std::string& contentType,
                  const void* body, uint64_t bodySize, Reply* reply, uint64_t limit = uint64_t{1} << 22);
  HRESULT Fail(HRESULT hr, std::string why);
  std::string Base() const;

  CouchDBSettings settings_;
  void* curl_ = nullptr;
  bool buffered_ = false;
  std::string bufferDb_;
  std::vector<nlohmann::json> buffer_;
  std::wstring lastDocId_, lastRev_;
  std::string error_;
};

// Percent-encodes a path segment (document ids, attachment names).
std::string EncodeSegment(const std::string& s);
// Whether CouchDB accepts the text as a database name.
bool IsValidDatabaseName(const std::wstring& name);
// The address as it may be shown: its user-info, if any, replaced by "***".
std::string ShowableUrl(const std::string& url);
// What of a server's error reply may be shown: "HTTP <status>", and the
// reply's "error" word when it is one a document database gives (its
// "reason" and any other text are never shown: they may echo the request).
// Free of the client so it can be fed any reply.
std::string ShowableReply(long status, const std::string& body);
// The database names of an answer to GET /_all_dbs; false when the answer
// is not a list of texts. Names a database cannot have are left out.
bool ParseDatabaseList(const std::string& body, std::vector<std::wstring>* names);

}  // namespace Farrow
