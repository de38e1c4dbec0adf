// The room transport of this build (libcurl natively, WinHTTP under Wine)
// against a scripted loopback server and against real room services.
#include "room/transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/fake_servers.hpp"
#include "support/room_env.hpp"

namespace qelt {
namespace {

using test::FakeHttpServer;
using test::FakeReply;
using test::ReceivedRequest;

TransportOptions testTrust() { return TransportOptions{test::roomEnv("QELT_ROOM_CA")}; }

// The failure text of one post, or "" when it returned (body in `body`).
std::string postFailure(const std::wstring& url, std::string_view request, std::string* body = nullptr,
                        const TransportOptions& options = testTrust()) {
  try {
    std::string answer = postRoomRequest(url, request, options);
    if (body) *body = std::move(answer);
    return "";
  } catch (const RoomError& e) {
    return e.what();
  }
}

std::string binaryBody(size_t size) {
  std::string b(size, '\0');
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return b;
}

TEST(CrackServiceUrl, SplitsLikeWinHttp) {
  struct Case {
    const wchar_t* url;
    bool secure;
    const wchar_t* host;
    uint16_t port;
    const wchar_t* path;
  } cases[] = {
      {L"https://room.example.net/api", true, L"room.example.net", 443, L"/api"},
      {L"http://localhost:8080/api?x=1&y=2#frag", false, L"localhost", 8080, L"/api"},
      {L"HTTPS://Room.Example:1/a/b", true, L"Room.Example", 1, L"/a/b"},
      {L"https://h", true, L"h", 443, L"/"},
      {L"https://h?q", true, L"h", 443, L"/"},
      {L"http://user:secret@127.0.0.1:65535/api", false, L"127.0.0.1", 65535, L"/api"},
      {L"https://[::1]:8443/api", true, L"[::1]", 8443, L"/api"},
      {L"https://h:/api", true, L"h", 443, L"/api"},
  };
  for (const Case& c : cases) {
    ServiceUrlParts p;
    ASSERT_TRUE(crackServiceUrl(c.url, p)) << c.url;
    EXPECT_EQ(p.secure, c.secure) << c.url;
    EXPECT_EQ(p.host, c.host) << c.url;
    EXPECT_EQ(p.port, c.port) << c.url;
    EXPECT_EQ(p.path, c.path) << c.url;
  }
  for (const wchar_t* bad : {L"", L"room.example.net/api", L"ftp://h/api", L"https://", L"https:///api",
                             L"https://h:0/api", L"https://h:65536/api", L"https://h:8x/api", L"https://[::1/api",
                             L"https://h h/api", L"https://h/a b"}) {
    ServiceUrlParts p;
    EXPECT_FALSE(crackServiceUrl(bad, p)) << bad;
  }
}

TEST(PlainHttpAllowed, OnlyTheLocalMachineByExactName) {
  EXPECT_TRUE(plainHttpAllowed(L"localhost"));
  EXPECT_TRUE(plainHttpAllowed(L"127.0.0.1"));
  for (const wchar_t* host : {L"LOCALHOST", L"Localhost", L"127.0.0.2", L"localhost.", L"[::1]", L"example.net", L""})
    EXPECT_FALSE(plainHttpAllowed(host)) << host;
}

TEST(Transport, PostsOneRequestWithTheFixedHeadersToThePathAlone) {
  FakeHttpServer server([](const ReceivedRequest&) { return FakeReply::answer(200, "ZQM1answer"); });
  std::string request = binaryBody(70000);  // a request with eight cells is about this big
  std::string body;
  ASSERT_EQ(postFailure(server.url(L"/api?debug=1#x"), request, &body), "");
  EXPECT_EQ(body, "ZQM1answer");
  std::vector<ReceivedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const ReceivedRequest& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api");
  EXPECT_TRUE(r.body == request) << "body of " << r.body.size() << " bytes differs";
  ASSERT_NE(r.header("Content-Type"), nullptr);
  EXPECT_EQ(*r.header("Content-Type"), "application/octet-stream");
  ASSERT_NE(r.header("User-Agent"), nullptr);
  EXPECT_EQ(*r.header("User-Agent"), kUserAgent);
  for (const char* absent : {"Expect", "Accept-Encoding", "Cookie", "Authorization", "Referer"})
    EXPECT_EQ(r.header(absent), nullptr) << absent;
}

TEST(Transport, AnswersOtherThanAComplete200Fail) {
  struct Case {
    const char* name;
    FakeReply reply;
    const char* text;  // "" = success
    size_t bodySize;
  } cases[] = {
      {"moved permanently", FakeReply::answer(301, "moved", {"Location: http://127.0.0.1:1/api"}),
       roomtext::kUnavailable, 0},
      {"found", FakeReply::answer(302, "", {"Location: /other"}), roomtext::kUnavailable, 0},
      {"not found", FakeReply::answer(404, "no such path"), roomtext::kUnavailable, 0},
      {"unavailable", FakeReply::answer(503, "busy"), roomtext::kUnavailable, 0},
      {"empty 200", FakeReply::answer(200, ""), "", 0},
      {"exactly the cap", FakeReply::answer(200, binaryBody(kMaxResponseBytes)), "", kMaxResponseBytes},
      {"one byte over the cap", FakeReply::answer(200, binaryBody(kMaxResponseBytes + 1)), roomtext::kTooLarge, 0},
      {"closed without an answer", FakeReply::of(FakeReply::CloseAtOnce), roomtext::kInterrupted, 0},
      {"body cut short", FakeReply::of(FakeReply::CutBody, "ZQM1"), roomtext::kReadFailed, 0},
  };
  for (const Case& c : cases) {
    FakeHttpServer server([&c](const ReceivedRequest&) { return c.reply; });
    std::string body = "untouched";
    std::string failure = postFailure(server.url(), "ZQM1", &body);
    EXPECT_EQ(failure, c.text) << c.name;
    if (failure.empty()) {
      EXPECT_EQ(body.size(), c.bodySize) << c.name;
    }
    EXPECT_EQ(server.requests().size(), 1u) << c.name << ": redirects are not followed, nothing is retried";
  }
}

// The panel says only that the connection broke; the log is told which step
// failed and how, so a player's log can tell a time-out from a refused
// certificate.
TEST(Transport, ABrokenExchangeNamesTheFailedStepForTheLog) {
  FakeHttpServer server([](const ReceivedRequest&) { return FakeReply::of(FakeReply::CloseAtOnce); });
  try {
    postRoomRequest(server.url(), "ZQM1", testTrust());
    ADD_FAILURE() << "a closed connection must fail";
  } catch (const RoomError& e) {
    EXPECT_STREQ(e.what(), roomtext::kInterrupted);
#ifdef _WIN32
    // WinHTTP's own codes are 12001-12185.
    EXPECT_TRUE(std::regex_match(e.detail, std::regex("WinHttp(SendRequest|ReceiveResponse) failed, error 12[01][0-9][0-9]")))
        << e.detail;
#else
    EXPECT_TRUE(e.detail.starts_with("curl_easy_perform failed, ")) << e.detail;
#endif
  }
}

TEST(Transport, ASilentServerEndsInTheReceiveTimeOut) {
  FakeHttpServer server([](const ReceivedRequest&) { return FakeReply::of(FakeReply::Stall); });
  EXPECT_EQ(postFailure(server.url(), "ZQM1"), roomtext::kInterrupted);
}

// A deadline cuts a silent exchange short of the 5 s receive time-out; a
// deadline already passed sends nothing. libcurl also sees a deadline brought
// forward while it waits (WinHTTP cannot: see RequestDeadline).
TEST(Transport, ADeadlineEndsTheWaitEarly) {
  using namespace std::chrono_literals;
  FakeHttpServer server([](const ReceivedRequest&) { return FakeReply::of(FakeReply::Stall); });
  RequestDeadline passed;
  passed.set(std::chrono::steady_clock::now() - 1ms);
  try {
    postRoomRequest(server.url(), "ZQM1", {}, passed);
    ADD_FAILURE() << "a passed deadline must fail";
  } catch (const RoomError& e) {
    EXPECT_STREQ(e.what(), roomtext::kInterrupted);
  }
  EXPECT_TRUE(server.requests().empty());

  struct Case {
    const char* name;
    bool setLater;
  } cases[] = {{"set before", false},
#ifndef _WIN32
               {"brought forward while waiting", true},
#endif
  };
  for (const Case& c : cases) {
    RequestDeadline deadline;
    const auto start = std::chrono::steady_clock::now();
    if (!c.setLater) deadline.set(start + 1s);
    std::thread later;
    if (c.setLater)
      later = std::thread([&] {
        std::this_thread::sleep_for(500ms);
        deadline.set(std::chrono::steady_clock::now() + 500ms);
      });
    std::string failure;
    try {
      postRoomRequest(server.url(), "ZQM1", {}, deadline);
    } catch (const RoomError& e) {
      failure = e.what();
    }
    if (later.joinable()) later.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(failure, roomtext::kInterrupted) << c.name;
    EXPECT_GE(elapsed, 900ms) << c.name;
    EXPECT_LT(elapsed, std::chrono::milliseconds(kReceiveTimeoutMs) - 1s) << c.name;
  }
}

#ifndef _WIN32
// libcurl: a handshake that never completes gets the whole connect time-out
// (resolve + connect), not the shorter send-stall limit.
TEST(Transport, AStalledHandshakeGetsTheConnectTimeOut) {
  FakeHttpServer server([](const ReceivedRequest&) { return FakeReply::of(FakeReply::Stall); });
  const std::wstring url = L"https://127.0.0.1:" + std::to_wstring(server.port()) + L"/api";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(postFailure(url, "ZQM1"), roomtext::kInterrupted);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(kResolveTimeoutMs + kConnectTimeoutMs - 500));
}
#endif

TEST(Transport, RefusesBadUrlsAndPlainHttpBeyondTheLocalMachine) {
  FakeHttpServer server([](const ReceivedRequest&) { return FakeReply::answer(200, "ok"); });
  std::wstring port = std::to_wstring(server.port());
  struct Case {
    std::wstring url;
    const char* text;
  } cases[] = {
      {L"http://LOCALHOST:" + port + L"/api", roomtext::kHttpsOnly},
      {L"http://127.0.0.2:" + port + L"/api", roomtext::kHttpsOnly},
      {L"http://example.invalid/api", roomtext::kHttpsOnly},
      {L"", roomtext::kBadUrl},
      {L"ftp://127.0.0.1:" + port + L"/api", roomtext::kBadUrl},
      {L"127.0.0.1:" + port + L"/api", roomtext::kBadUrl},
      {L"http://127.0.0.1:99999/api", roomtext::kBadUrl},
  };
  for (const Case& c : cases) EXPECT_EQ(postFailure(c.url, "ZQM1"), c.text) << std::string(c.url.begin(), c.url.end());
  EXPECT_TRUE(server.requests().empty()) << "nothing may reach the network";
}

TEST(Transport, PlainHttpToLocalhostByName) {
  FakeHttpServer server([](const ReceivedRequest&) { return FakeReply::answer(200, "ok"); });
  std::string body;
  EXPECT_EQ(postFailure(L"http://localhost:" + std::to_wstring(server.port()) + L"/api", "ZQM1", &body), "");
  EXPECT_EQ(body, "ok");
}

TEST(Transport, AnUnreachablePortIsABrokenExchange) {
  uint16_t port = 0;
  test::Socket probe = test::listenLoopback(port);
  ASSERT_NE(probe, test::kNoSocket);
  test::closeSocket(probe);
  EXPECT_EQ(postFailure(L"http://127.0.0.1:" + std::to_wstring(port) + L"/api", "ZQM1"), roomtext::kInterrupted);
}

// A Create through the real service; its answer must decode with a code.
void expectRoomCreated(const std::wstring& url, const TransportOptions& options) {
  MemberUpdate update;
  update.userId = 42;
  update.gameKey = "|";
  update.contentHash = contentHash(update);
  std::string body;
  ASSERT_EQ(postFailure(url, encodeRoomRequest(RoomOp::Create, "", "", 0, &update, emptyHint()), &body, options), "")
      << std::string(url.begin(), url.end());
  RoomResponse r = decodeRoomResponse(body);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.roomCode.size(), 8u);
  EXPECT_FALSE(r.token.empty());
}

TEST(TransportWithService, PlainHttpAndHttpsWithTheRunsCa) {
  QELT_NEEDS_ROOM_SERVERS();
  expectRoomCreated(test::roomUrl("QELT_ROOM_HTTP"), {});
  expectRoomCreated(test::roomUrl("QELT_ROOM_HTTPS"), testTrust());
  expectRoomCreated(test::roomUrl("QELT_ROOM_HTTPS_IP"), testTrust());
}

TEST(TransportWithService, FailuresOfTheRealService) {
  QELT_NEEDS_ROOM_SERVERS();
  std::wstring plain = test::roomUrl("QELT_ROOM_HTTP");
  std::wstring https = test::roomUrl("QELT_ROOM_HTTPS");
  std::wstring plainPort = std::to_wstring(test::urlPort(test::roomEnv("QELT_ROOM_HTTP")));
  std::string request = encodeRoomRequest(RoomOp::Sync, "", "", 0, nullptr, emptyHint());
  struct Case {
    const char* name;
    std::wstring url;
    const char* text;
  } cases[] = {
      {"certificate from an unknown CA", test::roomUrl("QELT_ROOM_HTTPS_STRANGER"), roomtext::kInterrupted},
      {"TLS to a plain port", L"https://localhost:" + plainPort + L"/api", roomtext::kInterrupted},
      {"a path the service does not serve", plain.substr(0, plain.size() - 4) + L"/nothing", roomtext::kUnavailable},
      {"plain HTTP to the service by a foreign name", L"http://127.0.0.2:" + plainPort + L"/api", roomtext::kHttpsOnly},
  };
  for (const Case& c : cases) EXPECT_EQ(postFailure(c.url, request), c.text) << c.name;
  // The answer to a request the service refuses is still a 200 with a body.
  std::string body;
  ASSERT_EQ(postFailure(https, request, &body), "");
  RoomResponse r = decodeRoomResponse(body);
  EXPECT_NE(r.status, 0u);
}

}  // namespace
}  // namespace qelt
