// vexlo-host editor: opens the plug-in's editor in a top-level window of its
// own, as a Linux host does (the frame offers the run loop, a poll loop serves
// it), optionally feeding a file through the plug-in at real-time pace.
#include <sndfile.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AudioFiles.h"
#include "Commands.h"
#include "EditorHost.h"
#include "HostLib.h"
#include "IGraphicsX11.h"

using namespace vexhost;

namespace {

struct EditorOptions {
  std::string bundle, feed, screenshot;
  double seconds = 0.0;  // 0: until the window is closed
  float scale = 0.f;     // the host's content scale, when given
};

// Plays the file through the plug-in in blocks, in time with the clock,
// looping. The file is read a chunk at a time as it plays, so memory stays
// small whatever its length.
class Feeder {
 public:
  ~Feeder() { stop(); }
  // False after a message: the file is refused as `process` refuses an
  // input, and one without a frame has nothing to play.
  bool load(const std::string& path) {
    SF_INFO info{};
    if (!openInput(path, file, info)) return false;
    if (info.frames <= 0) {
      std::fprintf(stderr, "vexlo-host: %s holds no audio frames; --feed needs a file with sound to play\n",
                   path.c_str());
      return false;
    }
    channels = info.channels;
    rate = info.samplerate;
    reader.emplace(file.file(), channels);
    return true;
  }
  void start(Instance& inst) {
    running = true;
    thread = std::thread([this, &inst] { run(inst); });
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(pace);
      running = false;
    }
    // Wakes the feeding thread at once: one block of a file at a low rate lasts minutes.
    woken.notify_all();
    if (thread.joinable()) thread.join();
  }
  int channels = 2;
  int rate = 48000;

 private:
  void run(Instance& inst) {
    constexpr int kBlock = 512;
    std::vector<std::vector<float>> in(channels, std::vector<float>(kBlock)), out = in;
    auto next = std::chrono::steady_clock::now();
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 * kBlock / rate));
    while (running) {
      for (int i = 0; i < kBlock; ++i) {
        const float* frame = reader->nextFrame();
        for (int c = 0; c < channels; ++c) in[c][i] = frame[c];
      }
      std::vector<const float*> ip;
      std::vector<float*> op;
      for (int c = 0; c < channels; ++c) {
        ip.push_back(in[c].data());
        op.push_back(out[c].data());
      }
      inst.process(ip, op, kBlock);
      next += period;
      std::unique_lock<std::mutex> lock(pace);
      woken.wait_until(lock, next, [this] { return !running; });
    }
  }
  BufferedFile file;
  std::optional<LoopingReader> reader;
  std::atomic<bool> running{false};
  std::mutex pace;
  std::condition_variable woken;
  std::thread thread;
};

int editorUsage() {
  std::fprintf(stderr, "usage: vexlo-host editor BUNDLE [--feed IN.wav] [--screenshot OUT.png] [--seconds N] [--scale F]\n");
  return 2;
}

int runEditor(const EditorOptions& opt) {
  Feeder feeder;
  if (!opt.feed.empty() && !feeder.load(opt.feed)) return 1;
  // Without a display the plug-in could only say that it has no window to
  // offer: the user hears what is missing before the plug-in is loaded.
  std::string error = displayProblem();
  if (!error.empty()) {
    std::fprintf(stderr, "vexlo-host: %s\n", error.c_str());
    return 1;
  }
  auto module = loadModule(opt.bundle);
  if (!module) return 1;
  auto inst = newInstance(*module);
  if (!inst) return 1;
  if (!opt.feed.empty()) inst->start(feeder.rate, 512, feeder.channels);
  vst3::IPlugView* view = inst->controller()->createView("editor");
  if (!view) {
    std::fprintf(stderr, "vexlo-host: the plug-in offers no editor view\n");
    return 1;
  }
  vst3::ViewRect size{};
  view->getSize(&size);
  auto window = HostWindow::create(size.right - size.left, size.bottom - size.top, "VEXLO-EQ", error);
  if (!window) {
    std::fprintf(stderr, "vexlo-host: %s\n", error.c_str());
    view->release();
    return 1;
  }
  RunLoop loop;
  PlugFrame frame(&loop);
  frame.resizeWindow = [&](int w, int h) { window->resize(w, h); };
  view->setFrame(&frame);
  if (view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window->id())), "X11EmbedWindowID") !=
      vst3::kResultOk) {
    std::fprintf(stderr, "vexlo-host: the editor could not be attached to the window\n");
    view->setFrame(nullptr);
    view->release();
    return 1;
  }
  if (opt.scale > 0.f) {
    vst3::IPlugViewContentScaleSupport* cs = nullptr;
    if (view->queryInterface(vst3::IPlugViewContentScaleSupport::iid.data(), reinterpret_cast<void**>(&cs)) ==
        vst3::kResultOk) {
      cs->setContentScaleFactor(opt.scale);
      cs->release();
    }
  }
  view->getSize(&size);
  std::printf("editor: %dx%d pixels\n", size.right - size.left, size.bottom - size.top);
  std::fflush(stdout);
  if (!opt.feed.empty()) feeder.start(*inst);

  const double seconds = opt.seconds > 0 ? opt.seconds : opt.screenshot.empty() ? 0.0 : 1.0;
  const auto start = std::chrono::steady_clock::now();
  auto last = start;
  int userResizes = 0;
  // Why the window went away other than by the user closing it, if it did.
  std::string lost;
  for (;;) {
    loop.pumpOnce(10);
    const auto now = std::chrono::steady_clock::now();
    // The host context's own timers (the plug-in's idle tick) on the same clock.
    inst->idle(std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    const bool closed = window->closeRequested();
    if (window->disconnected()) lost = "the connection to the X server broke (the server ended or closed it)";
    else if (window->destroyed()) lost = "another X client destroyed the editor's window";
    if (closed || !lost.empty()) break;
    // The user resized the window: the view proposes the size it takes, as a host asks it to.
    const auto [uw, uh] = window->userSize();
    view->getSize(&size);
    if (window->userResizes() != userResizes) {
      userResizes = window->userResizes();
      vst3::ViewRect r{0, 0, uw, uh};
      view->checkSizeConstraint(&r);
      view->onSize(&r);
      view->getSize(&size);
      if (size.right - size.left != uw || size.bottom - size.top != uh)
        window->resize(size.right - size.left, size.bottom - size.top);
    }
    if (seconds > 0 && std::chrono::duration<double>(now - start).count() >= seconds) break;
  }
  feeder.stop();
  Message frames("vexlo.editorImage");
  int64_t drawn = 0;
  if (inst->notify(frames) && frames.attributes().getInt("frames", &drawn) == vst3::kResultOk)
    std::printf("frames drawn: %lld in %.1f s\n", static_cast<long long>(drawn),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

  int rc = 0;
  if (!lost.empty()) {
    std::fprintf(stderr, "vexlo-host: %s; the editor is closed%s\n", lost.c_str(),
                 opt.screenshot.empty() ? "" : (" and " + opt.screenshot + " not written").c_str());
    rc = 1;
  } else if (!opt.screenshot.empty()) {
    view->getSize(&size);
    const int w = size.right - size.left, h = size.bottom - size.top;
    const auto px = window->readBack(window->child(), w, h);
    // The X server gives back no image of a window its screen does not wholly
    // show: a window larger than the screen (--scale 2 on most screens) has none.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(window->connection())).data;
    if (px.empty() && (w > screen->width_in_pixels || h > screen->height_in_pixels)) {
      std::fprintf(stderr,
                   "vexlo-host: %s not written: the editor's window (%dx%d) is larger than the X screen (%dx%d), and the"
                   " X server reads back only a window its screen shows whole; use a smaller --scale or a larger"
                   " screen (xvfb-run -s \"-screen 0 2600x1800x24\")\n",
                   opt.screenshot.c_str(), w, h, screen->width_in_pixels, screen->height_in_pixels);
      rc = 1;
    } else if (px.empty()) {
      std::fprintf(stderr, "vexlo-host: %s not written: the X server gave no image of the editor's window\n",
                   opt.screenshot.c_str());
      rc = 1;
    } else if (iplug::igraphics::IGraphicsX11::WritePixelsPNG(px, w, h, opt.screenshot)) {
      std::printf("wrote %s\n", opt.screenshot.c_str());
    } else {
      std::fprintf(stderr, "vexlo-host: cannot write %s\n", opt.screenshot.c_str());
      rc = 1;
    }
  }
  view->removed();
  view->setFrame(nullptr);
  view->release();
  if (!opt.feed.empty()) inst->stop();
  return rc;
}

}  // namespace

int vexhost::editorCommand(int argc, char** argv) {
  if (argc < 2) return editorUsage();
  EditorOptions opt;
  opt.bundle = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return editorUsage();
    if (a == "--feed") opt.feed = argv[++i];
    else if (a == "--screenshot") opt.screenshot = argv[++i];
    else if (a == "--seconds") opt.seconds = std::atof(argv[++i]);
    else if (a == "--scale") opt.scale = static_cast<float>(std::atof(argv[++i]));
    else return editorUsage();
  }
  return runEditor(opt);
}
