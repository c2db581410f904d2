/*
 * Puts a real plug-in instance and its editor where they can be driven without a screen.
 * StandInDisplay makes a private temporary folder, binds a Unix socket named X0 in it, sets
 * DISPLAY to :0 and points the X11 socket folder at it; its destructor undoes each change. Editor
 * sets the resource path, creates the instance, attaches its component handler and wraps
 * makeGraphics, so each graphics context gets the chosen screen scale and reads its time from
 * clockNanos. tick advances that clock by 20 ms and runs one idle tick and one frame, and settle
 * repeats ticks until the display height and every film control rest. Controls are found by
 * walking all of the UI's controls and keeping those of the wanted type.
 */
#include "OffscreenEditor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "DisplayView.h"
#include "FilmControl.h"
#include "IPlugPaths.h"
#include "PresetBar.h"
#include "UpdateOverlay.h"
#include "VXLEQ.h"
#include "X11Display.h"

namespace offscreen {

using iplug::igraphics::IControl;
using iplug::igraphics::IGraphics;

StandInDisplay::StandInDisplay() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vexlo-x11-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; on failure nothing is changed, socketFd stays -1 and
  // ready() is false.
  if (!mkdtemp(tmpl.data())) return;
  folder = tmpl;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = folder + "/X0";
  // sun_path has a fixed size, and the path together with its terminating NUL must fit in it.
  if (path.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return;
  }
  // DISPLAY and the socket folder are changed only after a successful bind, which is why the
  // destructor restores them only when socketFd is set.
  socketFd = fd;
  if (const char* d = std::getenv("DISPLAY")) {
    hadDisplay = true;
    oldDisplay = d;
  }
  setenv("DISPLAY", ":0", 1);
  oldSocketDir = os::x11SocketDir();
  os::setX11SocketDirForTesting(folder);
}

StandInDisplay::~StandInDisplay() {
  if (socketFd >= 0) {
    close(socketFd);
    os::setX11SocketDirForTesting(oldSocketDir);
    if (hadDisplay) setenv("DISPLAY", oldDisplay.c_str(), 1);
    else unsetenv("DISPLAY");
  }
  // The folder, and the socket file in it, is removed even when the bind failed.
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
}

Editor::Editor(const std::string& resources, float screenScale) : screen(screenScale) {
  iplug::SetBundleResourcePathForTesting(resources);
  instance = new VXLEQ(iplug::InstanceInfo{});
  instance->setComponentHandler(&handler);
  // Both lambdas capture this, so the graphics read the Editor's own clockNanos, and advanceClock
  // and tick move the editor's time.
  instance->mMakeGraphicsFunc = [this]() -> IGraphics* {
    IGraphics* g = instance->makeGraphics();
    if (g) {
      g->SetScreenScale(screen);
      g->SetClock([this] { return clockNanos; });
    }
    return g;
  };
}

Editor::~Editor() {
  // The editor is closed first, then the handler detached, then the instance released.
  instance->CloseEditor();
  instance->setComponentHandler(nullptr);
  instance->release();
}

bool Editor::open() { return instance->OpenEditor(); }
void Editor::close() { instance->CloseEditor(); }
bool Editor::isOpen() const { return instance->GetUI() != nullptr; }
IGraphics& Editor::graphics() { return *instance->GetUI(); }

namespace {
template <class T>
std::vector<T*> controlsOf(IGraphics* g) {
  std::vector<T*> out;
  // Empty when no editor is open; otherwise the matches come in the order ForAllControls visits
  // them.
  if (!g) return out;
  g->ForAllControls([&](IControl& c) {
    if (auto* t = dynamic_cast<T*>(&c)) out.push_back(t);
  });
  return out;
}
}  // namespace

// at() throws std::out_of_range for a row past the film controls found, and also whenever the
// editor is closed and none are found.
tqui::FilmControl& Editor::film(int row) { return *controlsOf<tqui::FilmControl>(instance->GetUI()).at(row); }

tqui::PresetBar* Editor::presetBar() {
  auto all = controlsOf<tqui::PresetBar>(instance->GetUI());
  return all.empty() ? nullptr : all.front();
}

UpdateOverlay* Editor::updatePanel() {
  auto all = controlsOf<UpdateOverlay>(instance->GetUI());
  return all.empty() ? nullptr : all.front();
}

tqui::DisplayView* Editor::displayView() {
  auto all = controlsOf<tqui::DisplayView>(instance->GetUI());
  return all.empty() ? nullptr : all.front();
}

void Editor::setParam(int idx, double plain) {
  const iplug::IParam* p = instance->GetParam(idx);
  // An index with no parameter is ignored.
  if (p) instance->setParamNormalized(static_cast<vst3::ParamID>(idx), p->ToNormalized(plain));
}

void Editor::tick() {
  clockNanos += 20'000'000;
  instance->OnIdleTick();
  if (IGraphics* g = instance->GetUI()) g->OnFrame();
}

void Editor::settle(int maxTicks) {
  for (int i = 0; i < maxTicks; ++i) {
    tick();
    if (!isOpen()) return;
    // The display panel rests at 240 when shown and 0 when hidden; until the applied height
    // matches, it is still moving.
    bool moving = instance->appliedDisplayHeight() != (instance->isDisplayShown() ? 240 : 0);
    for (tqui::FilmControl* f : controlsOf<tqui::FilmControl>(instance->GetUI()))
      moving = moving || f->shownPosition() != f->currentPosition();
    if (!moving) {
      // One more frame once everything rests, so the resting state is drawn; when maxTicks runs
      // out first, that frame is skipped.
      graphics().OnFrame();
      return;
    }
  }
}

std::vector<std::string> Editor::hostLog() const {
  std::vector<std::string> out;
  for (const auto& e : handler.edits) {
    char buf[64];
    // Kind 'b' is a begin and 'e' an end; any other kind is written as a send with its value.
    if (e.kind == 'b') std::snprintf(buf, sizeof buf, "begin %u", e.id);
    else if (e.kind == 'e') std::snprintf(buf, sizeof buf, "end %u", e.id);
    else std::snprintf(buf, sizeof buf, "send %u %g", e.id, e.value);
    out.push_back(buf);
  }
  return out;
}

}  // namespace offscreen
