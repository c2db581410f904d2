/*
 * Decides whether this machine can show the editor window, from the X display named by DISPLAY and
 * a test switch, and keeps that record once per process behind a once flag in heap state. The
 * check functions and the two note functions build a failed record, show the user a notice through
 * the shared notice text, and return or fill a summary for the breadcrumb. Each kind of failure
 * has its own flag, so each notice appears at most once until the test reset clears the flags. The
 * reset swaps in fresh state while keeping the old state alive.
 */
#include "GfxProbe.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "UserNotice.h"
#include "X11Display.h"

namespace {

struct ProbeState {
  std::once_flag once;
  GfxProbe record;
};

// Returned by reference so the test reset can replace the pointer; the object is never deleted, so
// a record returned by gfxProbe stays valid.
ProbeState*& probeState() {
  static ProbeState* state = new ProbeState;  // lives until the process ends, like the answer it holds
  return state;
}

// One flag per notice kind, so a draw failure still gets its own notice after a GPU notice has
// been shown.
bool gpuNoticeShown = false;
bool drawNoticeShown = false;
bool attachNoticeShown = false;
bool visualNoticeShown = false;

}  // namespace

GfxProbe probeDisplay() {
  GfxProbe p;
  const os::DisplayCheck x11 = os::checkX11Display(std::getenv("DISPLAY"));
  if (x11.ok) {
    p.detail = x11.detail;
  } else {
    p.ok = false;
    p.reason = "no X display";
    p.detail = x11.detail;
  }
  // Applied after the display check, so it fails even a working display; only the exact value
  // "probe" turns it on.
  const char* test = std::getenv("ZEMBRAKT_GFX_TEST");
  if (test && std::strcmp(test, "probe") == 0) {
    p.ok = false;
    p.reason = "test switch ZEMBRAKT_GFX_TEST=probe";
  }
  return p;
}

const GfxProbe& gfxProbe() {
  ProbeState& s = *probeState();
  // Concurrent first callers wait for the single probe; every later call returns the same record
  // without probing again.
  std::call_once(s.once, [&s] { s.record = probeDisplay(); });
  return s.record;
}

std::string gfxSummary(const GfxProbe& probe) {
  return probe.ok ? probe.detail : probe.reason + " (" + probe.detail + ")";
}

void showNoWindowNotice(const std::string& title, const GfxProbe& probe, const std::string& remedy) {
  os::showUserNotice(title, title + " cannot show its window on this machine: " + probe.reason + " (" + probe.detail +
                                "). The plugin still processes audio and follows automation, only the window stays "
                                "closed. " +
                                (remedy.empty() ? "A desktop session with an X display (X11, or XWayland under "
                                                  "Wayland) shows it."
                                                : remedy));
}

bool checkGpuAvailable(const std::string& title, std::string* summary) {
  const GfxProbe& probe = gfxProbe();
  if (summary) *summary = gfxSummary(probe);
  if (probe.ok) return true;
  if (gpuNoticeShown) return false;
  gpuNoticeShown = true;
  showNoWindowNotice(title, probe);
  return false;
}

bool checkDrawContext(const std::string& title, void* drawContext, std::string* summary) {
  if (drawContext) return true;
  // A null context fails even when the process probe passed; the probe's detail is reused so the
  // notice still names the display.
  GfxProbe local;
  local.ok = false;
  local.detail = gfxProbe().detail;
  local.reason = "the drawing library could not start on this display";
  if (summary) *summary = local.reason + " (" + local.detail + ")";
  if (!drawNoticeShown) {
    drawNoticeShown = true;
    showNoWindowNotice(title, local);
  }
  return false;
}

std::string noteWindowNotAttached(const std::string& title, const std::string& why) {
  GfxProbe failed;
  failed.ok = false;
  failed.reason = "no host window";  // short: the breadcrumb holds 80 characters
  failed.detail = why;
  if (!attachNoticeShown) {
    attachNoticeShown = true;
    showNoWindowNotice(title, failed);
  }
  return gfxSummary(failed);
}

std::string noteVisualNotDrawable(const std::string& title, const std::string& visual) {
  GfxProbe failed;
  failed.ok = false;
  failed.reason = "the display's visual cannot be drawn";
  failed.detail = visual;
  if (!visualNoticeShown) {
    visualNoticeShown = true;
    showNoWindowNotice(title, failed, "A screen of 15 bits per pixel or more (TrueColor) shows it.");
  }
  return gfxSummary(failed);
}

void resetGfxProbeForTesting() {
  // The old record is kept: a reader may still hold it.
  static std::vector<std::unique_ptr<ProbeState>> retired;
  // The retired list owns each old state until the process ends, so references handed out earlier
  // never dangle.
  retired.emplace_back(probeState());
  probeState() = new ProbeState;
  gpuNoticeShown = false;
  drawNoticeShown = false;
  attachNoticeShown = false;
  visualNoticeShown = false;
}
