// The document-database client's reading of server replies. A server on
// the loopback answers every request of a call with the input's bytes
// after the first (status line, headers, body); the first byte picks the
// call. A failed call says why without the credentials; a call that
// succeeds was answered as the call needs. The client's text helpers see
// the same bytes: a percent-encoded segment decodes back to its text, and
// masked text holds no secret.
#include "fuzz_text.h"
#include "platform/farrow/couchdb_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The checks search for these two strings in errors and shown text, so they have to be unlikely to
// turn up by chance.
constexpr const char* kUser = "fuzz-user";
constexpr const char* kPassword = "fuzz-pass-9";
// Kept small so that short inputs can already go above the limit.
constexpr uint64_t kMaxAttachment = 256;

// Guards g_reply, which the fuzzing thread writes and the server thread reads.
std::mutex g_lock;
std::string g_reply;

size_t RequestBodyLength(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading line break ties the match to the start of a header line. It and "content-length:"
  // make the 16 characters skipped below; strtoull then passes over the blanks before the number.
  // Without the header the body counts as empty.
  const size_t at = lower.find("\ncontent-length:");
  return at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 16, nullptr, 10);
}

// Reads one request (head and body), answers it with the reply and closes.
void Serve(int client) {
  // The server thread handles one connection at a time, so a client that stays silent may hold it
  // for 2 seconds per read at most.
  timeval timeout{2, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string request;
  char buf[4096];
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    const ssize_t n = recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
    headEnd = request.find("\r\n\r\n");
  }
  if (headEnd != std::string::npos) {
    // The head is passed with the line break of its last header, and the blank line's end adds 4
    // bytes. With headEnd = 100 and a content length of 5, reading goes on until 109 bytes are in.
    const size_t want = headEnd + 4 + RequestBodyLength(request.substr(0, headEnd + 2));
    while (request.size() < want) {
      const ssize_t n = recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string reply;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      // Copied under the lock, so the lock is not held while sending to a slow client.
      reply = g_reply;
    }
    for (size_t sent = 0; sent < reply.size();) {
      // send may take only a part, hence the loop. MSG_NOSIGNAL turns a connection the client has
      // closed into an error return, where SIGPIPE would end the process.
      const ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  // Closing the sending side first marks the end of a reply that has no length. What the client
  // still sends is then read off, since closing with unread data can reset the connection and lose
  // the reply.
  shutdown(client, SHUT_WR);
  while (recv(client, buf, sizeof buf, 0) > 0) {
  }
  close(client);
}

// The server's address, "http://127.0.0.1:PORT".
std::string StartServer() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is left 0, so the system picks a free one and getsockname reads it back. Listening
  // starts before the address is returned, so a client may connect even before the thread reaches
  // accept.
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    std::abort();
  // Detached, because it accepts until the process ends; the socket is captured by value as this
  // function returns at once.
  std::thread([s] {
    for (;;) {
      const int c = accept(s, nullptr, nullptr);
      if (c >= 0) Serve(c);
    }
  }).detach();
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

void CheckFailure(const Farrow::CouchDBClient& client, HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  const std::string& why = client.LastError();
  gpzu::fuzz::Check(!why.empty(), "a failed call without a reason");
  gpzu::fuzz::Check(why.find(kUser) == std::string::npos && why.find(kPassword) == std::string::npos,
                    "a reason that shows the credentials", quor::FromUtf8Lossy(why));
}

void CheckTextHelpers(const std::string& text, const Farrow::CouchDBSettings& settings) {
  const std::string encoded = Farrow::EncodeSegment(text);
  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(encoded[i]);
    if (c == '%') {
      // For "%41" at i = 0 the last digit is at 2, below the size of 3; the escape decodes to
      // 0x41, "A". The step of 2 below and the loop's own step pass over all three characters.
      gpzu::fuzz::Check(i + 2 < encoded.size() && std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) &&
                            std::isxdigit(static_cast<unsigned char>(encoded[i + 2])),
                        "an encoded segment with a broken escape");
      decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      // These are the unreserved characters of a URI; any other byte must come as an escape.
      gpzu::fuzz::Check(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~',
                        "an encoded segment with a reserved character");
      decoded += static_cast<char>(c);
    }
  }
  gpzu::fuzz::Check(decoded == text, "an encoded segment that decodes to another text");
  // What may be shown of an address or a reply never holds the secrets,
  // whatever the server wrote around them.
  const std::string url = "http://" + std::string(kUser) + ":" + kPassword + "@" + text;
  // Three forms are tried: credentials in front of the text, the text right behind the server's
  // address, and a 401 reply that ends in the credentials. If the input itself contains the name
  // or the password, finding it proves nothing, so the check passes.
  for (const std::string& shown : {Farrow::ShowableUrl(url), Farrow::ShowableUrl(settings.url + text),
                                   Farrow::ShowableReply(401, text + kUser + kPassword)})
    gpzu::fuzz::Check(text.find(kUser) != std::string::npos || text.find(kPassword) != std::string::npos ||
                          (shown.find(kUser) == std::string::npos && shown.find(kPassword) == std::string::npos),
                      "shown text that holds a secret", quor::FromUtf8Lossy(shown));
  std::vector<std::wstring> names;
  // The list and the result are not checked, only that any text can be read.
  Farrow::ParseDatabaseList(text, &names);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The server starts once per process and outlives the single calls, so only g_reply changes
  // between inputs.
  static const std::string url = StartServer();
  if (size == 0) return 0;
  const std::string reply(gpzu::fuzz::Bytes(data + 1, size - 1));
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Has to be in place before the client sends its first request, or the server would answer
    // with the reply of the previous input.
    g_reply = reply;
  }
  Farrow::CouchDBSettings settings;
  settings.url = url;
  settings.user = kUser;
  settings.password = kPassword;
  settings.connectSeconds = 2;
  settings.maxAttachmentBytes = kMaxAttachment;
  CheckTextHelpers(reply, settings);
  Farrow::CouchDBClient client(settings);
  const nlohmann::json doc = {{"zone", 1}};
  HRESULT hr = S_OK;
  // Remainders 0 to 5 pick a single call and 6 the buffered path: a first byte of 13 gives 6.
  switch (data[0] % 7) {
    case 0:
      hr = client.Connect();
      if (SUCCEEDED(hr))
        gpzu::fuzz::Check(reply.find("version") != std::string::npos, "a server taken without its version");
      break;
    case 1: hr = client.CreateDB(L"zones"); break;
    case 2: hr = client.DeleteDB(L"zones"); break;
    case 3: {
      std::wstring id, rev;
      int32_t status = 0;
      hr = client.AddDocument(L"zones", L"doc 1", "Content-Type: application/json", doc, &id, &rev, &status, true);
      // CouchDB answers a stored document with 201 (created) or 202 (accepted), so success with
      // any other status means a reply was misread.
      if (SUCCEEDED(hr)) gpzu::fuzz::Check(status == 201 || status == 202, "a document put without its status");
      break;
    }
    case 4: {
      int32_t status = 0;
      const char bytes[] = "abc";
      // The array also holds a closing zero; the length of 3 leaves it out.
      hr = client.AddDocumentAttachment(L"zones", "content-type: application/octet-stream", L"", L"doc 1",
                                        L"cells.bin", 3, &status, bytes, L"", false);
      if (SUCCEEDED(hr)) gpzu::fuzz::Check(status == 201 || status == 202, "an attachment put without its status");
      break;
    }
    case 5: {
      std::vector<uint8_t> out;
      hr = client.GetAttachment(L"zones", L"doc 1", L"cells.bin", L"", &out);
      if (SUCCEEDED(hr)) gpzu::fuzz::Check(out.size() <= kMaxAttachment, "an attachment above the limit taken");
      break;
    }
    default: {
      // Buffering is switched on before the two adds, and the flush comes last. The results of the
      // adds are dropped, so hr is that of the flush alone.
      client.EnableBufferedIO(true);
      std::wstring id, rev;
      client.AddDocument(L"zones", L"a", "", doc, &id, &rev, nullptr, false);
      client.AddDocument(L"zones", L"b", "", doc, &id, &rev, nullptr, false);
      hr = client.FlushDocBuffer();
      break;
    }
  }
  // Every branch leaves its result in hr, so this one check covers them all; a success passes
  // through unchecked.
  CheckFailure(client, hr);
  return 0;
}
