#pragma once
#include "vst3_abi.h"

class VXLEQ;

namespace iplug {
class IEditorDelegate;
namespace igraphics {
class IGraphics;
}
}  // namespace iplug

// Constructs one instance under the process-wide creation lock.
VXLEQ* newPluginInstance();
// The factory's creation function: a new instance as its audio-processor interface.
vst3::FUnknown* createInstance(void* context);
// The editor's graphics context for the delegate, with the bundle's
// identifiers and resources folder filled in.
iplug::igraphics::IGraphics* createGraphics(iplug::IEditorDelegate& delegate, int width, int height, int fps,
                                            float scale);
