#pragma once
// Whether this machine can show the editor window at all, decided once per
// process, and the notice the user gets (once) when it cannot.
#include <string>

struct GfxProbe {
  bool ok = true;
  std::string reason;  // why not; empty while ok
  std::string detail;  // what answered ("X11"), else the check that failed
};

// The process-wide record, probed on first use.
const GfxProbe& gfxProbe();
// detail when ok, else reason + " (" + detail + ")".
std::string gfxSummary(const GfxProbe& probe);

// Fills a record for this machine: the display check, then the test switch.
GfxProbe probeDisplay();
// remedy: what shows the window; by default a desktop session with an X display.
void showNoWindowNotice(const std::string& title, const GfxProbe& probe, const std::string& remedy = "");
// Both tell the user once per process; the summary is filled whatever the answer.
bool checkGpuAvailable(const std::string& title, std::string* summary = nullptr);
bool checkDrawContext(const std::string& title, void* drawContext, std::string* summary = nullptr);
// The view could not be put into the host's window (no run loop, no such window): tells the
// user once per process and returns the summary for the breadcrumb.
std::string noteWindowNotAttached(const std::string& title, const std::string& why);
// The host's window lies on a screen whose visual cannot be drawn on ("8-bit PseudoColor"):
// the same, with a notice of its own.
std::string noteVisualNotDrawable(const std::string& title, const std::string& visual);

// Test seam: forgets the probe and both notice flags, as in a fresh process.
void resetGfxProbeForTesting();
