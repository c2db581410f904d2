#pragma once
// The eight factory presets: a name and the values of per-channel parameters
// 0..16, applied to both channels.
struct FactoryPreset {
  const char* name;
  int values[17];
};

extern const FactoryPreset factoryPresets[8];
