// The WinHTTP transport's GET (for the update path): HTTPS only, the cap, the announced length, 200 only;
// against the scripted loopback server and, with the run's CA trusted, a real service over TLS.
#include "room/transport_win32.hpp"

#include <gtest/gtest.h>

#include "support/fake_servers.hpp"
#include "support/room_env.hpp"

namespace qelt {
namespace {

using test::FakeHttpServer;
using test::FakeReply;
using test::ReceivedRequest;

std::string getFailure(const std::wstring& url, uint64_t maxBytes, std::string* body = nullptr) {
  try {
    std::string answer = getHttps(url, maxBytes);
    if (body) *body = std::move(answer);
    return "";
  } catch (const RoomError& e) {
    return e.what();
  }
}

TEST(TransportGet, PlainHttpIsRefusedBeforeAnyRequestEvenToThisMachine) {
  FakeHttpServer server([](const ReceivedRequest&) { return FakeReply::answer(200, "manifest"); });
  for (const std::wstring& url : {server.url(L"/m"), L"http://localhost:" + std::to_wstring(server.port()) + L"/m"})
    EXPECT_EQ(getFailure(url, 1024), roomtext::kHttpsOnly) << url;
  EXPECT_EQ(getFailure(L"ftp://localhost/m", 1024), roomtext::kBadUrl);
  EXPECT_TRUE(server.requests().empty());
}

TEST(TransportGetWithService, HttpsWithTheRunsCaTheCapAndTheStatus) {
  QELT_NEEDS_ROOM_SERVERS();
  const std::wstring api = test::roomUrl("QELT_ROOM_HTTPS");
  const std::wstring health = api.substr(0, api.size() - 4) + L"/healthz";
  std::string body;
  ASSERT_EQ(getFailure(health, 1024, &body), "");
  EXPECT_EQ(body.rfind("ok", 0), 0u) << body;
  EXPECT_EQ(getFailure(health, 1), roomtext::kTooLarge) << "more than the cap announced";
  EXPECT_EQ(getFailure(api, 1024), roomtext::kUnavailable) << "GET of the room API is refused";
  const std::wstring stranger = test::roomUrl("QELT_ROOM_HTTPS_STRANGER");
  EXPECT_EQ(getFailure(stranger.substr(0, stranger.size() - 4) + L"/healthz", 1024), roomtext::kInterrupted)
      << "a certificate from an unknown CA";
}

}  // namespace
}  // namespace qelt
