// vexlo-host editor: opens the plug-in's editor in a top-level window of its
// own, as a Linux host does (the frame offers the run loop, a poll loop serves
// it), optionally feeding a file through the plug-in at real-time pace.
#include <sndfile.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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
#include "ParamArgs.h"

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

constexpr int kUsageError = 2;

// The host's content scale the editor's view takes: it keeps any other
// value within these, so a value outside them would be ignored silently.
constexpr double kMinContentScale = 1.0, kMaxContentScale = 4.0;

int editorUsage() {
  std::fprintf(stderr,
               "usage: vexlo-host editor BUNDLE [--feed IN.wav] [--screenshot OUT.png] [--seconds N] [--scale F]\n"
               "  --seconds N  closes the editor after N seconds (N above 0); without it the editor runs until\n"
               "               its window is closed\n"
               "  --scale F    the host's content scale, 1 to 4: the window is the editor's own scale (0.5 to 2,\n"
               "               kept in ui.txt) times F\n");
  return kUsageError;
}

int editorArgumentError(const std::string& message) {
  std::fprintf(stderr, "vexlo-host: %s\n", message.c_str());
  return kUsageError;
}

// Whether the screenshot can be written where it is asked for, before
// anything is opened: a run that could only fail at its end is not started.
bool screenshotWritable(const std::string& path) {
  if (isFolder(path)) {
    std::fprintf(stderr, "vexlo-host: %s is a folder; --screenshot names the PNG file to write\n", path.c_str());
    return false;
  }
  const std::string folder = folderOf(path);
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    std::fprintf(stderr, "vexlo-host: cannot write %s: cannot write in %s: %s\n", path.c_str(), folder.c_str(),
                 std::strerror(errno));
    return false;
  }
  if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0) {
    std::fprintf(stderr, "vexlo-host: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Why a window larger than the screen is that large: the editor's own
// scale, kept in its settings file, times the host's content scale.
std::string sizeReason(Instance& inst, float contentScale) {
  Message m("vexlo.editorScale");
  double editorScale = 1.0;
  const void* bytes = nullptr;
  uint32_t size = 0;
  if (!inst.notify(m) || m.attributes().getFloat("scale", &editorScale) != vst3::kResultOk) return "";
  std::string file;
  if (m.attributes().getBinary("file", &bytes, &size) == vst3::kResultOk && size > 0)
    file.assign(static_cast<const char*>(bytes), size);
  auto number = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return std::string(text);
  };
  std::string reason = "the window is the editor's own scale " + number(editorScale);
  if (!file.empty()) reason += ", kept in " + file + ",";
  reason += " times the host's content scale " + number(contentScale) + " (--scale); use a smaller --scale";
  reason += file.empty() ? " or editor scale"
                         : ", or a smaller editor scale (resize the editor, or set \"scale\" in that file: 0.5 to 2)";
  return reason;
}

int runEditor(const EditorOptions& opt) {
  if (!opt.screenshot.empty() && !screenshotWritable(opt.screenshot)) return 1;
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
      std::string reason = sizeReason(*inst, opt.scale > 0.f ? opt.scale : 1.f);
      if (reason.empty()) reason = "use a smaller --scale";
      // A screen the window fits on, in round figures.
      const int fitW = std::max<int>(screen->width_in_pixels, (w + 99) / 100 * 100);
      const int fitH = std::max<int>(screen->height_in_pixels, (h + 99) / 100 * 100);
      std::fprintf(stderr,
                   "vexlo-host: %s not written: the editor's window (%dx%d) is larger than the X screen (%dx%d), and the"
                   " X server reads back only a window its screen shows whole; %s; or a larger screen"
                   " (xvfb-run -s \"-screen 0 %dx%dx24\")\n",
                   opt.screenshot.c_str(), w, h, screen->width_in_pixels, screen->height_in_pixels, reason.c_str(), fitW,
                   fitH);
      rc = 1;
    } else if (px.empty()) {
      std::fprintf(stderr, "vexlo-host: %s not written: the X server gave no image of the editor's window\n",
                   opt.screenshot.c_str());
      rc = 1;
    } else {
      errno = 0;
      if (iplug::igraphics::IGraphicsX11::WritePixelsPNG(px, w, h, opt.screenshot)) {
        std::printf("wrote %s\n", opt.screenshot.c_str());
      } else {
        // The folder was writable when the run began; what changed since is in errno when a call set it.
        const int why = errno;
        std::fprintf(stderr, "vexlo-host: cannot write %s%s%s\n", opt.screenshot.c_str(), why ? ": " : "",
                     why ? std::strerror(why) : "");
        rc = 1;
      }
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
  EditorOptions opt;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--feed" || a == "--screenshot" || a == "--seconds" || a == "--scale") {
      if (i + 1 >= argc) return editorArgumentError(a + " needs a value");
      const std::string v = argv[++i];
      double number = 0.0;
      if (a == "--feed") {
        opt.feed = v;
      } else if (a == "--screenshot") {
        opt.screenshot = v;
      } else if (a == "--seconds") {
        if (!parseReal(v, number) || number <= 0.0)
          return editorArgumentError("--seconds " + v +
                                     ": takes a number of seconds above 0; without --seconds the editor runs until its"
                                     " window is closed");
        opt.seconds = number;
      } else {
        if (!parseReal(v, number) || number < kMinContentScale || number > kMaxContentScale)
          return editorArgumentError("--scale " + v +
                                     ": takes the host's content scale, 1 to 4 (the editor's own scale, 0.5 to 2, is"
                                     " set by resizing the editor and kept in ui.txt)");
        opt.scale = static_cast<float>(number);
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return editorArgumentError("unknown option " + a + " (vexlo-host --help lists the options)");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 1) {
    if (positional.empty()) return editorUsage();
    return editorArgumentError("editor takes BUNDLE and options (vexlo-host --help lists them)");
  }
  opt.bundle = positional[0];
  return runEditor(opt);
}
