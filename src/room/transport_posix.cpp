// The room transport on libcurl, made to behave like the WinHTTP one: one
// fresh handle per call and no connection reuse, HTTP/1.1, no redirects, no
// proxy, no compression or cookies, the one Content-Type header (curl's own
// Accept and Expect headers are removed), certificate validation on, the
// same time-outs, 16 KiB reads, the 512 KiB cap and the same failure texts.
//
// curl has no separate resolve, send and receive time-outs: resolving and
// connecting (TLS handshake included) share the sum of the first two, and
// afterwards (from the moment the request starts) the exchange is abandoned
// when no byte moved for the send time-out while the body goes out, or for
// the receive time-out after that. A deadline (RequestDeadline) ends the
// exchange whatever stage it is in.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "common/text.hpp"
#include "room/transport.hpp"

namespace qelt {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  bool headersDone = false;
  bool notOk = false;
  bool tooLarge = false;
  bool connected = false;  // connection (and TLS handshake) done, request about to go out
  bool pastDeadline = false;
  const RequestDeadline* deadline = nullptr;
  size_t requestBytes = 0;
  curl_off_t lastDown = -1;
  curl_off_t lastUp = -1;
  std::chrono::steady_clock::time_point lastMove;
};

long responseCode(CURL* curl) {
  long code = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
  return code;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (bytes == 0) return 0;
  // A non-200 answer is refused before any of its body is kept.
  if (responseCode(t->curl) != 200) {
    t->notOk = true;
    return 0;
  }
  try {
    appendResponseChunk(t->body, data, bytes);
  } catch (const RoomError&) {
    t->tooLarge = true;
    return 0;
  }
  return bytes;
}

// The empty line that ends the answer's headers: from here on a failure is a
// failed read, before it a broken exchange.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  size_t bytes = size * count;
  if (bytes == 2 && data[0] == '\r' && data[1] == '\n') static_cast<Transfer*>(user)->headersDone = true;
  return bytes;
}

// Called once the connection is up and the request is about to be sent.
int onConnected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->lastMove = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->deadline->left().count() == 0) {
    t->pastDeadline = true;
    return 1;
  }
  // Name lookup, connect and handshake have the connect time-out; the stall
  // limits start with the request.
  if (!t->connected) return 0;
  auto now = std::chrono::steady_clock::now();
  if (down != t->lastDown || up != t->lastUp) {
    t->lastDown = down;
    t->lastUp = up;
    t->lastMove = now;
    return 0;
  }
  bool sending = static_cast<size_t>(up) < t->requestBytes;
  auto limit = std::chrono::milliseconds(sending ? kSendTimeoutMs : kReceiveTimeoutMs);
  return now - t->lastMove > limit ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool setAll(std::initializer_list<CURLcode> results) {
  for (CURLcode rc : results)
    if (rc != CURLE_OK) return false;
  return true;
}

}  // namespace

std::string postRoomRequest(const std::wstring& url, std::string_view body, const TransportOptions& options,
                            const RequestDeadline& deadline) {
  ServiceUrlParts parts;
  if (!crackServiceUrl(url, parts)) throw RoomError(roomtext::kBadUrl);
  if (!parts.secure && !plainHttpAllowed(parts.host)) throw RoomError(roomtext::kHttpsOnly);

  static std::once_flag initialised;
  static CURLcode initResult = CURLE_OK;
  std::call_once(initialised, [] { initResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (initResult != CURLE_OK) throw RoomError(roomtext::kNoNetwork);
  if (deadline.left().count() == 0) throw RoomError(roomtext::kInterrupted);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw RoomError(roomtext::kNoNetwork);
  CURL* c = curl.get();
  if (!setAll({curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L), curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent),
               curl_easy_setopt(c, CURLOPT_PROXY, ""),
               curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                                long{cutTimeout(kResolveTimeoutMs + kConnectTimeoutMs, deadline)})}))
    throw RoomError(roomtext::kNoNetwork);

  std::string target = (parts.secure ? "https://" : "http://") + encodeUtf8(parts.host) + ":" +
                       std::to_string(parts.port) + encodeUtf8(parts.path);
  if (!setAll({curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"), curl_easy_setopt(c, CURLOPT_URL, target.c_str()),
               curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L), curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L)}))
    throw RoomError(roomtext::kNoConnection);

  curl_slist* list = nullptr;
  for (const char* h : {kContentTypeHeader, "Accept:", "Expect:"}) {
    curl_slist* grown = curl_slist_append(list, h);
    if (!grown) {
      curl_slist_free_all(list);
      throw RoomError(roomtext::kNoRequest);
    }
    list = grown;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);
  Transfer transfer;
  transfer.curl = c;
  transfer.deadline = &deadline;
  transfer.requestBytes = body.size();
  transfer.lastMove = std::chrono::steady_clock::now();
  bool requestReady = setAll({
      curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}),
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L),
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(c, CURLOPT_POST, 1L),
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()),
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()),
      curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kReadChunkBytes)),
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody),
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer),
      curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader),
      curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer),
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L),
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress),
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer),
      curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, onConnected),
      curl_easy_setopt(c, CURLOPT_PREREQDATA, &transfer),
  });
  // A deadline known from the start is held to the millisecond; one set
  // later is seen by onProgress.
  if (requestReady && deadline.isSet())
    requestReady =
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(cutTimeout(INT32_MAX, deadline))) == CURLE_OK;
  if (requestReady && !options.caFile.empty())
    requestReady = curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK;
  if (!requestReady) throw RoomError(roomtext::kNoRequest);

  CURLcode rc = curl_easy_perform(c);
  long status = responseCode(c);
  if (rc == CURLE_OK) {
    if (status != 200) throw RoomError(roomtext::kUnavailable);
    return std::move(transfer.body);
  }
  if (transfer.tooLarge) throw RoomError(roomtext::kTooLarge);
  const std::string detail = std::string("curl_easy_perform failed, ") + curl_easy_strerror(rc);
  if (transfer.pastDeadline) throw RoomError(roomtext::kInterrupted, detail);
  if (rc == CURLE_URL_MALFORMAT) throw RoomError(roomtext::kNoConnection, detail);
  if (!transfer.headersDone) throw RoomError(roomtext::kInterrupted, detail);
  if (transfer.notOk || status != 200) throw RoomError(roomtext::kUnavailable);
  throw RoomError(roomtext::kReadFailed, detail);
}

}  // namespace qelt
