// Memory for large write buffers straight from the system, apart from the heap, its pages made
// at once (Linux: mmap with MAP_POPULATE; Windows: VirtualAlloc, committed).
#pragma once

#include <cstddef>

namespace ombrik::platform {

// `bytes` of zeroed memory aligned to a page, or null.
char* AllocatePages(std::size_t bytes);
// Gives back what AllocatePages gave, with the same size.
void FreePages(char* pages, std::size_t bytes);

}  // namespace ombrik::platform
