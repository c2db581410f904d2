/*
 * Parses and checks parameter settings given as ID=VALUE options. parseParamSetting splits the
 * text at its first '=', reads the id as a whole number and the value as a finite real, and keeps
 * the original text for messages. checkParamSetting then takes the list from parameterList,
 * requires the id to exist and the value to lie in the plain range the controller maps 0 and 1 to.
 * Every error message starts with the option and its text.
 */
#include "ParamArgs.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vexhost {

// Only digits are accepted, so signs and spaces fail. At most ten digits fit in a long before the
// cap of UINT32_MAX; "4294967295" passes and "4294967296" fails.
bool parseWhole(const std::string& text, long& value) {
  if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  value = std::strtol(text.c_str(), nullptr, 10);
  return value <= static_cast<long>(UINT32_MAX);
}

// strtod would skip leading space, so it is refused here. The end must reach the text's end, so
// "2x" fails, and isfinite rejects "inf", "nan" and overflow such as "1e999".
bool parseReal(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(value);
}

bool parseParamSetting(const std::string& option, const std::string& text, ParamSetting& setting, std::string& error) {
  const std::string shown = option + " " + text + ": ";
  // Only the first '=' splits, so "2=8=1" leaves "8=1" as the value, which parseReal refuses.
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    error = shown + "takes ID=VALUE, e.g. 2=8";
    return false;
  }
  long id = 0;
  if (!parseWhole(text.substr(0, eq), id)) {
    error = shown + "\"" + text.substr(0, eq) + "\" is not a parameter id (vexlo-host info BUNDLE lists them)";
    return false;
  }
  if (!parseReal(text.substr(eq + 1), setting.plain)) {
    error = shown + "\"" + text.substr(eq + 1) + "\" is not a finite number";
    return false;
  }
  setting.text = text;
  setting.id = static_cast<vst3::ParamID>(id);
  return true;
}

// Indexes whose info cannot be read are skipped, so the list can be shorter than the count.
std::vector<ParamInfo> parameterList(vst3::IEditController& controller) {
  std::vector<ParamInfo> out;
  const int32_t n = controller.getParameterCount();
  for (int32_t i = 0; i < n; ++i) {
    vst3::ParameterInfo pi{};
    if (controller.getParameterInfo(i, &pi) != vst3::kResultOk) continue;
    out.push_back({pi.id, vst3::toUtf8(pi.title, 128), pi.stepCount, pi.defaultNormalizedValue, pi.flags});
  }
  return out;
}

namespace {

// The parameter ids as ranges, e.g. "0 to 38, 65536".
std::string idRanges(const std::vector<ParamInfo>& params) {
  // Sorted ids are joined into runs of consecutive values: 3, 0, 1, 2, 65536 gives "0 to 3,
  // 65536". Duplicates break a run, so 1, 1 gives "1, 1".
  std::vector<vst3::ParamID> ids;
  for (const ParamInfo& p : params) ids.push_back(p.id);
  std::sort(ids.begin(), ids.end());
  std::string text;
  for (size_t i = 0; i < ids.size();) {
    size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(ids[i]);
    if (j > i) text += " to " + std::to_string(ids[j]);
    i = j + 1;
  }
  return text;
}

std::string number(double v) {
  char text[32];
  // %g keeps six significant digits, so 0.1234567 is shown as 0.123457.
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

bool checkParamSetting(vst3::IEditController& controller, const std::vector<ParamInfo>& params,
                       const std::string& option, const ParamSetting& setting, std::string& error) {
  const std::string shown = option + " " + setting.text + ": ";
  const auto p = std::find_if(params.begin(), params.end(), [&](const ParamInfo& q) { return q.id == setting.id; });
  if (p == params.end()) {
    error = shown + "no parameter has the id " + std::to_string(setting.id) + "; the ids are " + idRanges(params) +
            " (vexlo-host info BUNDLE lists them)";
    return false;
  }
  // The plain ends come from the controller's own mapping and may be reversed, hence the min and
  // max below.
  const double lo = controller.normalizedParamToPlain(setting.id, 0.0);
  const double hi = controller.normalizedParamToPlain(setting.id, 1.0);
  // The tolerance is a billionth of the span, and at least 1e-9. For 20 to 20000 it is about 2e-5,
  // so 20000.00001 still passes.
  const double slack = 1e-9 * std::max(1.0, std::fabs(hi - lo));
  if (setting.plain < std::min(lo, hi) - slack || setting.plain > std::max(lo, hi) + slack) {
    error = shown + "\"" + p->title + "\" (id " + std::to_string(setting.id) + ") takes " + number(std::min(lo, hi)) +
            " to " + number(std::max(lo, hi));
    return false;
  }
  return true;
}

}  // namespace vexhost
