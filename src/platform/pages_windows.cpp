/*
 * Page memory on Windows from VirtualAlloc, reserved and committed at once; the allocator knobs do
 * nothing here.
 */
#include "platform/pages.h"

#include <windows.h>

namespace ombrik::platform {

char* AllocatePages(std::size_t bytes) {
  return static_cast<char*>(::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void FreePages(char* pages, std::size_t) {
  if (pages) ::VirtualFree(pages, 0, MEM_RELEASE);
}

void KeepFreedMemory(std::size_t, std::size_t) {}

}  // namespace ombrik::platform
