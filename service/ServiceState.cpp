#include "ServiceState.h"

void ServiceState::noteInstanceOpened() {}
void ServiceState::noteInstanceClosed() {}
void ServiceState::addCrumb(const std::string&) {}
void ServiceState::setState(const std::string&, const std::string&) {}
void ServiceState::serviceTick() {}

ServiceState& serviceInstance() {
  static ServiceState* instance = new ServiceState();  // never destroyed: threads may outlive statics
  return *instance;
}
