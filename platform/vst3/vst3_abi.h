/*
 * Declares the VST3 types that this module exchanges with a host. These are result codes, 16-byte
 * ids built from four words, the reference-counted interfaces (factory, component, processor,
 * controller, view, context menu and Linux run loop) and the plain structs they pass. Each
 * interface derives from FUnknown or from a wider interface. Its own methods therefore follow its
 * base's methods in the vtable, so the order of declarations fixes the slot a host calls. The
 * static_asserts tie each struct's size to its expected layout, so a field change that moves an
 * offset fails to compile. The helpers declared at the end convert between fixed UTF-16 fields and
 * 8-bit strings.
 */
#pragma once
// Our declarations of the VST3 binary interface on Linux x86-64: interface
// ids, virtual-method order, struct layouts and result codes. Interfaces are
// abstract classes without a virtual destructor, so that the vtable slots are
// exactly the interface's methods in order.
#include <cstdint>
#include <cstring>
#include <string>

namespace vst3 {

using tresult = int32_t;
using TBool = uint8_t;
using char16 = char16_t;
using String128 = char16[128];
using FIDString = const char*;
using ParamID = uint32_t;
using ParamValue = double;
using SpeakerArrangement = uint64_t;
using MediaType = int32_t;
using BusDirection = int32_t;
using BusType = int32_t;
using IoMode = int32_t;
using UnitID = int32_t;
using TUID = char[16];

// kResultTrue and kResultOk are both 0, and kResultFalse is 1. A yes/no answer must therefore be
// compared with kResultTrue and not used as a C++ bool, where 0 reads as false.
enum : tresult {
  // The only negative code; queryInterface returns it for an id it does not offer.
  kNoInterface = -1,
  kResultOk = 0,
  kResultTrue = 0,
  kResultFalse = 1,
  kInvalidArgument = 2,
  kNotImplemented = 3,
  kInternalError = 4,
  kNotInitialized = 5,
  kOutOfMemory = 6,
};

// Four 32-bit words, each most significant byte first.
struct Uid {
  unsigned char bytes[16];
  // The order is fixed by shifts, not by memory layout, so it does not depend on the machine's
  // byte order: Uid(0x11223344, …) begins with the bytes 0x11, 0x22, 0x33, 0x44. The constructor
  // is constexpr, so each iid is made when the code is compiled.
  constexpr Uid(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4)
      : bytes{static_cast<unsigned char>(w1 >> 24), static_cast<unsigned char>(w1 >> 16),
              static_cast<unsigned char>(w1 >> 8),  static_cast<unsigned char>(w1),
              static_cast<unsigned char>(w2 >> 24), static_cast<unsigned char>(w2 >> 16),
              static_cast<unsigned char>(w2 >> 8),  static_cast<unsigned char>(w2),
              static_cast<unsigned char>(w3 >> 24), static_cast<unsigned char>(w3 >> 16),
              static_cast<unsigned char>(w3 >> 8),  static_cast<unsigned char>(w3),
              static_cast<unsigned char>(w4 >> 24), static_cast<unsigned char>(w4 >> 16),
              static_cast<unsigned char>(w4 >> 8),  static_cast<unsigned char>(w4)} {}
  // A null pointer gives false instead of reaching memcmp. Any other pointer must have 16 readable
  // bytes.
  bool matches(const void* other) const { return other && std::memcmp(bytes, other, 16) == 0; }
  // Gives the bytes in the char form that queryInterface's TUID parameter takes, as
  // PlugView::setFrame passes IRunLoop::iid.data().
  const char* data() const { return reinterpret_cast<const char*>(bytes); }
};

class FUnknown {
 public:
  // On success obj receives the requested interface, and the callee has added one reference to it.
  virtual tresult queryInterface(const TUID iid, void** obj) = 0;
  virtual uint32_t addRef() = 0;
  virtual uint32_t release() = 0;
  static constexpr Uid iid{0x00000000, 0x00000000, 0xC0000000, 0x00000046};
};

class IBStream : public FUnknown {
 public:
  // Seek origins: the start of the stream, the current position and the end.
  enum { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
  // A short read is reported through numBytesRead, which may be less than numBytes.
  virtual tresult read(void* buffer, int32_t numBytes, int32_t* numBytesRead) = 0;
  virtual tresult write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) = 0;
  virtual tresult seek(int64_t pos, int32_t mode, int64_t* result) = 0;
  virtual tresult tell(int64_t* pos) = 0;
  static constexpr Uid iid{0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B};
};

class IPluginBase : public FUnknown {
 public:
  virtual tresult initialize(FUnknown* context) = 0;
  virtual tresult terminate() = 0;
  static constexpr Uid iid{0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625};
};

// The flag values are bits that a host reads from flags and that may be combined.
struct PFactoryInfo {
  enum { kNoFlags = 0, kClassesDiscardable = 1, kComponentNonDiscardable = 8, kUnicode = 16 };
  char vendor[64];
  char url[256];
  char email[128];
  int32_t flags;
};
// 64 + 256 + 128 character bytes put flags at offset 448, which is already 4-aligned: 448 + 4 =
// 452.
static_assert(sizeof(PFactoryInfo) == 452);

struct PClassInfo {
  enum { kManyInstances = 0x7FFFFFFF };
  TUID cid;
  int32_t cardinality;
  char category[32];
  char name[64];
};
// 16 + 4 + 32 + 64 = 116, with no padding.
static_assert(sizeof(PClassInfo) == 116);

// Starts with the same four fields as PClassInfo, which PluginFactory::getClassInfo relies on when
// it copies field by field.
struct PClassInfo2 {
  TUID cid;
  int32_t cardinality;
  char category[32];
  char name[64];
  uint32_t classFlags;
  char subCategories[128];
  char vendor[64];
  char version[64];
  char sdkVersion[64];
};
// 116 + 4 + 128 + 3 × 64 = 440; classFlags lands at offset 116, which is 4-aligned.
static_assert(sizeof(PClassInfo2) == 440);

// The same fields as PClassInfo2, except that name, vendor, version and sdkVersion are UTF-16.
// category and subCategories stay 8-bit.
struct PClassInfoW {
  TUID cid;
  int32_t cardinality;
  char category[32];
  char16 name[64];
  uint32_t classFlags;
  char subCategories[128];
  char16 vendor[64];
  char16 version[64];
  char16 sdkVersion[64];
};
// 16 + 4 + 32 + 128 + 4 + 128 + 128 + 128 + 128 = 696, with each char16 array 2-aligned.
static_assert(sizeof(PClassInfoW) == 696);

class IPluginFactory : public FUnknown {
 public:
  virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
  virtual int32_t countClasses() = 0;
  virtual tresult getClassInfo(int32_t index, PClassInfo* info) = 0;
  // Despite the FIDString type, cid and iid are 16-byte ids, not terminated strings.
  virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
  static constexpr Uid iid{0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F};
};

// Each factory version adds methods after its base's, and a host reaches a newer one through
// queryInterface.
class IPluginFactory2 : public IPluginFactory {
 public:
  virtual tresult getClassInfo2(int32_t index, PClassInfo2* info) = 0;
  static constexpr Uid iid{0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB};
};

class IPluginFactory3 : public IPluginFactory2 {
 public:
  virtual tresult getClassInfoUnicode(int32_t index, PClassInfoW* info) = 0;
  virtual tresult setHostContext(FUnknown* context) = 0;
  static constexpr Uid iid{0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931};
};

enum MediaTypes { kAudio = 0, kEvent = 1 };
enum BusDirections { kInput = 0, kOutput = 1 };
enum BusTypes { kMain = 0, kAux = 1 };
enum SymbolicSampleSizes { kSample32 = 0, kSample64 = 1 };
enum ProcessModes { kRealtime = 0, kPrefetch = 1, kOffline = 2 };

namespace SpeakerArr {
constexpr SpeakerArrangement kEmpty = 0;
// An arrangement is a bit mask with one bit per speaker, so kMono has a single bit set and kStereo
// has two.
constexpr SpeakerArrangement kMono = 1ull << 19;
constexpr SpeakerArrangement kStereo = 0x3;
}  // namespace SpeakerArr

struct BusInfo {
  enum BusFlags { kDefaultActive = 1, kIsControlVoltage = 2 };
  MediaType mediaType;
  BusDirection direction;
  int32_t channelCount;
  String128 name;
  BusType busType;
  uint32_t flags;
};
// 3 × 4 + 256 + 4 + 4 = 276. The String128 begins at offset 12 and needs only 2-byte alignment.
static_assert(sizeof(BusInfo) == 276);

struct RoutingInfo {
  MediaType mediaType;
  int32_t busIndex;
  int32_t channel;
};

class IComponent : public IPluginBase {
 public:
  // Writes the controller's class id into the caller's 16 bytes.
  virtual tresult getControllerClassId(TUID classId) = 0;
  virtual tresult setIoMode(IoMode mode) = 0;
  virtual int32_t getBusCount(MediaType type, BusDirection dir) = 0;
  virtual tresult getBusInfo(MediaType type, BusDirection dir, int32_t index, BusInfo* bus) = 0;
  virtual tresult getRoutingInfo(RoutingInfo* inInfo, RoutingInfo* outInfo) = 0;
  virtual tresult activateBus(MediaType type, BusDirection dir, int32_t index, TBool state) = 0;
  virtual tresult setActive(TBool state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  static constexpr Uid iid{0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802};
};

struct ProcessSetup {
  int32_t processMode;
  int32_t symbolicSampleSize;
  int32_t maxSamplesPerBlock;
  double sampleRate;
};
// The three int32 fields take 12 bytes and are padded to 16 so that the double is 8-aligned: 16 +
// 8 = 24.
static_assert(sizeof(ProcessSetup) == 24);

struct AudioBusBuffers {
  int32_t numChannels;
  // Bit n set marks channel n as silent.
  uint64_t silenceFlags;
  // Which pointer is valid follows the processing's symbolicSampleSize: kSample32 uses
  // channelBuffers32 and kSample64 uses channelBuffers64.
  union {
    float** channelBuffers32;
    double** channelBuffers64;
  };
};
// numChannels at 0, 4 bytes of padding, silenceFlags at 8 and the pointer at 16 make 24.
static_assert(sizeof(AudioBusBuffers) == 24);

class IParamValueQueue : public FUnknown {
 public:
  virtual ParamID getParameterId() = 0;
  virtual int32_t getPointCount() = 0;
  // sampleOffset places the point within the current block.
  virtual tresult getPoint(int32_t index, int32_t* sampleOffset, ParamValue* value) = 0;
  virtual tresult addPoint(int32_t sampleOffset, ParamValue value, int32_t* index) = 0;
  static constexpr Uid iid{0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA};
};

class IParameterChanges : public FUnknown {
 public:
  virtual int32_t getParameterCount() = 0;
  virtual IParamValueQueue* getParameterData(int32_t index) = 0;
  virtual IParamValueQueue* addParameterData(const ParamID* id, int32_t* index) = 0;
  static constexpr Uid iid{0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D};
};

class IEventList;
struct ProcessContext;

struct ProcessData {
  int32_t processMode;
  int32_t symbolicSampleSize;
  int32_t numSamples;
  int32_t numInputs;
  int32_t numOutputs;
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};
// Five int32 fields fill 20 bytes, padded to 24, and then seven 8-byte pointers add 56: 80.
static_assert(sizeof(ProcessData) == 80);

class IAudioProcessor : public FUnknown {
 public:
  virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32_t numIns, SpeakerArrangement* outputs, int32_t numOuts) = 0;
  virtual tresult getBusArrangement(BusDirection dir, int32_t index, SpeakerArrangement* arr) = 0;
  virtual tresult canProcessSampleSize(int32_t symbolicSampleSize) = 0;
  virtual uint32_t getLatencySamples() = 0;
  virtual tresult setupProcessing(ProcessSetup* setup) = 0;
  virtual tresult setProcessing(TBool state) = 0;
  virtual tresult process(ProcessData* data) = 0;
  virtual uint32_t getTailSamples() = 0;
  static constexpr Uid iid{0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D};
};

class IProcessContextRequirements : public FUnknown {
 public:
  virtual uint32_t getProcessContextRequirements() = 0;
  static constexpr Uid iid{0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0};
};

struct ParameterInfo {
  // The flags are bits combined in flags.
  enum ParameterFlags {
    kNoFlags = 0, kCanAutomate = 1, kIsReadOnly = 2, kIsWrapAround = 4, kIsList = 8,
    kIsHidden = 16, kIsProgramChange = 0x8000, kIsBypass = 0x10000,
  };
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  int32_t stepCount;
  ParamValue defaultNormalizedValue;
  UnitID unitId;
  int32_t flags;
};
// id (4) and three 256-byte strings reach 772, stepCount ends at 776, the double fits there
// 8-aligned to 784, and unitId and flags end at 792.
static_assert(sizeof(ParameterInfo) == 792);

class IPlugView;

class IComponentHandler : public FUnknown {
 public:
  virtual tresult beginEdit(ParamID id) = 0;
  virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult endEdit(ParamID id) = 0;
  virtual tresult restartComponent(int32_t flags) = 0;
  static constexpr Uid iid{0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6};
};

// These are bits that a plug-in ORs together into one restartComponent call.
enum RestartFlags {
  kReloadComponent = 1 << 0, kIoChanged = 1 << 1, kParamValuesChanged = 1 << 2, kLatencyChanged = 1 << 3,
  kParamTitlesChanged = 1 << 4,
};

class IEditController : public IPluginBase {
 public:
  virtual tresult setComponentState(IBStream* state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  virtual int32_t getParameterCount() = 0;
  virtual tresult getParameterInfo(int32_t paramIndex, ParameterInfo* info) = 0;
  virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, char16* string) = 0;
  virtual tresult getParamValueByString(ParamID id, char16* string, ParamValue* valueNormalized) = 0;
  virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
  virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
  virtual ParamValue getParamNormalized(ParamID id) = 0;
  virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
  // Returns a view holding one reference for the caller, or null when there is no view of that
  // name.
  virtual IPlugView* createView(FIDString name) = 0;
  static constexpr Uid iid{0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E};
};

class IAttributeList : public FUnknown {
 public:
  virtual tresult setInt(FIDString id, int64_t value) = 0;
  virtual tresult getInt(FIDString id, int64_t* value) = 0;
  virtual tresult setFloat(FIDString id, double value) = 0;
  virtual tresult getFloat(FIDString id, double* value) = 0;
  virtual tresult setString(FIDString id, const char16* string) = 0;
  // The size is in bytes, not in UTF-16 units.
  virtual tresult getString(FIDString id, char16* string, uint32_t sizeInBytes) = 0;
  virtual tresult setBinary(FIDString id, const void* data, uint32_t sizeInBytes) = 0;
  virtual tresult getBinary(FIDString id, const void** data, uint32_t* sizeInBytes) = 0;
  static constexpr Uid iid{0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4};
};

class IMessage : public FUnknown {
 public:
  virtual FIDString getMessageID() = 0;
  virtual void setMessageID(FIDString id) = 0;
  virtual IAttributeList* getAttributes() = 0;
  static constexpr Uid iid{0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613};
};

class IConnectionPoint : public FUnknown {
 public:
  virtual tresult connect(IConnectionPoint* other) = 0;
  virtual tresult disconnect(IConnectionPoint* other) = 0;
  virtual tresult notify(IMessage* message) = 0;
  static constexpr Uid iid{0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1};
};

class IHostApplication : public FUnknown {
 public:
  virtual tresult getName(char16* name) = 0;
  virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
  static constexpr Uid iid{0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5};
};

// Edges, not sizes: width is right − left. PlugView computes it in 64 bits because the difference
// of two int32 edges can overflow.
struct ViewRect {
  int32_t left, top, right, bottom;
};

class IPlugFrame;

class IPlugView : public FUnknown {
 public:
  virtual tresult isPlatformTypeSupported(FIDString type) = 0;
  virtual tresult attached(void* parent, FIDString type) = 0;
  virtual tresult removed() = 0;
  virtual tresult onWheel(float distance) = 0;
  virtual tresult onKeyDown(char16 key, int16_t keyCode, int16_t modifiers) = 0;
  virtual tresult onKeyUp(char16 key, int16_t keyCode, int16_t modifiers) = 0;
  virtual tresult getSize(ViewRect* size) = 0;
  virtual tresult onSize(ViewRect* newSize) = 0;
  virtual tresult onFocus(TBool state) = 0;
  virtual tresult setFrame(IPlugFrame* frame) = 0;
  virtual tresult canResize() = 0;
  virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
  static constexpr Uid iid{0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29};
};

// Offered by a view whose host tells it the screen's scale (pixels per point).
class IPlugViewContentScaleSupport : public FUnknown {
 public:
  virtual tresult setContentScaleFactor(float factor) = 0;
  static constexpr Uid iid{0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F};
};

class IPlugFrame : public FUnknown {
 public:
  // A host may call onSize on the view before this returns, which PlugView tells apart by the size
  // it is asking for.
  virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
  static constexpr Uid iid{0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3};
};

// The host's context menu. A host that has one answers IComponentHandler3 on
// its component handler; the menu comes pre-filled with the host's rows for a
// parameter (automation, MIDI learn and the like).
struct ContextMenuItem {
  // kIsGroupStart and kIsGroupEnd include other flags' bits (8|2 contains kIsDisabled's, and 16|1
  // contains kIsSeparator's). A test for kIsDisabled or kIsSeparator alone therefore also matches
  // group markers.
  enum Flags { kIsSeparator = 1, kIsDisabled = 2, kIsChecked = 4, kIsGroupStart = 8 | 2, kIsGroupEnd = 16 | 1 };
  String128 name;
  int32_t tag;
  int32_t flags;
};
// 256 + 4 + 4 = 264. The int32 fields set alignment 4, while the char16 name needs only 2.
static_assert(sizeof(ContextMenuItem) == 264 && alignof(ContextMenuItem) == 4);

class IContextMenuTarget : public FUnknown {
 public:
  virtual tresult executeMenuItem(int32_t tag) = 0;
  static constexpr Uid iid{0x3CDF2E75, 0x85D34144, 0xBF86D36B, 0xD7C4894D};
};

class IContextMenu : public FUnknown {
 public:
  virtual int32_t getItemCount() = 0;
  virtual tresult getItem(int32_t index, ContextMenuItem* item, IContextMenuTarget** target) = 0;
  virtual tresult addItem(const ContextMenuItem* item, IContextMenuTarget* target) = 0;
  virtual tresult removeItem(const ContextMenuItem* item, IContextMenuTarget* target) = 0;
  // At (x, y) in the view's pixels, from its top-left; may return only once the menu is closed.
  virtual tresult popup(int32_t x, int32_t y) = 0;
  static constexpr Uid iid{0x2E93C863, 0x0C9C4588, 0x97DBECF5, 0xAD17817D};
};

class IComponentHandler3 : public FUnknown {
 public:
  // paramID null asks for a menu of no particular parameter. The menu carries a reference for the caller.
  virtual IContextMenu* createContextMenu(IPlugView* plugView, const ParamID* paramID) = 0;
  static constexpr Uid iid{0x69F11617, 0xD26B400D, 0xA4B6B964, 0x7B6EBBAB};
};

// Linux run loop offered by a host: timers and file-descriptor events on its UI thread.
class ITimerHandler : public FUnknown {
 public:
  virtual void onTimer() = 0;
  static constexpr Uid iid{0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9};
};

class IEventHandler : public FUnknown {
 public:
  virtual void onFDIsSet(int32_t fd) = 0;
  static constexpr Uid iid{0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983};
};

class IRunLoop : public FUnknown {
 public:
  // The handler's onFDIsSet runs on the host's UI thread while fd is ready. It stays registered
  // until unregisterEventHandler is called with the same handler.
  virtual tresult registerEventHandler(IEventHandler* handler, int32_t fd) = 0;
  virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
  // The interval is in milliseconds: PlugView registers its frame timer at 1000 / fps, so 60
  // frames a second gives 16 ms.
  virtual tresult registerTimer(ITimerHandler* handler, uint64_t milliseconds) = 0;
  virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
  static constexpr Uid iid{0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389};
};

// Fills a fixed UTF-16 field from UTF-8 (ASCII in practice), always terminated.
void copyUtf16(char16* dest, int capacity, const char* src);
// Fills a fixed 8-bit field, truncated and terminated.
void copyAscii(char* dest, int capacity, const char* src);
// UTF-16 (terminated) to UTF-8.
std::string toUtf8(const char16* src, int capacity);
// Appends one code point as UTF-8.
void appendUtf8(std::string& out, uint32_t codePoint);

}  // namespace vst3
