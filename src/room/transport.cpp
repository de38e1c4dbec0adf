// The parts of the transport that need no HTTP client: taking a service URL
// apart (WinHTTP does this itself on Windows), the plain-HTTP rule and the
// growing body with its cap.
#include "room/transport.hpp"

namespace qelt {

namespace {

// Only `text` is folded, so `prefix` must be given in lower case.
bool startsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool isHostChar(wchar_t c) { return c > 0x20 && c != 0x7F && c != L'/' && c != L'?' && c != L'#' && c != L'\\'; }

}  // namespace

// Works on a local copy, so `out` stays as it was whenever the URL is refused.
bool crackServiceUrl(std::wstring_view url, ServiceUrlParts& out) {
  ServiceUrlParts parts;
  std::wstring_view rest;
  if (startsWithNoCase(url, L"https://")) {
    parts.secure = true;
    parts.port = 443;
    rest = url.substr(8);
  } else if (startsWithNoCase(url, L"http://")) {
    parts.port = 80;
    rest = url.substr(7);
  } else {
    return false;
  }
  size_t authorityEnd = rest.find_first_of(L"/?#");
  std::wstring_view authority = rest.substr(0, authorityEnd);
  std::wstring_view tail = authorityEnd == std::wstring_view::npos ? std::wstring_view() : rest.substr(authorityEnd);
  // Drops user information up to the last "@", so that the host checked and used is the one after
  // it.
  if (size_t at = authority.rfind(L'@'); at != std::wstring_view::npos) authority.remove_prefix(at + 1);

  std::wstring_view host = authority;
  std::wstring_view port;
  // A bracketed IPv6 host contains colons of its own, so the port is looked for only after the
  // closing bracket. The brackets stay part of the host.
  if (!authority.empty() && authority.front() == L'[') {
    size_t close = authority.find(L']');
    if (close == std::wstring_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::wstring_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != L':') return false;
      port = after.substr(1);
    }
  } else if (size_t colon = authority.find(L':'); colon != std::wstring_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  for (wchar_t c : host)
    if (!isHostChar(c)) return false;
  // A colon with nothing after it keeps the scheme's default port.
  if (!port.empty()) {
    // Five digits reach 99999 at most, so the sum cannot overflow before the range check, which
    // then refuses 65536, for example.
    if (port.size() > 5) return false;
    uint32_t value = 0;
    for (wchar_t c : port) {
      if (c < L'0' || c > L'9') return false;
      value = value * 10 + static_cast<uint32_t>(c - L'0');
    }
    if (value == 0 || value > 65535) return false;
    parts.port = static_cast<uint16_t>(value);
  }
  parts.host.assign(host);
  // Cuts query and fragment: "/api?x=1" gives "/api", and a tail of just "?x=1" gives "/".
  size_t pathEnd = tail.find_first_of(L"?#");
  parts.path.assign(tail.substr(0, pathEnd));
  if (parts.path.empty()) parts.path = L"/";
  for (wchar_t c : parts.path)
    if (c <= 0x20 || c == 0x7F) return false;
  out = std::move(parts);
  return true;
}

bool plainHttpAllowed(std::wstring_view host) { return host == L"localhost" || host == L"127.0.0.1"; }

void appendResponseChunk(std::string& body, const char* data, size_t count) {
  // Compares with the room left instead of adding, so a huge count cannot wrap. This relies on
  // body never exceeding the cap already. With 524280 bytes held, 8 more fit and 9 throw, leaving
  // body unchanged.
  if (count > kMaxResponseBytes - body.size()) throw RoomError(roomtext::kTooLarge);
  body.append(data, count);
}

std::chrono::milliseconds RequestDeadline::left() const {
  // Read once, since another thread may change `at` between the comparison and the subtraction.
  const Clock::rep when = at;
  const Clock::rep now = Clock::now().time_since_epoch().count();
  if (when <= now) return std::chrono::milliseconds(0);
  const auto hour = std::chrono::duration_cast<Clock::duration>(std::chrono::hours(1)).count();
  // The cast drops fractions, so less than one millisecond left counts as 0, the value callers
  // take as reached.
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(when - now > hour ? hour : when - now));
}

// With a limit of 3000, 500 ms left gives 500 and none left gives 1. The narrowing to int is in
// range because `left` is below limitMs there.
int cutTimeout(int limitMs, const RequestDeadline& deadline) {
  const auto left = deadline.left().count();
  if (left >= limitMs) return limitMs;
  return left < 1 ? 1 : static_cast<int>(left);
}

RoomTransport makeRoomTransport(TransportOptions options) {
  // The closure owns the options, so the transport may outlive the caller's copy.
  return [options = std::move(options)](const std::wstring& url, std::string_view body,
                                        const RequestDeadline& deadline) {
    return postRoomRequest(url, body, options, deadline);
  };
}

}  // namespace qelt
