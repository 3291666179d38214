#include "platform/pages.h"

#include <sys/mman.h>

namespace ombrik::platform {

char* AllocatePages(std::size_t bytes) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;  // one call instead of a fault for each page
#endif
  void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
  return pages == MAP_FAILED ? nullptr : static_cast<char*>(pages);
}

void FreePages(char* pages, std::size_t bytes) {
  if (pages) ::munmap(pages, bytes);
}

}  // namespace ombrik::platform
