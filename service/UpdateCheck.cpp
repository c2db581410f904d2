// The update check, its cache "update.txt" and the status snapshot.
#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "DataFiles.h"
#include "HttpClient.h"
#include "ServiceRuntime.h"
#include "ServiceSettings.h"
#include "ServiceState.h"
#include "UpdateText.h"

namespace svc {

// Returns the raw text between the first "key":" and the next quotation mark, with no escape
// decoding; a blank after the colon or a missing closing mark gives "".
std::string jsonStringField(const std::string& text, const std::string& key) {
  const std::string pattern = "\"" + key + "\":\"";
  const std::size_t at = text.find(pattern);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + pattern.size();
  const std::size_t end = text.find('"', begin);
  if (end == std::string::npos) return {};
  return text.substr(begin, end - begin);
}

// Each of up to three parts may start with whitespace and a plus sign; a missing part stays 0 and
// text after the third part is ignored. For example, "1.2.3-beta" gives {1,2,3}, "2" gives {2,0,0}
// and "x" gives nullopt.
std::optional<std::array<int, 3>> parseVersion(const std::string& text) {
  std::array<int, 3> parts{0, 0, 0};
  const char* p = text.data();
  const char* const end = p + text.size();
  for (int i = 0; i < 3; ++i) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
    if (p < end && *p == '+') ++p;
    int value = 0;
    const auto [next, error] = std::from_chars(p, end, value);
    // A number too large for int rejects the whole version instead of clamping it.
    if (error == std::errc::result_out_of_range) return std::nullopt;
    if (error != std::errc()) {
      if (i == 0) return std::nullopt;
      break;
    }
    parts[static_cast<std::size_t>(i)] = value;
    p = next;
    if (i < 2) {
      // With no dot after this part, the parts still unread stay 0, so "1.4" compares as 1.4.0.
      if (p == end || *p != '.') break;
      ++p;
    }
  }
  return parts;
}

bool versionIsNewer(const std::string& candidate, const std::string& running) {
  const auto offered = parseVersion(candidate);
  const auto current = parseVersion(running);
  if (!offered || !current) return false;
  // std::array compares part by part, so "1.10.0" is newer than "1.2.0". If either side fails to
  // parse, nothing is announced, so an empty cached version never shows a notice.
  return *offered > *current;
}

}  // namespace svc

namespace {
const char kUserAgent[] = "VEXLOEQ (Linux)";
}

// A missing or oversized cache reads as "", which sets lastCheck to 0 and makes a check due at
// once. A "later" line with no blank leaves the snooze fields as they were.
void ServiceState::readUpdateCache() {
  const std::string dir = svc::dataDirectory();
  if (dir.empty()) return;
  const std::string text = svc::readWholeFile(dir + "update.txt", svc::kUpdateCacheLimit);
  lastCheck = svc::leadingInteger(svc::findKeyLine(text, "checked"));
  updateVersion = svc::findKeyLine(text, "ver");
  updateUrl = svc::findKeyLine(text, "url");
  updateNotes = svc::findKeyLine(text, "notes");
  // Split at the last blank so a version holding a blank keeps its snooze.
  const std::string later = svc::findKeyLine(text, "later");
  const std::size_t blank = later.rfind(' ');
  if (blank != std::string::npos) {
    snoozedVersion = later.substr(0, blank);
    snoozeUntil = svc::leadingInteger(later.substr(blank + 1));
  }
}

// Writes one line per key that readUpdateCache looks for. The fields are flattened when stored, so
// no value can add a line.
std::string ServiceState::updateCacheText() const {
  return "checked " + std::to_string(lastCheck) + "\nver " + updateVersion + "\nurl " + updateUrl + "\nnotes " +
         updateNotes + "\nlater " + (snoozedVersion.empty() ? "-" : snoozedVersion) + " " +
         std::to_string(snoozeUntil) + "\n";
}

bool ServiceState::writeUpdateCache(svc::Durability durability) {
  // The compose step takes serviceLock itself, so a caller holding it would deadlock. A write that
  // another thread is already doing returns true before the file changes.
  return updateCacheWriter.write(
      [this](std::string& path, std::string& text) {
        const std::string dir = svc::dataDirectory();
        if (dir.empty()) return false;
        std::lock_guard<std::mutex> lock(serviceLock);
        path = dir + "update.txt";
        text = updateCacheText();
        return true;
      },
      durability);
}

std::string ServiceState::updateRequestBody() const {
  return svc::jsonBodyOpen() + ",\"fp\":\"" + fingerprint + "\",\"ver\":\"" + versionString() + "\"}";
}

bool ServiceState::startUpdateCheckIfDue(std::int64_t now) {
  // Compared without subtracting the stored time: a damaged cache may hold any number.
  const bool due = now < lastCheck || lastCheck <= now - 21600;
  if (!due) return true;
  // Only one check runs at a time. A check already running counts as started, not as a thread
  // failure.
  if (updateInFlight.exchange(true)) return true;
  lastCheck = now;  // written to the cache by serviceTick, once serviceLock is let go
  ServiceState* self = this;
  if (!svc::startDetachedThread([self, body = updateRequestBody()] { self->runUpdateCheck(body); })) {
    updateInFlight.store(false);
    return false;
  }
  return true;
}

void ServiceState::runUpdateCheck(const std::string& body) {
  z27lic::HttpResult result;
  try {
    result = z27lic::httpPostJson(svc::reportHost(), "/v1/update", body, kUserAgent);
  } catch (...) {
    result = z27lic::HttpResult{};
  }
  finishUpdateCheck(result.status, result.body);
}

void ServiceState::finishUpdateCheck(int status, const std::string& body) {
  bool changed = false;
  try {
    std::lock_guard<std::mutex> lock(serviceLock);
    if (status == 0) {
      // No answer at all: try again in 30 minutes rather than six hours.
      lastCheck = svc::serviceNow() - 19800;
      changed = true;
    } else if (status == 200 && body.size() >= 9 && body.find("\"ok\":true") != std::string::npos) {
      updateVersion = svc::flattenLine(svc::jsonStringField(body, "ver"));
      updateUrl = svc::flattenLine(svc::jsonStringField(body, "url"));
      updateNotes = svc::flattenLine(svc::jsonStringField(body, "notes"));
      changed = true;
    }
  } catch (...) {
  }
  if (changed) writeUpdateCache(svc::Durability::synced);
  // Cleared only after the cache write, so no new check starts before this one's result is stored.
  updateInFlight.store(false);
}

StatusSnapshot ServiceState::statusSnapshot() {
  std::lock_guard<std::mutex> lock(serviceLock);
  StatusSnapshot snapshot;
  const std::int64_t now = svc::serviceNow();
  if (!svc::versionIsNewer(updateVersion, versionString())) return snapshot;
  if (snoozedVersion == updateVersion && now < snoozeUntil) return snapshot;
  snapshot.noticeVersion = updateVersion;
  snapshot.noticeUrl = updateUrl.compare(0, 8, "https://") == 0 ? updateUrl : std::string(svc::settings::productPageUrl);
  snapshot.noticeNotes = updateNotes;
  return snapshot;
}

void ServiceState::snoozeUpdate(int days) {
  {
    std::lock_guard<std::mutex> lock(serviceLock);
    snoozedVersion = updateVersion;
    // days below 1 counts as 1, so 0 snoozes for 86400 seconds.
    snoozeUntil = svc::serviceNow() + static_cast<std::int64_t>(std::max(days, 1)) * 86400;
  }
  // A click in the editor, on the host's main thread: the cache is replaced without waiting on the disk.
  writeUpdateCache(svc::Durability::unsynced);
  addCrumb("update later");
}
