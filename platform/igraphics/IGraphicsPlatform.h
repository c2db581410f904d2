#pragma once
// What a window back end offers the graphics context it shows: the cursor
// shape and the window's size follow the editor.
#include "IGraphicsStructs.h"

namespace iplug {
namespace igraphics {

class IGraphicsPlatform {
 public:
  virtual ~IGraphicsPlatform() = default;
  virtual void PlatformSetCursor(ECursor cursor) = 0;
  // The editor changed its pixel size and asked for the window to follow.
  virtual void PlatformResize() = 0;
  // Something outside the editor (the host's own menu) is about to take the
  // pointer: a press in progress lets go of it and counts as over.
  virtual void PlatformReleasePointer() = 0;
};

}  // namespace igraphics
}  // namespace iplug
