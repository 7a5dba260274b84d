#include "util/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "util/fd.h"

namespace util {

namespace {

std::mutex& LogMutex() {
  static std::mutex mu;
  return mu;
}

std::atomic<void (*)()> fatalHook{nullptr};

}  // namespace

void LogLine(std::string_view message) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char prefix[64];
  size_t n = strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');

  // One write per line keeps lines whole among other writers of the same file.
  std::lock_guard<std::mutex> lock(LogMutex());
  (void)WriteAll(STDERR_FILENO, line);  // nowhere to report that the log cannot be written
}

void SetFatalHook(void (*hook)()) { fatalHook.store(hook); }

void LogFatal(std::string_view message) {
  LogLine(message);
  if (void (*hook)() = fatalHook.load(); hook != nullptr) hook();
  // Detached threads may still run: exit handlers and static destructors would
  // tear down what they use. The line is already written; nothing is buffered.
  std::_Exit(1);
}

}  // namespace util
