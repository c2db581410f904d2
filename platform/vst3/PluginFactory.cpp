/*
 * Keeps a fixed table of up to kMaxClasses registered classes and answers the IPluginFactory3
 * queries from it. registerClass fills the table in order, and countClasses reports how many
 * entries are filled. Every getClassInfo variant and createInstance reads only entries below that
 * count. createInstance finds an entry by its 16-byte class id, calls the entry's creation
 * function with its context, and returns whatever interface the new object gives through
 * queryInterface.
 */
#include "PluginFactory.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace vst3 {

// Any member with a destructor, such as a std::string field, fails this check when the code is
// compiled.
static_assert(std::is_trivially_destructible_v<PluginFactory>, "kept as a static, it must have nothing to destroy");

bool PluginFactory::registerClass(const PClassInfo2& info, CreateFunction create, void* context) {
  // Once the table is full, each further call returns false and leaves the earlier entries
  // unchanged: with kMaxClasses at 4, the fifth call is refused.
  if (mCount == mClasses.size()) return false;
  mClasses[mCount++] = {info, create, context};
  return true;
}

tresult PluginFactory::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  // All four ids answer with the same pointer, because each factory interface derives from the one
  // before it and so one object serves them all.
  if (FUnknown::iid.matches(iid) || IPluginFactory::iid.matches(iid) || IPluginFactory2::iid.matches(iid) ||
      IPluginFactory3::iid.matches(iid)) {
    addRef();
    *obj = static_cast<IPluginFactory3*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

tresult PluginFactory::getFactoryInfo(PFactoryInfo* info) {
  if (!info) return kInvalidArgument;
  *info = mInfo;
  return kResultOk;
}

tresult PluginFactory::getClassInfo(int32_t index, PClassInfo* info) {
  // Checking against countClasses rejects both a negative index and an index of a slot that was
  // never filled.
  if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
  const PClassInfo2& c = mClasses[static_cast<size_t>(index)].info;
  // The first four fields of PClassInfo2 are the same as PClassInfo's, so the short form is copied
  // field by field from the long one.
  std::memcpy(info->cid, c.cid, sizeof info->cid);
  info->cardinality = c.cardinality;
  std::memcpy(info->category, c.category, sizeof info->category);
  std::memcpy(info->name, c.name, sizeof info->name);
  return kResultOk;
}

tresult PluginFactory::getClassInfo2(int32_t index, PClassInfo2* info) {
  if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
  *info = mClasses[static_cast<size_t>(index)].info;
  return kResultOk;
}

tresult PluginFactory::getClassInfoUnicode(int32_t index, PClassInfoW* info) {
  if (!info || index < 0 || index >= countClasses()) return kInvalidArgument;
  const PClassInfo2& c = mClasses[static_cast<size_t>(index)].info;
  // Zeroing first means no old bytes of the caller's struct remain past the text that copyUtf16
  // writes.
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->cid, c.cid, sizeof info->cid);
  info->cardinality = c.cardinality;
  std::memcpy(info->category, c.category, sizeof info->category);
  // The 64 passed here is the field's length in UTF-16 units, the same as the array size in
  // PClassInfoW.
  copyUtf16(info->name, 64, c.name);
  info->classFlags = c.classFlags;
  std::memcpy(info->subCategories, c.subCategories, sizeof info->subCategories);
  copyUtf16(info->vendor, 64, c.vendor);
  copyUtf16(info->version, 64, c.version);
  copyUtf16(info->sdkVersion, 64, c.sdkVersion);
  return kResultOk;
}

// The host context is not kept, and every call succeeds.
tresult PluginFactory::setHostContext(FUnknown*) { return kResultOk; }

tresult PluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
  if (!obj) return kInvalidArgument;
  *obj = nullptr;
  if (!cid || !iid) return kInvalidArgument;
  for (std::size_t k = 0; k < mCount; ++k) {
    const ClassEntry& c = mClasses[k];
    // memcmp always compares 16 bytes, so cid must point to a full class id.
    if (std::memcmp(c.info.cid, cid, sizeof(TUID)) != 0) continue;
    FUnknown* instance = nullptr;
    // No exception leaves through the host's call: bad_alloc becomes kOutOfMemory and any other
    // exception becomes kInternalError.
    try {
      instance = c.create(c.context);
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    } catch (...) {
      return kInternalError;
    }
    // A creation function that returns null is reported as kOutOfMemory.
    if (!instance) return kOutOfMemory;
    const tresult r = instance->queryInterface(iid, obj);
    instance->release();  // the caller's reference, if any, is the one queryInterface took
    return r;
  }
  // No registered class has this id.
  return kInvalidArgument;
}

}  // namespace vst3
