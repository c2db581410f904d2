#pragma once
// Texts of the display's readouts that do not depend on the instance.
#include <string>

// A gain step as the readout shows it: modern labels count half decibels
// ("+1.5", "+2"), vintage labels the step itself ("+3"); a step of 0 is "0".
std::string displayGainText(int step, bool modernLabels);
