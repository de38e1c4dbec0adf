// The check and the download over stand-in services: what each refusal says in its one log line, and
// that nothing is written unless the installer is exactly the signed one.
#include "update/update_steps.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "update/update_worker.hpp"

namespace qelt {
namespace {

const VersionNumber kRunning{0, 4, 1};
const VersionNumber kWindows{10, 0, 19045};
const std::wstring kUrl = L"https://updates.example/qelt-swap-update.manifest";
const std::string kGoodSignature(64, 'S');

// The stand-in's "digest": the installer's first 32 bytes, so a test picks it by picking the bytes.
Sha256Digest fakeDigest(std::string_view bytes) {
  // Input shorter than the digest leaves the remaining bytes at zero.
  Sha256Digest d{};
  for (size_t i = 0; i < d.size() && i < bytes.size(); ++i) d[i] = static_cast<uint8_t>(bytes[i]);
  return d;
}

// Stands for the server and the disk of one test: what is served by address, what was asked for
// and what was written. The functions from services() keep a pointer to this object, so it must
// outlive each copy of them, including one held by a worker thread.
struct World {
  std::map<std::wstring, std::string> served;
  std::vector<std::wstring> fetched;
  std::map<std::wstring, std::string> written;
  bool writeFails = false;

  UpdateServices services() {
    UpdateServices s;
    s.fetch = [this](const std::wstring& url, uint64_t maxBytes, const RequestDeadline&, std::atomic<uint64_t>* got) {
      // Recorded before anything can fail, so an empty list proves that no request was made at
      // all.
      fetched.push_back(url);
      const auto it = served.find(url);
      if (it == served.end()) throw std::runtime_error("无法连接服务器");
      // The limit is enforced here, as the caller relies on the transfer to stop an oversized
      // answer. A size equal to the limit passes.
      if (it->second.size() > maxBytes) throw std::runtime_error("房间数据超限");
      // The progress counter is optional and is set only for a transfer that succeeds.
      if (got) *got = it->second.size();
      return it->second;
    };
    // Ignores the body, so a test chooses the verdict through the signature alone.
    s.verify = [](std::string_view, std::string_view signature) { return signature == kGoodSignature; };
    s.sha256 = fakeDigest;
    s.writeFile = [this](const std::wstring& path, std::string_view bytes) {
      if (writeFails) return false;
      written[path] = std::string(bytes);
      return true;
    };
    return s;
  }
};

std::string installerBytes() { return std::string(32, '\x11') + std::string(1000, 'i'); }

std::string manifestJson(const std::string& version, const std::string& minWindows = "6.1") {
  return R"({"product": "QELT-SWAP", "version": ")" + version + R"(", "minWindows": ")" + minWindows +
         R"(", "notes": "说明", "installer": {"url": "https://files.example/setup.exe", "size": 1032, "sha256": ")" +
         std::string(64, '1') + R"("}, "zip": {"url": "https://files.example/p.zip", "size": 9, "sha256": ")" +
         std::string(64, '2') + R"("}})";
}

// Builds a file in the form splitSignedManifest reads. Each byte becomes two digits, high half
// first: 'S' is 0x53 and gives "53", so 64 bytes fill the 128 digits.
std::string signedFile(const std::string& json, const std::string& signature = kGoodSignature) {
  std::string hex;
  // Unsigned, so that a byte above 0x7F cannot give a negative index into the digits.
  for (unsigned char c : signature) {
    static const char d[] = "0123456789abcdef";
    hex += d[c >> 4];
    hex += d[c & 15];
  }
  return std::string(kManifestTag) + hex + "\n" + json;
}

TEST(CheckForUpdate, EachOutcomeWithItsOneLine) {
  struct Case {
    const char* what;
    std::wstring url;
    // Left empty, nothing is served and a fetch fails as unreachable.
    std::string served;  // at kUrl
    CheckOutcome::Kind kind;
    const char* line;
  } cases[] = {
      {"an offer", kUrl, signedFile(manifestJson("0.4.2")), CheckOutcome::Offer, "update offered: 0.4.2 (this is 0.4.1)"},
      {"the same version", kUrl, signedFile(manifestJson("0.4.1")), CheckOutcome::NotNewer,
       "no update: the newest release is 0.4.1, this is 0.4.1"},
      {"a downgrade", kUrl, signedFile(manifestJson("0.3.9")), CheckOutcome::NotNewer,
       "no update: the newest release is 0.3.9, this is 0.4.1"},
      {"too new for this Windows", kUrl, signedFile(manifestJson("0.5.0", "10.0.22000")), CheckOutcome::WindowsTooOld,
       "update to 0.5.0 not offered: it needs Windows 10.0.22000, this is 10.0.19045"},
      {"plain HTTP", L"http://localhost:8080/m", "", CheckOutcome::Failed,
       "update check failed: the manifest address is not https: http://localhost:8080/m"},
      {"no address", L"", "", CheckOutcome::Failed, "update check failed: the manifest address is not https: "},
      {"unreachable", L"https://elsewhere.example/m", "", CheckOutcome::Failed, "update check failed: 无法连接服务器"},
      {"oversized", kUrl, signedFile(manifestJson("0.4.2")) + std::string(kMaxManifestBytes, ' '), CheckOutcome::Failed,
       "update check failed: 房间数据超限"},
      {"garbled", kUrl, "\x1f\x8b\x08\x00 not a manifest", CheckOutcome::Failed,
       "update check failed: the manifest does not start with its signature line"},
      {"another key", kUrl, signedFile(manifestJson("0.4.2"), std::string(64, 'X')), CheckOutcome::Failed,
       "update check failed: the manifest's signature is not the update key's"},
      {"signed nonsense", kUrl, signedFile("{\"product\": \"QELT-SWAP\"}"), CheckOutcome::Failed,
       "update check failed: the signed manifest is unusable: \"version\" is missing"},
  };
  for (const Case& c : cases) {
    // A fresh world for each row keeps the lists of fetched and written files from carrying over.
    World w;
    if (!c.served.empty()) w.served[kUrl] = c.served;
    const CheckOutcome out = checkForUpdate(w.services(), c.url, kRunning, kWindows, RequestDeadline{});
    EXPECT_EQ(out.kind, c.kind) << c.what;
    EXPECT_EQ(out.logLine, c.line) << c.what;
    EXPECT_EQ(out.level, c.kind == CheckOutcome::Failed ? LogLevel::Warn : LogLevel::Info) << c.what;
    // A manifest that passed every check is handed over even when it is not offered; only a
    // failure leaves it out.
    EXPECT_EQ(out.manifest.has_value(), c.kind != CheckOutcome::Failed) << c.what;
    // A check downloads no installer and must leave the disk alone whatever its outcome.
    EXPECT_TRUE(w.written.empty()) << c.what;
    // An address that is not https has to be refused before the transfer starts, not after it.
    if (c.url.rfind(L"https://", 0) != 0) {
      EXPECT_TRUE(w.fetched.empty()) << c.what << ": nothing is fetched";
    }
  }
}

UpdateManifest offer() {
  std::string why;
  UpdateManifest m = *parseUpdateManifest(manifestJson("0.4.2"), why);
  // Taken from the bytes themselves, so the offer still fits if installerBytes() changes its first
  // 32 bytes.
  m.installer.sha256 = fakeDigest(installerBytes());
  return m;
}

// The rows follow the order of the checks: transfer, size, digest, write. The manifest's size is
// also the transfer limit: 1032 bytes pass and 1033 are stopped by the fetch, while 600 arrive and
// fail the size comparison. The file starting with 0x22 has the right size, so only the digest, 64
// times "2", gives it away.
TEST(DownloadInstaller, WritesOnlyTheSignedInstaller) {
  struct Case {
    const char* what;
    std::string served;  // empty: unreachable
    bool writeFails;
    bool ok;
    const char* line;
  } cases[] = {
      {"the installer", installerBytes(), false, true,
       R"(update 0.4.2 downloaded and verified: C:\data\updates\QELT-SWAP-0.4.2-setup.exe)"},
      {"unreachable", "", false, false,
       "update to 0.4.2 not installed, this version stays: the download failed: 无法连接服务器"},
      {"cut short", installerBytes().substr(0, 600), false, false,
       "update to 0.4.2 not installed, this version stays: the installer has 600 bytes, the manifest says 1032"},
      {"longer", installerBytes() + "x", false, false,
       "update to 0.4.2 not installed, this version stays: the download failed: 房间数据超限"},
      {"another file of the same size", std::string(32, '\x22') + std::string(1000, 'i'), false, false,
       "update to 0.4.2 not installed, this version stays: the installer's SHA-256 is "
       "2222222222222222222222222222222222222222222222222222222222222222, the manifest says "
       "1111111111111111111111111111111111111111111111111111111111111111"},
      {"the disk refuses", installerBytes(), true, false,
       R"(update to 0.4.2 not installed, this version stays: cannot write C:\data\updates\QELT-SWAP-0.4.2-setup.exe)"},
  };
  for (const Case& c : cases) {
    World w;
    w.writeFails = c.writeFails;
    if (!c.served.empty()) w.served[L"https://files.example/setup.exe"] = c.served;
    std::atomic<uint64_t> received{0};
    const DownloadOutcome out = downloadInstaller(w.services(), offer(), LR"(C:\data\updates)", RequestDeadline{}, &received);
    EXPECT_EQ(out.ok, c.ok) << c.what;
    EXPECT_EQ(out.logLine, c.line) << c.what;
    // Each refusal must leave nothing behind, so no unverified installer can be started later.
    EXPECT_EQ(w.written.size(), c.ok ? 1u : 0u) << c.what;
    if (c.ok) {
      EXPECT_EQ(out.path, LR"(C:\data\updates\QELT-SWAP-0.4.2-setup.exe)");
      EXPECT_EQ(w.written[out.path], installerBytes());
      // The counter passed in reaches the fetch and ends at the full size.
      EXPECT_EQ(received.load(), 1032u);
    }
  }
}

TEST(UpdateWorker, RunsOneJobAtATimeOffTheCallersThread) {
  // Declared before the worker and so destroyed after it, since the job uses this object from the
  // other thread.
  World w;
  w.served[kUrl] = signedFile(manifestJson("0.4.2"));
  UpdateWorker worker;
  ASSERT_TRUE(worker.requestCheck(w.services(), kUrl, kRunning, kWindows));
  // Marks which results the caller has already taken; the same variable is passed to each call so
  // that one result is delivered once.
  uint32_t seen = 0;
  std::optional<CheckOutcome> check;
  std::optional<DownloadOutcome> download;
  // Polls for up to 500 * 10 ms = 5 seconds, then lets the assertion below fail instead of
  // hanging.
  for (int i = 0; i < 500 && !worker.takeResults(seen, check, download); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->kind, CheckOutcome::Offer);
  EXPECT_FALSE(download);
  EXPECT_FALSE(worker.isBusy());
  EXPECT_FALSE(worker.takeResults(seen, check, download)) << "nothing new";
  // Stopping is final: the request after it is refused though no job is running.
  worker.stop();
  EXPECT_FALSE(worker.requestCheck(w.services(), kUrl, kRunning, kWindows)) << "stopped";
}

TEST(UpdateWorker, RefusesASecondJobAndStopsOneUnderWay) {
  // These locals are shared with the worker's thread and stand before the worker, so they still
  // exist while its job ends.
  std::mutex gate;
  std::condition_variable opened;
  bool inFetch = false;
  UpdateServices s;
  // A fetch that waits until the worker's deadline passes, as a transfer would time out.
  s.fetch = [&](const std::wstring&, uint64_t, const RequestDeadline& deadline, std::atomic<uint64_t>*) -> std::string {
    {
      std::lock_guard g(gate);
      inFetch = true;
    }
    // Notified after the lock is released, so the woken test does not have to wait for it again.
    opened.notify_all();
    while (deadline.left().count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    throw std::runtime_error("interrupted");
  };
  UpdateWorker worker;
  ASSERT_TRUE(worker.requestCheck(s, kUrl, kRunning, kWindows));
  {
    std::unique_lock g(gate);
    // The predicate covers a fetch that started before this wait as well as a spurious wakeup.
    // From here on the job is known to be inside the fetch and stays there until stop() ends its
    // deadline, so the checks below do not depend on timing.
    opened.wait(g, [&] { return inFetch; });
  }
  EXPECT_TRUE(worker.isBusy());
  EXPECT_FALSE(worker.requestCheck(s, kUrl, kRunning, kWindows));
  // Checks and downloads share the one slot, so a running check refuses a download too.
  EXPECT_FALSE(worker.requestDownload(s, offer(), L"C:\\x"));
  worker.stop();  // returns once the fetch gave up
  // The thread has been joined, so no job can still be using the locals above.
  EXPECT_FALSE(worker.thread.joinable());
}

}  // namespace
}  // namespace qelt
