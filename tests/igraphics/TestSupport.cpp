/*
 * Test helpers for the graphics layer. FakeDelegate stands in for the editor's host side: it holds
 * four parameters and logs each host-facing call as a string the tests compare. Other helpers read
 * pixels in editor coordinates and make fresh temporary folders. They also write PNG strips with
 * cairo, including a variant whose image data is halved and whose checksum is recomputed with
 * zlib. Memory use is read from /proc/self/status, and the peak counter is reset through
 * /proc/self/clear_refs before work runs.
 */
#include "TestSupport.h"

#include <cairo.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace gtest_support {

// The four parameters are an int, an enum with three choices, a bool and a double. Their indexes 0
// to 3 match NParams and the bounds GetParam checks.
FakeDelegate::FakeDelegate() {
  params[0].InitInt("Gain", 0, -10, 10);
  params[1].InitEnum("Freq", 0, {"OUT", "35", "50"});
  params[2].InitBool("In", true);
  params[3].InitDouble("Level", 0.5, 0.0, 1.0, 0.01);
}

void FakeDelegate::SendParameterValueFromUI(int idx, double v) {
  // An index outside 0 to 3 is dropped with no log entry. Otherwise the value is applied as
  // normalized and logged with %g, so index 1 with value 0.5 gives "send 1 0.5".
  if (idx < 0 || idx >= 4) return;
  params[idx].SetNormalized(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "send %d %g", idx, v);
  log.push_back(buf);
}

// With no constrain function set, every size is accepted unchanged. Otherwise the function may
// rewrite w and h, and its result is returned.
bool FakeDelegate::ConstrainEditorResize(int& w, int& h) const { return constrain ? constrain(w, h) : true; }

std::string ProbeControl::fmt(const char* what, float x, float y) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %g,%g", what, x, y);
  return buf;
}

uint32_t pixelAt(IGraphics& g, float x, float y) {
  float s = g.GetTotalScale();
  // Editor coordinates are scaled and then truncated. For example, (10.7, 5) at total scale 2
  // reads pixel (21, 10).
  return g.GetPixel(static_cast<int>(x * s), static_cast<int>(y * s));
}

// Shift 24 selects alpha, 16 red, 8 green and 0 blue in an 0xAARRGGBB value.
int channel(uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

std::string fontDir() { return VEXLO_TEST_FONT_DIR; }

std::string tempFolder(const std::string& name) {
  // An unset or empty TMPDIR falls back to /tmp. The process id keeps parallel test programs
  // apart, and any existing folder of that name is removed first so the result is empty.
  const char* base = std::getenv("TMPDIR");
  auto dir = std::filesystem::path(base && *base ? base : "/tmp") /
             ("vexlo-test-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

void writeStripPNG(const std::string& path, int w, int h, const std::vector<uint32_t>& colours) {
  // The surface is h times the number of frames tall, and frame i fills rows i*h up to (i+1)*h.
  // With w 4, h 3 and three colours the image is 4 by 9. An empty list gives height zero.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h * static_cast<int>(colours.size()));
  cairo_t* cr = cairo_create(s);
  for (size_t i = 0; i < colours.size(); ++i) {
    uint32_t c = colours[i];
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          ((c >> 24) & 0xFF) / 255.0);
    cairo_rectangle(cr, 0, static_cast<double>(i) * h, w, h);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

void writeDamagedStripPNG(const std::string& path, int w, int h, const std::vector<uint32_t>& frameColours) {
  writeStripPNG(path, w, h, frameColours);
  std::ifstream in(path, std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  // Reads a big-endian 32-bit value, which is how PNG stores chunk lengths.
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(file[at + i]);
    return v;
  };
  // The output starts with the 8-byte signature.
  std::string data, out = file.substr(0, 8), tail;
  // Each chunk is a 4-byte length, a 4-byte type, its body and a 4-byte CRC, hence 12 + len.
  // Chunks before the first IDAT go to out, IDAT bodies are joined, and later chunks go to tail.
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t len = be32(at);
    const std::string type = file.substr(at + 4, 4), body = file.substr(at + 8, len);
    if (type == "IDAT") data += body;
    else if (data.empty()) out += file.substr(at, 12 + len);
    else tail += file.substr(at, 12 + len);  // the end chunk
    at += 12 + len;
  }
  // Keeps the first half of the compressed stream. Integer division is used, so 1001 bytes becomes
  // 500.
  data.resize(data.size() / 2);
  const std::string chunk = "IDAT" + data;
  // The CRC covers the type and data but not the length, so the single rebuilt chunk still passes
  // checksum checks.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const unsigned char*>(chunk.data()),
                                                   static_cast<uInt>(chunk.size())));
  auto put32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s);
  };
  put32(static_cast<uint32_t>(data.size()));
  out += chunk;
  put32(crc);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << out << tail;
}

namespace {

// A "VmRSS"-style line of /proc/self/status, in bytes; -1 when not there.
long long statusBytes(const std::string& field) {
  // Lines read like "VmRSS:   1234 kB", and the number after the colon is multiplied by 1024, so
  // 1234 gives 1263616.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) {
      long long kb = -1;
      std::istringstream(line.substr(field.size() + 1)) >> kb;
      // If no number parses, kb stays -1 and -1 is returned.
      return kb < 0 ? -1 : kb * 1024;
    }
  return -1;
}

}  // namespace

long long residentBytes() { return statusBytes("VmRSS"); }

long long peakResidentGrowth(const std::function<void()>& work) {
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // the high-water mark back to what is resident now
    reset.flush();
    // If clear_refs cannot be opened or written, -1 is returned and work never runs.
    if (!reset) return -1;
  }
  const long long before = residentBytes();
  work();
  const long long peak = statusBytes("VmHWM");
  // Either reading failing gives -1. Otherwise growth below zero is clamped to 0.
  return before < 0 || peak < 0 ? -1 : std::max(0LL, peak - before);
}

}  // namespace gtest_support
