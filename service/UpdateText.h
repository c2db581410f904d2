#pragma once
// Reading the update server's replies.
#include <string>

namespace svc {

// The raw text of the first string member named key ("key":"value"), or "".
std::string jsonStringField(const std::string& text, const std::string& key);

// True when candidate's "major.minor.patch" is greater than running's. A text
// without a leading number, or with a number too large to read, is never newer.
bool versionIsNewer(const std::string& candidate, const std::string& running);

}  // namespace svc
