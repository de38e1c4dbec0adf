#include "room/transport_choices.hpp"

#include <gtest/gtest.h>

namespace qelt {
namespace {

constexpr uint32_t kTls12 = 0x800;                // WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2
constexpr uint32_t kTls12And13 = 0x800 | 0x2000;  // and _TLS1_3

TEST(TransportChoices, ByWindowsVersion) {
  const struct {
    const char* name;
    platform::WindowsVersion version;
    ProxyLookup proxy;
    std::vector<uint32_t> protocols;
  } cases[] = {
      {"Windows 7 SP1", {6, 1, 7601, L"Service Pack 1"}, ProxyLookup::CurrentUser, {kTls12}},
      {"Windows 8", {6, 2, 9200, L""}, ProxyLookup::CurrentUser, {kTls12}},
      {"Windows 8.1", {6, 3, 9600, L""}, ProxyLookup::Automatic, {kTls12}},
      {"Windows 10 1507", {10, 0, 10240, L""}, ProxyLookup::Automatic, {kTls12}},
      {"Windows 10 22H2", {10, 0, 19045, L""}, ProxyLookup::Automatic, {kTls12}},
      {"Windows Server 2022", {10, 0, 20348, L""}, ProxyLookup::Automatic, {kTls12And13, kTls12}},
      {"Windows 11 21H2", {10, 0, 22000, L""}, ProxyLookup::Automatic, {kTls12And13, kTls12}},
      {"Windows 11 24H2", {10, 0, 26100, L""}, ProxyLookup::Automatic, {kTls12And13, kTls12}},
      {"a version unknown", {0, 0, 0, L""}, ProxyLookup::CurrentUser, {kTls12}},
      {"a later major version", {11, 0, 100, L""}, ProxyLookup::Automatic, {kTls12And13, kTls12}},
  };
  for (const auto& c : cases) {
    const TransportChoices got = transportChoices(c.version);
    EXPECT_EQ(got.proxy, c.proxy) << c.name;
    EXPECT_EQ(got.protocols, c.protocols) << c.name;
  }
}

}  // namespace
}  // namespace qelt
