/*
 * Page memory on POSIX from an anonymous private mmap, zeroed by the kernel, and glibc's malloc
 * thresholds set through mallopt.
 */
#include "platform/pages.h"

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ombrik::platform {

char* AllocatePages(std::size_t bytes) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;  // one call instead of a fault for each page
#endif
  void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
  // mmap signals failure with MAP_FAILED, not null, so it is turned into null here.
  return pages == MAP_FAILED ? nullptr : static_cast<char*>(pages);
}

void FreePages(char* pages, std::size_t bytes) {
  if (pages) ::munmap(pages, bytes);
}

void KeepFreedMemory(std::size_t mapAbove, std::size_t keepFree) {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapAbove));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(keepFree));
#else
  (void)mapAbove;
  (void)keepFree;
#endif
}

}  // namespace ombrik::platform
