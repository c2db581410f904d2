#pragma once
// A notice for the user that needs no window of ours: one line on standard
// error, and a hook a test can listen on. Nothing is spawned and nothing waits.
#include <functional>
#include <string>

namespace os {

void showUserNotice(const std::string& title, const std::string& message);

// Test seam: called with every notice (none to stop); the line on standard error is kept.
void setUserNoticeHookForTesting(std::function<void(const std::string& title, const std::string& message)> hook);

}  // namespace os
