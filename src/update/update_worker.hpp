// The update worker: one thread, started by the first request, that runs a check or a download when the
// UI thread asks and publishes the outcome under its mutex with a change counter, so the UI thread never
// waits for the network. One job at a time; a request while one is under way is refused, never queued.
// Each outcome's line goes to the program's log from this thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "update/update_steps.hpp"

namespace qelt {

struct UpdateWorker {
  std::mutex lock;
  std::condition_variable wake;
  std::thread thread;
  UpdateServices services;
  RequestDeadline deadline;           // brought forward by stop(), so a job under way gives up
  std::atomic<uint64_t> received{0};  // bytes of the download under way

  // Under lock.
  struct Job {
    bool download = false;
    std::wstring url;  // check
    VersionNumber running, windows;
    UpdateManifest manifest;  // download
    std::wstring folder;
  };
  std::optional<Job> job;
  bool busy = false;  // a job is queued or running
  bool stopRequested = false;
  uint32_t changes = 0;
  std::optional<CheckOutcome> checkResult;
  std::optional<DownloadOutcome> downloadResult;

  UpdateWorker() = default;
  UpdateWorker(const UpdateWorker&) = delete;
  UpdateWorker& operator=(const UpdateWorker&) = delete;
  ~UpdateWorker() { stop(); }

  // False when a job is under way (or the worker was stopped).
  bool requestCheck(const UpdateServices& s, const std::wstring& url, const VersionNumber& running,
                    const VersionNumber& windows);
  bool requestDownload(const UpdateServices& s, const UpdateManifest& manifest, const std::wstring& folder);
  bool isBusy();
  // The outcomes published since `seen` (which moves on); false when there are none.
  bool takeResults(uint32_t& seen, std::optional<CheckOutcome>& check, std::optional<DownloadOutcome>& download);
  void stop();

 private:
  bool request(const UpdateServices& s, Job j);
  void run();
};

}  // namespace qelt
