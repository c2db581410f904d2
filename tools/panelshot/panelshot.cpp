// vexlo-panelshot OUT.png [--scale S] [--screen N] [--vintage] [--resources DIR] [--set P=V ...] [--moving ROW=POS ...]
// Renders the control panel off-screen and writes it as a PNG. --moving
// shows a control caught mid-movement at a fractional position.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PanelHarness.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s OUT.png [--scale S] [--screen N] [--vintage] [--resources DIR] [--set PARAM=VALUE ...] "
                 "[--moving ROW=POSITION ...]\n",
                 argv[0]);
    return 2;
  }
  std::string out = argv[1];
  panel::PanelOptions options;
  options.resources = VEXLO_DEFAULT_RESOURCES;
  float scale = 1.f, screen = 1.f;
  std::vector<std::pair<int, double>> sets, moving;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--scale") scale = std::strtof(next(), nullptr);
    else if (a == "--screen") screen = std::strtof(next(), nullptr);
    else if (a == "--vintage") options.modernLabels = false;
    else if (a == "--resources") options.resources = next();
    else if (a == "--set" || a == "--moving") {
      const char* kv = next();
      const char* eq = std::strchr(kv, '=');
      if (!eq) {
        std::fprintf(stderr, "%s wants INDEX=VALUE\n", a.c_str());
        return 2;
      }
      (a == "--set" ? sets : moving).emplace_back(std::atoi(kv), std::strtod(eq + 1, nullptr));
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (!(scale >= 0.5f && scale <= 2.f) || !(screen == 1.f || screen == 2.f)) {
    std::fprintf(stderr, "scale must be 0.5 to 2, screen 1 or 2\n");
    return 2;
  }
  panel::PanelDelegate delegate;
  panel::Panel p(delegate, options, scale, screen);
  for (auto [idx, v] : sets)
    if (idx >= 0 && idx < panel::kNumParams) p.setParam(idx, v);
  p.settle();
  for (auto [row, pos] : moving) {
    if (row < 0 || row >= kSkinRows) continue;
    p.film(row).setShownPosition(pos);
    p.film(row).SetDirty(false);
  }
  if (!moving.empty()) p.graphics().DrawAll();
  if (!p.graphics().WritePNG(out)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %dx%d\n", out.c_str(), p.graphics().PixelWidth(), p.graphics().PixelHeight());
  return 0;
}
