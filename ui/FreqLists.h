#pragma once
// Display texts of the frequency choices, in choice order; built once when the
// module loads and read-only afterwards. The parameters take them as their choices.
#include <string>
#include <vector>

extern const std::vector<std::string> bassFreqTexts;
extern const std::vector<std::string> presence2FreqTexts;
extern const std::vector<std::string> presence1FreqTexts;
extern const std::vector<std::string> trebleFreqTexts;
extern const std::vector<std::string> highPassTexts;
extern const std::vector<std::string> lowPassTexts;
