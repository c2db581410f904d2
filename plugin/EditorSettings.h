#pragma once
// Where the editor keeps its settings file "ui.txt".
#include <string>

// The settings folder below HOME; empty when HOME is not set.
std::string uiSettingsPath();
