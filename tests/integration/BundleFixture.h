/*
 * Shared setup for integration tests. bundle() loads the built module once, newInstance creates
 * instances from it, and stateValues and stateBytes convert between raw state bytes and doubles.
 */
#pragma once
// Loads the built bundle once per test program, the way a host does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "HostLib.h"

namespace vexlotest {

inline vexhost::Module& bundle() {
  // A function-local static: the first call loads the module, and every later call reuses it. A
  // failed load is reported as a test failure.
  static std::unique_ptr<vexhost::Module> module = [] {
    std::string error;
    auto m = vexhost::Module::load(VEXLO_BUNDLE_PATH, error);
    if (!m) ADD_FAILURE() << error;
    return m;
  }();
  return *module;
}

inline std::unique_ptr<vexhost::Instance> newInstance() {
  std::string error;
  auto inst = vexhost::Instance::create(bundle(), error);
  EXPECT_TRUE(inst) << error;
  return inst;
}

inline std::vector<double> stateValues(const std::vector<unsigned char>& bytes) {
  // Eight bytes per double, and trailing bytes short of eight are ignored, so 20 bytes give two
  // values.
  std::vector<double> v(bytes.size() / 8);
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(&v[i], bytes.data() + 8 * i, 8);  // x86-64 is little-endian
  return v;
}

inline std::vector<unsigned char> stateBytes(const std::vector<double>& values, int bypass = -1) {
  std::vector<unsigned char> b(values.size() * 8);
  for (size_t i = 0; i < values.size(); ++i) std::memcpy(b.data() + 8 * i, &values[i], 8);
  // A non-negative bypass is appended as four raw bytes of a uint32, so three values with a bypass
  // give 28 bytes.
  if (bypass >= 0) {
    const uint32_t v = static_cast<uint32_t>(bypass);
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    b.insert(b.end(), p, p + 4);
  }
  return b;
}

}  // namespace vexlotest
