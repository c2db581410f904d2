/*
 * Walks every loaded image with dl_iterate_phdr and stops at the first one where an executable
 * PT_LOAD segment holds the address. The range starts at that image's lowest loaded segment and
 * ends where the holding segment ends. An image listed without a name takes its path from
 * /proc/self/exe.
 */
#include "ModuleInfo.h"

#include <link.h>
#include <unistd.h>

namespace z27lic {
namespace {

struct Search {
  std::uintptr_t address = 0;
  ModuleRange range;
  bool found = false;
};

int visitImage(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  std::uintptr_t lowest = UINTPTR_MAX;
  std::uintptr_t codeEnd = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t end = begin + segment.p_memsz;
    if (begin < lowest) lowest = begin;
    if ((segment.p_flags & PF_X) != 0 && search->address >= begin && search->address < end) codeEnd = end;
  }
  // A zero codeEnd means no executable segment here holds the address, so returning 0 moves on to
  // the next image; returning 1 below ends the walk.
  if (codeEnd == 0) return 0;
  search->range.start = lowest;
  search->range.end = codeEnd;
  search->range.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  search->found = true;
  return 1;
}

}  // namespace

ModuleRange moduleCodeRange(const void* address) {
  Search search;
  search.address = reinterpret_cast<std::uintptr_t>(address);
  dl_iterate_phdr(visitImage, &search);
  if (!search.found) return {};
  if (search.range.path.empty()) {
    // The main program is listed without a name.
    char path[4096];
    // readlink adds no terminator, so the returned length is used; on failure the path stays
    // empty.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) search.range.path.assign(path, static_cast<std::size_t>(length));
  }
  return search.range;
}

}  // namespace z27lic
