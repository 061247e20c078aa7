#include "platform/allocator_tuning.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace nivo {

void keep_freed_memory_for_reuse() {
  constexpr int kThreshold = 64 << 20;
  mallopt(M_TRIM_THRESHOLD, kThreshold);
  mallopt(M_MMAP_THRESHOLD, kThreshold);
}

void release_freed_memory() {
  malloc_trim(0);
}

void prefer_huge_pages(void* data, std::size_t size) {
  auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  auto first = (begin + page - 1) / page * page;
  auto last = (begin + size) / page * page;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace nivo
