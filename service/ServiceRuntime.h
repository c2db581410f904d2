#pragma once
// Clock, report host and thread starts shared by the service's parts.
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace svc {

std::int64_t serviceNow();
std::string reportHost();
std::chrono::milliseconds heartbeatInterval();
bool threadStartsRefused();

// Starts body on a detached thread. An exception inside body ends only that
// thread; a refused start returns false and leaves nothing running.
template <class Body>
bool startDetachedThread(Body&& body) {
  if (threadStartsRefused()) return false;
  try {
    std::thread([work = std::forward<Body>(body)]() mutable {
      try {
        work();
      } catch (...) {
      }
    }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace svc
