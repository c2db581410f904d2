// editor_bench BUNDLE [--scale S] [--content C] [--seconds N] [--no-audio] [--open-only]
//
// Opens the bundle's real editor in an X window (DISPLAY must name a server;
// bench/editor_scales.py starts a private one) as a Linux host does, with the
// display panel shown, at editor scale S (saved in the editor settings, so
// the editor opens at it) or at the host's content scale C. Then feeds a
// moving test signal through the instance at real-time pace for N seconds.
// Prints one line of figures:
//   open_ms   CPU of the UI thread from asking for the view to its first frame
//   open_faults  pages the process touched for the first time meanwhile
//   ui_pct    CPU of the UI thread over the fed seconds, percent of one core
//   proc_pct  CPU of the whole process (audio thread included) over the same
//   fps       frames the editor drew per second over the same
// --open-only stops after the first frame and prints the opening figures alone
// (for profiling the opening).
// Everything the plug-in writes goes to a private home that is removed.
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "EditorHost.h"
#include "HostLib.h"

using namespace vexhost;

namespace {

double threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double processCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

int64_t framesDrawn(Instance& inst) {
  Message m("vexlo.editorImage");
  int64_t n = -1;
  if (inst.notify(m)) m.attributes().getInt("frames", &n);
  return n;
}

// A tone gliding over the whole band with some noise under it, so the
// spectrum and the curves' readouts keep moving.
void feed(Instance& inst, std::atomic<bool>& running) {
  constexpr int kBlock = 512;
  constexpr double kRate = 48000.0;
  std::vector<float> l(kBlock), r(kBlock), ol(kBlock), orr(kBlock);
  double phase = 0.0, t = 0.0;
  uint32_t noise = 12345;
  auto next = std::chrono::steady_clock::now();
  const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * kBlock / kRate));
  while (running) {
    for (int i = 0; i < kBlock; ++i, t += 1.0 / kRate) {
      const double f = 40.0 * std::pow(400.0, 0.5 + 0.5 * std::sin(t * 0.7));
      phase += 2.0 * M_PI * f / kRate;
      noise = noise * 1664525u + 1013904223u;
      const float n = static_cast<float>(noise >> 8) / 16777216.f - 0.5f;
      l[i] = 0.4f * static_cast<float>(std::sin(phase)) + 0.05f * n;
      r[i] = 0.3f * static_cast<float>(std::sin(phase * 1.5)) + 0.05f * n;
    }
    inst.process({l.data(), r.data()}, {ol.data(), orr.data()}, kBlock);
    next += period;
    std::this_thread::sleep_until(next);
  }
}

int usage() {
  std::fprintf(stderr, "usage: editor_bench BUNDLE [--scale S] [--content C] [--seconds N] [--no-audio] [--open-only]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string bundle = argv[1];
  float scale = 1.f, content = 0.f;
  double seconds = 5.0;
  bool audio = true;
  bool openOnly = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-audio") audio = false;
    else if (a == "--open-only") openOnly = true;
    else if (i + 1 >= argc) return usage();
    else if (a == "--scale") scale = std::strtof(argv[++i], nullptr);
    else if (a == "--content") content = std::strtof(argv[++i], nullptr);
    else if (a == "--seconds") seconds = std::strtod(argv[++i], nullptr);
    else return usage();
  }

  char tmpl[] = "/tmp/editor_bench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string home = tmpl;
  const std::string settings = home + "/Library/Application Support/ZEMBRAKT/VEXLO-EQ";
  std::filesystem::create_directories(settings);
  {
    std::ofstream ui(settings + "/ui.txt");
    ui.imbue(std::locale::classic());
    ui << "scale " << scale << "\ndisplay 1\nlabels 1\n";
  }
  setenv("HOME", home.c_str(), 1);

  int rc = 1;
  {
    std::string error;
    auto module = Module::load(bundle, error);
    auto inst = module ? Instance::create(*module, error) : nullptr;
    if (!inst || !inst->start(48000.0, 512, 2)) {
      std::fprintf(stderr, "editor_bench: %s\n", error.empty() ? "the instance did not start" : error.c_str());
    } else {
      const double open0 = threadCpu();
      const long faults0 = minorFaults();
      vst3::IPlugView* view = inst->controller()->createView("editor");
      vst3::ViewRect size{};
      if (view) view->getSize(&size);
      auto window = view ? HostWindow::create(size.right - size.left, size.bottom - size.top, "editor_bench", error)
                         : nullptr;
      RunLoop loop;
      PlugFrame frame(&loop);
      frame.resizeWindow = [&](int w, int h) { window->resize(w, h); };
      bool attached = false;
      if (window) {
        view->setFrame(&frame);
        attached = view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window->id())),
                                  "X11EmbedWindowID") == vst3::kResultOk;
      }
      if (!attached) {
        std::fprintf(stderr, "editor_bench: no editor window%s%s\n", error.empty() ? "" : ": ", error.c_str());
      } else {
        if (content > 0.f) {
          vst3::IPlugViewContentScaleSupport* cs = nullptr;
          if (view->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), reinterpret_cast<void**>(&cs)) ==
              vst3::kResultOk) {
            cs->setContentScaleFactor(content);
            cs->release();
          }
        }
        // Serves the host's loop and the plug-in's idle timer, as vexlo-host does.
        double last = now();
        auto pump = [&] {
          loop.pumpOnce(5);
          const double t = now();
          inst->idle((t - last) * 1000.0);
          last = t;
        };
        // The frame timer's first call draws the whole editor.
        const int framePeriod = 1000 / 60;
        while (loop.timerCalls(framePeriod) < 1) pump();
        const double openMs = (threadCpu() - open0) * 1000.0;
        const long openFaults = minorFaults() - faults0;
        view->getSize(&size);
        if (openOnly) {
          std::printf("%dx%d open_ms %.1f open_faults %ld\n", size.right - size.left, size.bottom - size.top, openMs,
                      openFaults);
          std::fflush(stdout);
          // No teardown: a profile of the opening should hold the opening alone.
          std::error_code ec;
          std::filesystem::remove_all(home, ec);
          std::_Exit(0);
        }

        const double settleEnd = now() + 1.0;
        while (now() < settleEnd) pump();

        std::atomic<bool> running{audio};
        std::thread feeder;
        if (audio) feeder = std::thread([&] { feed(*inst, running); });
        // The frame counts come with a copy of the image: read outside the measured time.
        const int64_t f0 = framesDrawn(*inst);
        const double ui0 = threadCpu(), p0 = processCpu(), t0 = now();
        while (now() < t0 + seconds) pump();
        const double ui1 = threadCpu(), p1 = processCpu(), t1 = now();
        const int64_t f1 = framesDrawn(*inst);
        running = false;
        if (feeder.joinable()) feeder.join();

        const double wall = t1 - t0;
        std::printf("%dx%d open_ms %.1f open_faults %ld ui_pct %.1f proc_pct %.1f fps %.1f\n", size.right - size.left,
                    size.bottom - size.top, openMs, openFaults, 100.0 * (ui1 - ui0) / wall, 100.0 * (p1 - p0) / wall,
                    (f1 - f0) / wall);
        rc = 0;
        view->removed();
      }
      if (view) {
        view->setFrame(nullptr);
        view->release();
      }
      inst->stop();
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
