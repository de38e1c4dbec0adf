// How it works: add() formats the line on the calling thread and appends it to
// one string under the lock; the writer swaps that string out, writes it
// without the lock and goes back to waiting. The file is opened once and kept
// open with full sharing; before a write would take it past the rotation size
// it is closed, the older files move up by one (the oldest is removed) and a
// new one is started. A file that cannot be rotated (another program holds it
// without delete sharing) is appended to rather than losing lines.
#include "diag/app_log.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "common/text.hpp"

namespace qelt {
namespace {

constexpr size_t kMaxTextBytes = 2000;

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO ";
    case LogLevel::Warn: return "WARN ";
    case LogLevel::Error: return "ERROR";
  }
  return "?    ";
}

void appendClean(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
  }
}

size_t lineCount(std::string_view batch) {
  size_t n = 0;
  for (char c : batch) n += c == '\n';
  return n;
}

}  // namespace

std::string formatLogLine(const platform::LocalTime& t, LogLevel level, std::string_view area, std::string_view text) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  std::string line = stamp;
  line += levelName(level);
  line += " [";
  appendClean(line, area);
  line += "] ";
  if (text.size() > kMaxTextBytes) {
    size_t cut = kMaxTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    appendClean(line, text.substr(0, cut));
    line += "…";
  } else {
    appendClean(line, text);
  }
  return line;
}

AppLog::~AppLog() { stop(); }

bool AppLog::start(AppLogOptions opts) {
  std::lock_guard guard(lock);
  if (running) return true;
  options = std::move(opts);
  stopRequested = false;
  closed = false;
  try {
    writer = std::thread([this] { run(); });
  } catch (...) {
    return false;
  }
  running = true;
  return true;
}

void AppLog::stop() {
  {
    std::lock_guard guard(lock);
    if (!running) return;
    stopRequested = true;
  }
  wake.notify_all();
  if (writer.joinable()) writer.join();
  std::lock_guard guard(lock);
  running = false;
}

void AppLog::add(LogLevel level, std::string_view area, std::string_view text) {
  try {
    std::string line = formatLogLine(platform::localTimeNow(), level, area, text);
    line += "\r\n";
    std::lock_guard guard(lock);
    if (!running || closed || level < options.minimumLevel) return;
    if (queued.size() + line.size() > options.maxQueuedBytes) {
      ++dropped;
      return;
    }
    queued += line;
    wake.notify_all();  // the writer, and anyone waiting in flush
  } catch (...) {
    // No memory for a line: the program goes on without it.
  }
}

bool AppLog::flush(std::chrono::milliseconds patience) {
  std::unique_lock guard(lock);
  return wake.wait_for(guard, patience, [this] { return !running || closed || (queued.empty() && !writing); });
}

std::wstring appLogFileName(int index) {
  return index > 0 ? L"qelt-swap." + std::to_wstring(index) + L".log" : L"qelt-swap.log";
}

std::wstring AppLog::filePath(int index) const {
  return platform::fromPath(platform::toPath(options.folder) / platform::toPath(appLogFileName(index)));
}

void AppLog::run() {
  platform::AppendFile file;
  std::unique_lock guard(lock);
  for (;;) {
    wake.wait(guard, [this] { return stopRequested || closed || !queued.empty(); });
    if (closed || (queued.empty() && stopRequested)) break;
    std::string batch;
    batch.swap(queued);
    const uint64_t lost = std::exchange(dropped, 0);
    writing = true;
    guard.unlock();
    if (options.beforeWrite) options.beforeWrite();
    if (lost > 0) {
      batch += formatLogLine(platform::localTimeNow(), LogLevel::Warn, "log", std::to_string(lost) + " lines dropped");
      batch += "\r\n";
    }
    const bool ok = writeBatch(file, batch);
    guard.lock();
    writing = false;
    // Lines the disk refused are counted like those the queue refused.
    if (!ok) dropped += lineCount(batch);
    wake.notify_all();
  }
}

bool AppLog::writeBatch(platform::AppendFile& file, std::string_view batch) {
  if (!file.isOpen()) {
    std::error_code ec;
    std::filesystem::create_directories(platform::toPath(options.folder), ec);
    if (!file.open(filePath(0))) return false;
  }
  bool ok = true;
  while (!batch.empty()) {
    const int64_t size = std::max<int64_t>(file.size(), 0);
    // Whole lines up to the rotation size; at least one when the file is empty.
    size_t take = 0;
    while (take < batch.size()) {
      const size_t newline = batch.find('\n', take);
      const size_t end = newline == std::string_view::npos ? batch.size() : newline + 1;
      if (size + static_cast<int64_t>(end) > options.rotateBytes && (take > 0 || size > 0)) break;
      take = end;
    }
    if (take == 0) {
      rotate(file);
      if (!file.isOpen()) return false;
      if (file.size() > 0) return file.write(batch) && ok;  // not rotated: keep the lines
      continue;
    }
    ok = file.write(batch.substr(0, take)) && ok;
    batch.remove_prefix(take);
  }
  return ok;
}

void AppLog::rotate(platform::AppendFile& file) {
  file.close();
  std::error_code ec;
  std::filesystem::remove(platform::toPath(filePath(options.keptFiles)), ec);
  for (int i = options.keptFiles - 1; i >= 0; --i) {
    std::filesystem::rename(platform::toPath(filePath(i)), platform::toPath(filePath(i + 1)), ec);
  }
  file.open(filePath(0));
}

void AppLog::flushForCrash(std::string_view area, std::string_view text, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::unique_lock guard(lock, std::defer_lock);
  for (;;) {
    if (guard.try_lock()) {
      if (!writing) break;
      guard.unlock();
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string batch;
  // Without the lock (the writer is stuck, or this thread crashed holding it)
  // only the crash line is written.
  bool started = !options.folder.empty();
  if (guard.owns_lock()) {
    started = running;
    batch.swap(queued);
    closed = true;
    guard.unlock();
    wake.notify_all();
  }
  if (!started) return;
  batch += formatLogLine(platform::localTimeNow(), LogLevel::Error, area, text);
  batch += "\r\n";
  std::error_code ec;
  std::filesystem::create_directories(platform::toPath(options.folder), ec);
  platform::AppendFile file;
  if (file.open(filePath(0))) file.write(batch);
}

AppLog& appLog() {
  static AppLog log;
  return log;
}

bool startAppLog(const std::wstring& folder) {
  AppLogOptions options;
  options.folder = folder;
  return appLog().start(std::move(options));
}

void stopAppLog() { appLog().stop(); }

std::wstring appLogFolder() {
  AppLog& log = appLog();
  std::lock_guard guard(log.lock);
  return log.running ? log.options.folder : std::wstring();
}

void logLine(LogLevel level, std::string_view area, std::string_view utf8Text) { appLog().add(level, area, utf8Text); }

void logLine(LogLevel level, std::string_view area, std::wstring_view text) {
  appLog().add(level, area, encodeUtf8(text));
}

}  // namespace qelt
