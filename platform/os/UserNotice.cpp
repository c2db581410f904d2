/*
 * Writes each notice to standard error, then passes it to a test hook that is guarded by a mutex.
 */
#include "UserNotice.h"

#include <cstdio>
#include <mutex>

namespace os {

namespace {
std::mutex hookLock;
std::function<void(const std::string&, const std::string&)>& hook() {
  static std::function<void(const std::string&, const std::string&)> h;
  return h;
}
}  // namespace

void showUserNotice(const std::string& title, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  std::function<void(const std::string&, const std::string&)> h;
  {
    std::lock_guard<std::mutex> lock(hookLock);
    // The hook is copied under the lock and called outside it, so a hook may replace itself
    // without deadlock.
    h = hook();
  }
  if (h) h(title, message);
}

void setUserNoticeHookForTesting(std::function<void(const std::string&, const std::string&)> h) {
  std::lock_guard<std::mutex> lock(hookLock);
  hook() = std::move(h);
}

}  // namespace os
