/*
 * Hands update jobs from the calling thread to one background thread and the outcomes back. A
 * request fills the single job slot and wakes run(), which works without the lock and then
 * publishes the outcome and raises the counter that takeResults compares. stop() is final: later
 * requests are refused.
 */
#include "update/update_worker.hpp"

#include <chrono>

namespace qelt {

bool UpdateWorker::requestCheck(const UpdateServices& s, const std::wstring& url, const VersionNumber& running,
                                const VersionNumber& windows) {
  Job j;
  j.url = url;
  j.running = running;
  j.windows = windows;
  return request(s, std::move(j));
}

bool UpdateWorker::requestDownload(const UpdateServices& s, const UpdateManifest& manifest, const std::wstring& folder) {
  Job j;
  j.download = true;
  j.manifest = manifest;
  j.folder = folder;
  return request(s, std::move(j));
}

bool UpdateWorker::request(const UpdateServices& s, Job j) {
  std::lock_guard guard(lock);
  // busy covers the whole span from queuing to publishing, so a second request can't overwrite the
  // job or reset the byte counter of a running download.
  if (busy || stopRequested) return false;
  services = s;
  job = std::move(j);
  busy = true;
  received = 0;
  // The new thread blocks on the lock until this function returns. Its wait tests the job before
  // sleeping, so an early notify is not lost.
  if (!thread.joinable()) thread = std::thread([this] { run(); });
  wake.notify_one();
  return true;
}

bool UpdateWorker::isBusy() {
  std::lock_guard guard(lock);
  return busy;
}

bool UpdateWorker::takeResults(uint32_t& seen, std::optional<CheckOutcome>& check,
                               std::optional<DownloadOutcome>& download) {
  std::lock_guard guard(lock);
  if (seen == changes) return false;
  seen = changes;
  // Moved out, so an outcome is delivered once and to one reader. Each argument is overwritten,
  // with nothing if that kind of job has not finished.
  check = std::move(checkResult);
  download = std::move(downloadResult);
  checkResult.reset();
  downloadResult.reset();
  return true;
}

void UpdateWorker::stop() {
  {
    std::lock_guard guard(lock);
    stopRequested = true;
    deadline.set(RequestDeadline::Clock::now());
  }
  wake.notify_one();
  // Joined outside the lock, since run() needs it to finish. The joinable test allows a second
  // stop(), as from the destructor.
  if (thread.joinable()) thread.join();
}

void UpdateWorker::run() {
  std::unique_lock guard(lock);
  while (true) {
    wake.wait(guard, [this] { return stopRequested || job; });
    if (stopRequested) return;
    const Job j = std::move(*job);
    // A moved-from optional still counts as filled; without the reset the job would run again.
    job.reset();
    const UpdateServices s = services;
    guard.unlock();
    std::optional<CheckOutcome> check;
    std::optional<DownloadOutcome> download;
    if (j.download) {
      download = downloadInstaller(s, j.manifest, j.folder, deadline, &received);
      logLine(download->level, "update", download->logLine);
    } else {
      check = checkForUpdate(s, j.url, j.running, j.windows, deadline);
      logLine(check->level, "update", check->logLine);
    }
    guard.lock();
    if (check) checkResult = std::move(check);
    if (download) downloadResult = std::move(download);
    // Cleared under the same lock as the result is stored, so whoever sees the worker idle can
    // already take the outcome.
    busy = false;
    ++changes;
  }
}

}  // namespace qelt
