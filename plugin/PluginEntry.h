#pragma once
#include "vst3_abi.h"

class VXLEQ;

// Constructs one instance under the process-wide creation lock.
VXLEQ* newPluginInstance();
// The factory's creation function: a new instance as its audio-processor interface.
vst3::FUnknown* createInstance(void* context);
