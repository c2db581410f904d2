#pragma once
// Where the code that holds a given address was loaded.
#include <cstdint>
#include <string>

namespace z27lic {

struct ModuleRange {
  std::string path;         // file of the image; empty when unknown
  std::uintptr_t start = 0; // the image's first mapped byte (its header)
  std::uintptr_t end = 0;   // just behind the executable segment holding the address
};

// Works for a shared object as well as for the main program. All zero and
// empty when the address lies in no loaded image.
ModuleRange moduleCodeRange(const void* address);

}  // namespace z27lic
