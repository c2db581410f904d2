#pragma once
// Process-wide diagnostics and update service: the interface the rest of the
// plug-in uses. (Stand-in until the service itself is built.)
#include <string>

class ServiceState {
 public:
  void noteInstanceOpened();
  void noteInstanceClosed();
  void addCrumb(const std::string& text);
  void setState(const std::string& name, const std::string& value);
  void serviceTick();
};

ServiceState& serviceInstance();
