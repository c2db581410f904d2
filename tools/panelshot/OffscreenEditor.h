#pragma once
// A real plug-in instance with its own editor open off-screen: the
// instance's makeGraphics and layoutUI on the off-screen graphics context,
// with a clock the caller moves and the backing scale of a chosen screen.
// The panel renderer and the editor tests drive the editor through it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HostLib.h"
#include "IGraphics.h"

class VXLEQ;
class UpdateOverlay;
namespace tqui {
class DisplayView;
class FilmControl;
class PresetBar;
}  // namespace tqui

namespace offscreen {

// An X display the editor's availability check accepts, for drawing
// off-screen where none is running: DISPLAY names display 0 and a socket of
// that name is bound in a private folder, which becomes the folder the check
// looks in. Undone when it goes.
class StandInDisplay {
 public:
  StandInDisplay();
  ~StandInDisplay();
  StandInDisplay(const StandInDisplay&) = delete;
  StandInDisplay& operator=(const StandInDisplay&) = delete;
  bool ready() const { return socketFd >= 0; }

 private:
  std::string folder;
  std::string oldSocketDir;
  std::string oldDisplay;
  bool hadDisplay = false;
  int socketFd = -1;
};

class Editor {
 public:
  // resources: the bundle's resources folder the instance reads (bitmaps, fonts, model table).
  explicit Editor(const std::string& resources, float screenScale = 1.f);
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  VXLEQ& plug() { return *instance; }
  // Opens the editor as a host does; false when the instance offers none.
  bool open();
  void close();
  bool isOpen() const;
  iplug::igraphics::IGraphics& graphics();

  // The editor's controls, found by kind: film controls in skin-table order.
  tqui::FilmControl& film(int row);
  tqui::PresetBar* presetBar();
  UpdateOverlay* updatePanel();
  tqui::DisplayView* displayView();

  // A parameter set by the host (plain value), shown on the next idle tick.
  void setParam(int idx, double plain);
  // One 20 ms tick of the host's idle timer, then one frame of the editor.
  void tick();
  // Ticks until no control moves and the display panel rests.
  void settle(int maxTicks = 600);
  void advanceClock(int64_t nanos) { clockNanos += nanos; }
  int64_t now() const { return clockNanos; }

  // What reached the host, in order: "begin p", "send p value", "end p".
  std::vector<std::string> hostLog() const;
  void clearHostLog() { handler.edits.clear(); }

  vexhost::ComponentHandler handler;

 private:
  VXLEQ* instance;
  float screen;
  int64_t clockNanos = 1'000'000'000;
};

}  // namespace offscreen
