#include "FactoryPresets.h"

// clang-format off
const FactoryPreset factoryPresets[8] = {
  {"Even Keel",      {0, 0, 0, 1, 0, 0, 1, 0,  0, 1, 0, 0, 0, 1, 0, 10,  0}},
  {"Golden Lacquer", {0, 3, 8, 0, 0, 0, 1, 6, -4, 0, 0, 5, 8, 0, 0, 10, -4}},
  {"Old Platter",    {0, 4, 2, 0, 0, 0, 1, 4,  2, 0, 0, 0, 0, 1, 0, 10,  0}},
  {"Silk Top",       {0, 0, 0, 1, 0, 0, 1, 0,  0, 1, 0, 7, 3, 0, 0, 10,  0}},
  {"Velvet Floor",   {0, 1, 4, 0, 0, 0, 1, 0,  0, 1, 0, 0, 0, 1, 0, 10,  0}},
  {"Tight Cellar",   {1, 2, 3, 0, 0, 0, 1, 0,  0, 1, 0, 0, 0, 1, 1, 10,  0}},
  {"Ten At Ten",     {0, 0, 0, 1, 0, 0, 1, 0,  0, 1, 0, 5, 8, 2, 0, 10, -2}},
  {"Soft Edge",      {0, 0, 0, 1, 0, 0, 1, 6, -4, 0, 0, 0, 0, 1, 0, 10,  0}},
};
// clang-format on
