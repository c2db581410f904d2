#pragma once
// Where the bundle's resources are: Contents/Resources beside the folder of
// the loaded module.
#include <cstddef>
#include <string>

#include "RegularFile.h"

namespace iplug {

// The most one bundle resource may hold: far above any bitmap or font the
// bundle ships, small enough that a damaged file cannot make the host grow.
inline constexpr std::size_t kBundleResourceLimit = 32 * 1024 * 1024;

// Reads one of the bundle's own read-only resources into bytes (a string or a
// byte vector). A link is followed, since distribution layouts link the files
// in; only a regular file of at most limit bytes is read. False otherwise,
// with the reason in why.
template <class Buffer>
bool ReadBundleResource(const std::string& path, Buffer& bytes, std::string* why = nullptr,
                        std::size_t limit = kBundleResourceLimit) {
  return os::readRegularFile(path, limit, os::Links::Follow, bytes, why);
}

// "<bundle>/Contents/Resources", found from the module this code runs in; an
// empty string when the code is not running from a bundle.
std::string BundleResourcePath();

// For test programs that link the plug-in's code directly instead of loading
// the bundle: names the resources folder to use.
void SetBundleResourcePathForTesting(const std::string& path);

}  // namespace iplug
