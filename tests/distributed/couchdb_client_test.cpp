// CouchDBClient against a real document server (pouchdb-server in memory),
// and its checks of names and credentials, which need no server.
#include "platform/farrow/couchdb_client.h"
#include "platform/com/text.h"
#include "tests/support/document_server.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Farrow::CouchDBClient;
using Farrow::CouchDBSettings;

CouchDBSettings At(const std::string& url) {
  CouchDBSettings s;
  s.url = url;
  s.connectSeconds = 2;
  return s;
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(g());
  return b;
}

TEST(CouchDBNames, LowerCaseLetterFirstAndCouchCharactersOnly) {
  struct Case {
    const wchar_t* name;
    bool valid;
  } cases[] = {
      {L"zsdb1a2b", true},   {L"a", true},        {L"a_$()+-/9", true}, {L"Zsdb", false}, {L"zsDB", false},
      {L"1zsdb", false},     {L"_users", false},  {L"", false},         {L"zs db", false}, {L"zs.db", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Farrow::IsValidDatabaseName(c.name), c.valid) << quor::ToUtf8Lossy(c.name);
}

TEST(CouchDBCredentials, AnAddressIsShownWithItsUserInfoMasked) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://alice:pw-s3cr3t@host:5984/db", "http://***@host:5984/db"},
      {"https://u@h", "https://***@h"},
      {"http://a:1@127.0.0.1:5984", "http://***@127.0.0.1:5984"},
      {"http://a:b@c@host/x@y", "http://***@host/x@y"},  // the last @ before the path ends the user-info
      {"http://host:5984/p@th?q=@", "http://host:5984/p@th?q=@"},
      {"http://127.0.0.1:1", "http://127.0.0.1:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Farrow::ShowableUrl(c.in), c.out) << c.in;

  // A server that cannot be reached: the error names the address, never the
  // secrets, and a short user or password garbles nothing.
  CouchDBSettings s = At("http://127.0.0.1:1");
  s.user = "a";
  s.password = "1";
  CouchDBClient client(s);
  EXPECT_TRUE(FAILED(client.Connect()));
  EXPECT_NE(client.LastError().find("http://127.0.0.1:1 "), std::string::npos) << client.LastError();
  EXPECT_EQ(client.LastError().find("***"), std::string::npos) << client.LastError();
}

TEST(CouchDBReplies, OnlyTheStatusAndAKnownErrorWordAreShown) {
  struct Case {
    long status;
    std::string body, shown;
  } cases[] = {
      {404, R"({"error":"not_found","reason":"Database does not exist."})", "HTTP 404 not_found"},
      {401, R"({"error":"unauthorized","reason":"Basic YWxpY2U6czNjcjN0"})", "HTTP 401 unauthorized"},
      {401, R"({"error":"YWxpY2U6czNjcjN0"})", "HTTP 401"},
      {500, "Authorization: Basic YWxpY2U6czNjcjN0", "HTTP 500"},
      {500, R"({"error":17})", "HTTP 500"},
      {200, "[1,2", "HTTP 200"},
      {412, R"({"error":"file_exists"})", "HTTP 412 file_exists"},
  };
  for (const Case& c : cases) EXPECT_EQ(Farrow::ShowableReply(c.status, c.body), c.shown) << c.body;
}

TEST(CouchDBReplies, DatabaseListsKeepOnlyDatabaseNames) {
  struct Case {
    std::string body;
    bool ok;
    std::vector<std::wstring> names;
  } cases[] = {
      {R"(["_users","zsdb-h-1-a","Upper","b"])", true, {L"zsdb-h-1-a", L"b"}},
      {"[]", true, {}},
      {R"(["a",3])", false, {}},
      {R"({"a":1})", false, {}},
      {"garbage", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> names;
    EXPECT_EQ(Farrow::ParseDatabaseList(c.body, &names), c.ok) << c.body;
    if (c.ok) EXPECT_EQ(names, c.names) << c.body;
  }
}

TEST(CouchDBSettingsStore, EnvironmentGivesServerAndCredentials) {
  ::setenv("GPZU_COUCHDB_URL", "http://127.0.0.9:7777/", 1);
  ::setenv("GPZU_COUCHDB_USER", "bob", 1);
  ::setenv("GPZU_COUCHDB_PASSWORD", "hunter2", 1);
  const CouchDBSettings s = CouchDBSettings::FromStore();
  ::unsetenv("GPZU_COUCHDB_URL");
  ::unsetenv("GPZU_COUCHDB_USER");
  ::unsetenv("GPZU_COUCHDB_PASSWORD");
  EXPECT_EQ(s.url, "http://127.0.0.9:7777");
  EXPECT_EQ(s.user, "bob");
  EXPECT_EQ(s.password, "hunter2");
}

TEST(CouchDBFlush, NothingBufferedSucceedsWithoutAServer) {
  CouchDBClient client(At("http://127.0.0.1:1"));
  EXPECT_EQ(client.FlushDocBuffer(), S_OK);
  client.EnableBufferedIO(true);
  EXPECT_EQ(client.FlushDocBuffer(), S_OK);
}

TEST(CouchDBNames, UpperCaseRefusedBeforeAnyRequest) {
  // No server at this address: a refusal that names the database came first.
  CouchDBClient client(At("http://127.0.0.1:1"));
  EXPECT_EQ(client.CreateDB(L"ZSDB123"), E_INVALIDARG);
  EXPECT_NE(client.LastError().find("ZSDB123"), std::string::npos);
}

class CouchDBServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.available()) GTEST_SKIP() << server_.why();
  }
  gpzu::test::DocumentServer server_;
};

TEST_F(CouchDBServer, DatabaseLifeCycle) {
  CouchDBClient client(At(server_.url()));
  ASSERT_EQ(client.Connect(), S_OK) << client.LastError();
  ASSERT_EQ(client.CreateDB(L"zsdbcycle"), S_OK) << client.LastError();
  EXPECT_EQ(server_.StatusOf("/zsdbcycle"), 200);
  EXPECT_TRUE(FAILED(client.CreateDB(L"zsdbcycle")));  // exists already
  EXPECT_EQ(client.DeleteDB(L"zsdbcycle"), S_OK) << client.LastError();
  EXPECT_EQ(server_.StatusOf("/zsdbcycle"), 404);
}

TEST_F(CouchDBServer, AttachmentsComeBackByteForByte) {
  CouchDBClient client(At(server_.url()));
  ASSERT_EQ(client.Connect(), S_OK) << client.LastError();
  ASSERT_EQ(client.CreateDB(L"zsdbattach"), S_OK) << client.LastError();
  const size_t sizes[] = {1, 255, 70000, 3 << 20};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::wstring id = std::to_wstring(i) + L"w";
    std::wstring gotId, rev;
    int32_t status = 0;
    ASSERT_EQ(client.AddDocument(L"zsdbattach", id, "Content-Type: application/json", {{"stub", "stub"}}, &gotId,
                                 &rev, &status, true),
              S_OK)
        << client.LastError();
    EXPECT_EQ(status, 201);
    EXPECT_EQ(gotId, id);
    EXPECT_FALSE(rev.empty());
    const auto bytes = RandomBytes(sizes[i], static_cast<unsigned>(i + 1));
    ASSERT_EQ(client.AddDocumentAttachment(L"zsdbattach", "content-type: application/octet-stream; charset=binary",
                                           L"", id, id, bytes.size(), &status, bytes.data(), L"", false),
              S_OK)
        << client.LastError();
    std::vector<uint8_t> back;
    ASSERT_EQ(client.GetAttachment(L"zsdbattach", id, id, L"", &back), S_OK) << client.LastError();
    EXPECT_EQ(back, bytes) << sizes[i];
  }
  // A second client (another process, as a worker is) finds the revision itself.
  CouchDBClient other(At(server_.url()));
  ASSERT_EQ(other.AddDocument(L"zsdbattach", L"9w", "", {{"stub", "stub"}}, nullptr, nullptr, nullptr, true), S_OK);
  CouchDBClient third(At(server_.url()));
  const auto bytes = RandomBytes(99, 9);
  ASSERT_EQ(third.AddDocumentAttachment(L"zsdbattach", "", L"", L"9w", L"9w", bytes.size(), nullptr, bytes.data(),
                                        L"", false),
            S_OK)
      << third.LastError();
  std::vector<uint8_t> back;
  ASSERT_EQ(third.GetAttachment(L"zsdbattach", L"9w", L"9w", L"", &back), S_OK);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(client.DeleteDB(L"zsdbattach"), S_OK);
}

TEST_F(CouchDBServer, MissingAndOversizedAttachmentsAreRefused) {
  CouchDBSettings s = At(server_.url());
  s.maxAttachmentBytes = 1000;
  CouchDBClient client(s);
  ASSERT_EQ(client.CreateDB(L"zsdbrefuse"), S_OK) << client.LastError();
  std::vector<uint8_t> back;
  EXPECT_TRUE(FAILED(client.GetAttachment(L"zsdbrefuse", L"0w", L"0w", L"", &back)));
  EXPECT_NE(client.LastError().find("404"), std::string::npos) << client.LastError();
  ASSERT_EQ(client.AddDocument(L"zsdbrefuse", L"0w", "", {{"stub", "stub"}}, nullptr, nullptr, nullptr, true), S_OK);
  const auto big = RandomBytes(1001, 3);
  ASSERT_EQ(client.AddDocumentAttachment(L"zsdbrefuse", "", L"", L"0w", L"0w", big.size(), nullptr, big.data(), L"",
                                         false),
            S_OK);
  EXPECT_TRUE(FAILED(client.GetAttachment(L"zsdbrefuse", L"0w", L"0w", L"", &back)));
  EXPECT_TRUE(back.empty());
  EXPECT_NE(client.LastError().find("larger than 1000"), std::string::npos) << client.LastError();
  EXPECT_EQ(client.DeleteDB(L"zsdbrefuse"), S_OK);
}

TEST_F(CouchDBServer, BufferedDocumentsArriveOnFlush) {
  CouchDBClient client(At(server_.url()));
  ASSERT_EQ(client.CreateDB(L"zsdbbuffer"), S_OK) << client.LastError();
  client.EnableBufferedIO(true);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(client.AddDocument(L"zsdbbuffer", std::to_wstring(i) + L"w", "", {{"stub", "stub"}}, nullptr, nullptr,
                                 nullptr, false),
              S_OK);
  EXPECT_EQ(server_.StatusOf("/zsdbbuffer/1w"), 404);
  ASSERT_EQ(client.FlushDocBuffer(), S_OK) << client.LastError();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server_.StatusOf("/zsdbbuffer/" + std::to_string(i) + "w"), 200) << i;
  EXPECT_EQ(client.FlushDocBuffer(), S_OK);  // emptied
  EXPECT_EQ(client.DeleteDB(L"zsdbbuffer"), S_OK);
}

TEST_F(CouchDBServer, StoppedServerGivesAClearError) {
  CouchDBClient client(At(server_.url()));
  ASSERT_EQ(client.CreateDB(L"zsdbstop"), S_OK) << client.LastError();
  server_.Stop();
  std::vector<uint8_t> back;
  EXPECT_TRUE(FAILED(client.GetAttachment(L"zsdbstop", L"0w", L"0w", L"", &back)));
  EXPECT_NE(client.LastError().find("cannot be reached"), std::string::npos) << client.LastError();
}

}  // namespace
