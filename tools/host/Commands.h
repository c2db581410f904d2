#pragma once
// The vexlo-host subcommands that live outside main.cpp, and the loading
// helpers every subcommand shares.
#include <cstdio>
#include <memory>
#include <string>

#include "HostLib.h"

namespace vexhost {

inline std::unique_ptr<Module> loadModule(const std::string& bundle) {
  std::string error;
  auto module = Module::load(bundle, error);
  if (!module) std::fprintf(stderr, "vexlo-host: %s\n", error.c_str());
  return module;
}

inline std::unique_ptr<Instance> newInstance(Module& module) {
  std::string error;
  auto inst = Instance::create(module, error);
  if (!inst) std::fprintf(stderr, "vexlo-host: %s\n", error.c_str());
  return inst;
}

// vexlo-host process BUNDLE IN OUT [options]: argv[0] is "process".
int processCommand(int argc, char** argv);
// vexlo-host presets BUNDLE: the factory and the user presets.
int presetsCommand(int argc, char** argv);

}  // namespace vexhost
