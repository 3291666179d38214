// Memory for large write buffers straight from the system, apart from the heap, its pages made
// at once (Linux: mmap with MAP_POPULATE; Windows: VirtualAlloc, committed).
#pragma once

#include <cstddef>

namespace ombrik::platform {

// `bytes` of zeroed memory aligned to a page, or null.
char* AllocatePages(std::size_t bytes);
// Gives back what AllocatePages gave, with the same size.
void FreePages(char* pages, std::size_t bytes);

// Asks the C library's allocator to take blocks of up to `mapAbove` bytes from the heap (not
// mapped apart) and to keep up to `keepFree` bytes free before it shrinks the heap, so that
// buffers freed and allocated again reuse their pages. Only where the allocator has such knobs
// (glibc); elsewhere nothing.
void KeepFreedMemory(std::size_t mapAbove, std::size_t keepFree);

}  // namespace ombrik::platform
