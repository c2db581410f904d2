#pragma once
// The update notice: over the whole editor, invisible and click-through while
// the service has nothing to announce; otherwise a modal panel that names the
// new version, with Download and Later.
#include <string>
#include <vector>

#include "IControl.h"
#include "ServiceState.h"

struct OverlayStyle {
  std::string textFont;
  iplug::igraphics::IColor titleColour;
  iplug::igraphics::IColor notesColour;
  iplug::igraphics::IColor dimColour;
  iplug::igraphics::IColor accentColour;
};

// Lines of at most limit characters, broken at single blanks; a longer word stands alone.
std::vector<std::string> wordWrap(const std::string& text, size_t limit);

class UpdateOverlay : public iplug::igraphics::IControl {
 public:
  UpdateOverlay(const iplug::igraphics::IRECT& bounds, const char* titleFont, const OverlayStyle& style);

  void OnMouseDown(float x, float y, const iplug::igraphics::IMouseMod& mod) override;
  void OnMsgFromDelegate(int msgTag, int dataSize, const void* data) override;
  void Draw(iplug::igraphics::IGraphics& g) override;
  bool IsHit(float x, float y) const override;

  bool panelShown() const { return !heldSnapshot.noticeVersion.empty() && !hidden; }
  const iplug::igraphics::IRECT& downloadButton() const { return downloadRect; }
  const iplug::igraphics::IRECT& laterButton() const { return laterRect; }
  // The panel's rectangle inside the control, as drawn.
  iplug::igraphics::IRECT panelRect() const;
  // The release-note lines drawn (at most two), and whether the logo was drawn as artwork.
  const std::vector<std::string>& drawnNoteLines() const { return notesDrawn; }
  bool logoDrawn() const { return logoSvg.IsValid(); }
  // Set when the download address could not be opened: the panel then shows it as text.
  const std::string& unopenedUrl() const { return failedUrl; }

 private:
  iplug::igraphics::IRECT drawPanelFrame(iplug::igraphics::IGraphics& g);
  void drawPanelButton(iplug::igraphics::IGraphics& g, const iplug::igraphics::IRECT& r, const char* label,
                       bool primary);
  void drawMakerLogo(iplug::igraphics::IGraphics& g, const iplug::igraphics::IRECT& panel);
  void drawTextLine(iplug::igraphics::IGraphics& g, const std::string& line, const iplug::igraphics::IColor& colour,
                    const iplug::igraphics::IRECT& r);

  std::string titleFont;
  OverlayStyle style;
  StatusSnapshot heldSnapshot;
  bool hidden = false;
  iplug::igraphics::ISVG logoSvg;
  bool logoTried = false;
  iplug::igraphics::IRECT downloadRect;
  iplug::igraphics::IRECT laterRect;
  std::vector<std::string> notesDrawn;
  std::string failedUrl;
};
