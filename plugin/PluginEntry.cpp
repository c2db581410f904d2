/*
 * The VST3 entry point. On its first call, GetPluginFactory builds a static factory that describes
 * one effect class and registers createInstance for it. createInstance builds a VXLEQ under a
 * process-wide lock and returns it as its audio-processor interface. createGraphics builds the
 * editor's drawing context, filling in the bundle identifiers and resource path and passing links
 * and file paths to the desktop opener.
 */
#include "PluginEntry.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "BuildSettings.h"
#include "DesktopOpen.h"
#include "IGraphics.h"
#include "IPlugPaths.h"
#include "PluginFactory.h"
#include "VXLEQ.h"

namespace {

// A function-local static, so the lock exists before its first use, whatever the order of static
// initialisation.
std::mutex& creationLock() {
  static std::mutex lock;
  return lock;
}

// Maker code then plug-in code, each four characters, after two fixed words.
constexpr vst3::Uid kClassId{0xF2AEE70D, 0x00DE4F4E, iplug::fourCC("ZMBK"), iplug::fourCC("VxlE")};

// Every text field has a fixed size and is filled by copyAscii; the vendor is left empty here and
// named in factoryDescription.
vst3::PClassInfo2 classDescription() {
  vst3::PClassInfo2 c{};
  std::memcpy(c.cid, kClassId.bytes, sizeof c.cid);
  c.cardinality = vst3::PClassInfo::kManyInstances;
  vst3::copyAscii(c.category, sizeof c.category, "Audio Module Class");
  vst3::copyAscii(c.name, sizeof c.name, "VEXLO-EQ");
  c.classFlags = 2;  // simple mode supported
  vst3::copyAscii(c.subCategories, sizeof c.subCategories, "Fx|EQ");
  vst3::copyAscii(c.vendor, sizeof c.vendor, "");
  vst3::copyAscii(c.version, sizeof c.version, "1.1.8");
  vst3::copyAscii(c.sdkVersion, sizeof c.sdkVersion, "VST 3.8.1");
  return c;
}

vst3::PFactoryInfo factoryDescription() {
  vst3::PFactoryInfo f{};
  vst3::copyAscii(f.vendor, sizeof f.vendor, "ZEMBRAKT");
  vst3::copyAscii(f.url, sizeof f.url, VEXLO_MAKER_URL);
  vst3::copyAscii(f.email, sizeof f.email, VEXLO_MAKER_EMAIL);
  f.flags = vst3::PFactoryInfo::kUnicode;
  return f;
}

}  // namespace

VXLEQ* newPluginInstance() {
  std::lock_guard<std::mutex> lock(creationLock());
  return new VXLEQ(iplug::InstanceInfo{});
}

vst3::FUnknown* createInstance(void*) {
  // The cast picks the IAudioProcessor base, so the pointer handed back is that interface.
  return static_cast<vst3::IAudioProcessor*>(newPluginInstance());
}

iplug::igraphics::IGraphics* createGraphics(iplug::IEditorDelegate& delegate, int width, int height, int fps,
                                            float scale) {
  auto* graphics = new iplug::igraphics::IGraphics(delegate, width, height, fps, scale);
  graphics->SetBundleID(VEXLO_BUNDLE_ID);
  graphics->SetAppGroupID(VEXLO_APP_GROUP_ID);
  graphics->SetSharedResourcesSubPath("VEXLOEQ");
  graphics->SetResourcePath(iplug::BundleResourcePath());
  // Both handlers go to the same desktop opener; the file handler ignores its flag.
  graphics->SetPlatformHandlers([](const std::string& url) { return os::openWithDesktop(url); },
                                [](const std::string& path, bool) { return os::openWithDesktop(path); });
  return graphics;
}

extern "C" VST3_EXPORT vst3::IPluginFactory* GetPluginFactory() {
  // A static rather than a heap object: it goes with the module when a host
  // that only scanned the bundle unloads it.
  static vst3::PluginFactory& factory = []() -> vst3::PluginFactory& {
    // Statics inside a lambda that runs only once, so the class is registered once even when
    // several threads call in together.
    static const vst3::PClassInfo2 info = classDescription();
    static vst3::PluginFactory f(factoryDescription());
    f.registerClass(info, &createInstance, nullptr);
    return f;
  }();
  // Each later call adds a reference, so every caller holds one of its own to release.
  static std::atomic<bool> handedOut{false};
  // The first caller gets the reference the factory was made with.
  if (handedOut.exchange(true)) factory.addRef();
  return &factory;
}
