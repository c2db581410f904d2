#pragma once
// Parameter settings given on a command line as ID=VALUE (vexlo-host's
// --param, vexlo-panelshot's --set): one reading and one range check, so the
// two tools accept and refuse the same values in the same words.
#include <string>
#include <vector>

#include "HostLib.h"

namespace vexhost {

// Whole-text numbers only: "8dB", " 8", "" and "0x10" are refused.
bool parseWhole(const std::string& text, long& value);
bool parseReal(const std::string& text, double& value);

struct ParamSetting {
  std::string text;  // as given, for messages
  vst3::ParamID id = 0;
  double plain = 0.0;
};

// Reads ID=VALUE given to `option`; false with the reason in `error`.
bool parseParamSetting(const std::string& option, const std::string& text, ParamSetting& setting, std::string& error);

// Every parameter the controller offers, in its order.
std::vector<ParamInfo> parameterList(vst3::IEditController& controller);

// Whether the setting names one of `params` and lies within its plain
// range; false with the reason in `error`.
bool checkParamSetting(vst3::IEditController& controller, const std::vector<ParamInfo>& params,
                       const std::string& option, const ParamSetting& setting, std::string& error);

}  // namespace vexhost
