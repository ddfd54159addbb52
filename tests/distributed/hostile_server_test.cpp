// CouchDBClient against servers that answer as no document database should:
// a length far beyond what was asked for, the request's credentials echoed
// back, a stall in the middle of a body, a refusal, garbage.
#include "platform/farrow/couchdb_client.h"
#include "tests/support/hostile_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Farrow::CouchDBClient;
using Farrow::CouchDBSettings;
using gpzu::test::HostileHttpServer;

// The short timeouts keep a test against a silent server to seconds. Whatever is not set here
// stays at the client's own defaults, the attachment bound among them.
CouchDBSettings At(const std::string& url) {
  CouchDBSettings s;
  s.url = url;
  s.connectSeconds = 2;
  s.lowSpeedSeconds = 1;
  return s;
}

// The Authorization line of a request, as a server that echoes it sends it.
std::string AuthorizationOf(const std::string& request) {
  // Gives the line without its line end, or empty text if the request had none. Were the line end
  // absent, npos - at would still be a huge count, which substr cuts to the rest of the text.
  const size_t at = request.find("Authorization:");
  return at == std::string::npos ? "" : request.substr(at, request.find("\r\n", at) - at);
}

TEST(HostileServer, AnAnnouncedLengthBeyondTheBoundIsRefusedUnread) {
  // 2 GiB announced; what is sent of it is cut at 8 MiB.
  std::atomic<bool> clientLeftEarly{false};
  HostileHttpServer server([&](HostileHttpServer&, int fd, const std::string&) {
    if (!HostileHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n")) return;
    const std::string chunk(64 << 10, 'x');
    // 128 chunks of 64 KiB make 8 MiB, which stays below the default bound of 64 MiB. In that case
    // the count of received bytes can't pass the bound, so the refusal has to come from the
    // announced length.
    for (int i = 0; i < 128; ++i)
      if (!HostileHttpServer::Send(fd, chunk)) return clientLeftEarly.store(true);
  });
  ASSERT_TRUE(server.available());
  struct Case {
    const char* what;
    // 0 means "not given": the settings keep their default, and the call falls back to the bound
    // in the settings, as the last case shows with 1000.
    uint64_t settingsBound, callBound;
    const char* says;
  } cases[] = {
      {"the default bound", 0, 0, "larger than 67108864 bytes"},
      {"the caller's bound", 0, 5000, "larger than 5000 bytes"},
      {"the settings' bound", 1000, 0, "larger than 1000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CouchDBSettings s = At(server.url());
    if (c.settingsBound) s.maxAttachmentBytes = c.settingsBound;
    CouchDBClient client(s);
    // Filled beforehand, so that the check for an empty vector proves the call cleared it and did
    // not merely leave it alone.
    std::vector<uint8_t> back{1, 2, 3};
    EXPECT_TRUE(FAILED(client.GetAttachment(L"zsdb", L"0w", L"0w", L"", &back, c.callBound)));
    EXPECT_TRUE(back.empty());
    EXPECT_NE(client.LastError().find(c.says), std::string::npos) << client.LastError();
  }
}

// With no Content-Length the end of the body is the close of the connection, so the client has to
// count as it reads. Six chunks of 16384 bytes make 98304, still within the bound of 100000; the
// seventh brings 114688 and must end the call.
TEST(HostileServer, ABodyLongerThanTheBoundWithoutALengthIsCutAtTheBound) {
  HostileHttpServer server([](HostileHttpServer&, int fd, const std::string&) {
    if (!HostileHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
    const std::string chunk(16 << 10, 'x');
    // Offers up to 1 MiB and stops at the first failed send, which is how the server notices that
    // the client has gone.
    for (int i = 0; i < 64 && HostileHttpServer::Send(fd, chunk); ++i) {
    }
  });
  ASSERT_TRUE(server.available());
  CouchDBClient client(At(server.url()));
  std::vector<uint8_t> back;
  EXPECT_TRUE(FAILED(client.GetAttachment(L"zsdb", L"0w", L"0w", L"", &back, 100000)));
  // The bytes received before the cut must not be handed out as if they were the attachment.
  EXPECT_TRUE(back.empty());
  EXPECT_NE(client.LastError().find("larger than 100000 bytes"), std::string::npos) << client.LastError();
}

TEST(HostileServer, EchoedCredentialsNeverReachAMessage) {
  // Every reply carries the request's Authorization line back, in the
  // reason, in the error word, or as plain text.
  struct Case {
    const char* what;
    int status;
    // Builds the reply from the echoed Authorization line. The error-word case keeps what follows
    // the last space, which is the bare base64 token without the scheme before it.
    std::function<std::string(const std::string&)> body;
  } cases[] = {
      {"refusal echoing the reason", 401,
       [](const std::string& a) { return R"({"error":"unauthorized","reason":")" + a + R"("})"; }},
      {"error word echoed", 500, [](const std::string& a) { return R"({"error":")" + a.substr(a.rfind(' ') + 1) + R"("})"; }},
      {"plain text", 500, [](const std::string& a) { return a; }},
      {"not a database", 200, [](const std::string& a) { return R"({"couchdb":")" + a + R"("})"; }},
  };
  struct Login {
    // The one-character login is there because its parts occur in almost any text: replacing them
    // wherever they stand would spoil the address and the status. For the same reason the checks
    // look for the base64 form and not for the plain user or password.
    std::string user, password, base64;
  } logins[] = {{"alice", "s3cr3t", "YWxpY2U6czNjcjN0"}, {"a", "1", "YTox"}};
  for (const Case& c : cases) {
    // The handler refers to c, which outlives the server because the server is made anew inside
    // the loop body.
    HostileHttpServer server([&](HostileHttpServer&, int fd, const std::string& request) {
      HostileHttpServer::Send(fd, HostileHttpServer::Answer(c.status, c.body(AuthorizationOf(request))));
    });
    ASSERT_TRUE(server.available());
    for (const Login& l : logins) {
      SCOPED_TRACE(std::string(c.what) + " for " + l.user);
      CouchDBSettings s = At(server.url());
      s.user = l.user;
      s.password = l.password;
      CouchDBClient client(s);
      EXPECT_TRUE(FAILED(client.Connect()));
      const std::string& e = client.LastError();
      EXPECT_EQ(e.find(l.base64), std::string::npos) << e;
      EXPECT_EQ(e.find("Basic"), std::string::npos) << e;
      EXPECT_EQ(e.find("***"), std::string::npos) << "nothing to mask in a text made of safe parts: " << e;
      // Not garbled: the address stands whole, with the status.
      EXPECT_NE(e.find(server.url()), std::string::npos) << e;
      EXPECT_NE(e.find("HTTP " + std::to_string(c.status)), std::string::npos) << e;
    }
  }
}

TEST(HostileServer, CredentialsInTheAddressAreShownAsStars) {
  HostileHttpServer server([](HostileHttpServer&, int fd, const std::string& request) {
    HostileHttpServer::Send(fd, HostileHttpServer::Answer(500, AuthorizationOf(request)));
  });
  ASSERT_TRUE(server.available());
  ::setenv("GPZU_COUCHDB_URL", ("http://bob:hunter2@" + server.address() + "/").c_str(), 1);
  // The address is taken into the settings here, so the variable can be cleared before the client
  // is made and does not reach other tests.
  CouchDBSettings s = CouchDBSettings::FromStore();
  ::unsetenv("GPZU_COUCHDB_URL");
  CouchDBClient client(s);
  EXPECT_TRUE(FAILED(client.Connect()));
  const std::string& e = client.LastError();
  // User and password are replaced together by one mark, while host and port stay readable for
  // whoever has to find the server.
  EXPECT_NE(e.find("http://***@" + server.address()), std::string::npos) << e;
  EXPECT_EQ(e.find("hunter2"), std::string::npos) << e;
  EXPECT_EQ(e.find("bob"), std::string::npos) << e;
  // Searched without the closing "=" of the padding, so the token is found whether or not the
  // padding is still attached.
  EXPECT_EQ(e.find("Ym9iOmh1bnRlcjI"), std::string::npos) << e;  // base64 of bob:hunter2
}

TEST(HostileServer, AStallEndsTheCallByTheLowSpeedLimitOrByCancel) {
  // Half of a 4000-byte body, then nothing.
  HostileHttpServer server([](HostileHttpServer& self, int fd, const std::string&) {
    // 4000 bytes are well within the bound, so the client has no ground to refuse and must wait
    // for the missing half.
    if (HostileHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + std::string(2000, 'x')))
      self.Stall(fd);
  });
  ASSERT_TRUE(server.available());
  {
    SCOPED_TRACE("low-speed limit");
    CouchDBClient client(At(server.url()));
    std::vector<uint8_t> back;
    // The limit gives E_FAIL and the cancel below gives E_ABORT, so a caller can tell a dead
    // server from its own wish to stop.
    EXPECT_EQ(client.GetAttachment(L"zsdb", L"0w", L"0w", L"", &back), E_FAIL);
    EXPECT_NE(client.LastError().find("stalled"), std::string::npos) << client.LastError();
    EXPECT_TRUE(back.empty());
  }
  {
    SCOPED_TRACE("cancel");
    CouchDBSettings s = At(server.url());
    s.lowSpeedSeconds = 3600;  // only the cancel can end it
    std::atomic<bool> stop{false};
    // Asked by the client during the transfer while another thread sets the flag, hence the
    // atomic. The flag is declared before the client and so outlives it.
    s.cancelled = [&] { return stop.load(); };
    CouchDBClient client(s);
    std::thread cancel([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop = true;
    });
    std::vector<uint8_t> back;
    EXPECT_EQ(client.GetAttachment(L"zsdb", L"0w", L"0w", L"", &back), E_ABORT);
    // Has to be reached on every path, since destroying a thread that is still joinable ends the
    // process. That is why the result above is checked with EXPECT, which goes on after a failure,
    // and not with ASSERT, which would return.
    cancel.join();
    EXPECT_NE(client.LastError().find("cancelled"), std::string::npos) << client.LastError();
  }
}

TEST(HostileServer, GarbageAndRefusalsEndConnectWithTheirReason) {
  struct Case {
    const char* what;
    // Sent byte for byte. Answer wraps a body in an HTTP reply, while the last case goes without
    // it and so is no HTTP at all.
    std::string reply;
    HRESULT hr;
    const char* says;
  } cases[] = {
      {"401", HostileHttpServer::Answer(401, R"({"error":"unauthorized"})"), E_ACCESSDENIED,
       "refused the credentials (HTTP 401 unauthorized)"},
      {"garbage body", HostileHttpServer::Answer(200, "\x01\x02 not json"), E_FAIL,
       "does not answer as a document database (HTTP 200)"},
      {"no HTTP at all", "SSH-2.0-OpenSSH\r\n\r\n", E_FAIL, "cannot be reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostileHttpServer server(
        [&](HostileHttpServer&, int fd, const std::string&) { HostileHttpServer::Send(fd, c.reply); });
    ASSERT_TRUE(server.available());
    CouchDBClient client(At(server.url()));
    EXPECT_EQ(client.Connect(), c.hr);
    EXPECT_NE(client.LastError().find(c.says), std::string::npos) << client.LastError();
  }
}

}  // namespace
