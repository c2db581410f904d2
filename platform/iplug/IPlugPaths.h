#pragma once
// Where the bundle's resources are: Contents/Resources beside the folder of
// the loaded module.
#include <string>

namespace iplug {

// "<bundle>/Contents/Resources", found from the module this code runs in; an
// empty string when the code is not running from a bundle.
std::string BundleResourcePath();

// For test programs that link the plug-in's code directly instead of loading
// the bundle: names the resources folder to use.
void SetBundleResourcePathForTesting(const std::string& path);

}  // namespace iplug
