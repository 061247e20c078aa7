/*
 * Adjusts the C library's heap settings, with 64 << 20 meaning 64 MiB, and trims on request.
 */
#include "platform/allocator_tuning.h"

#include <malloc.h>

namespace nivo {

void keep_freed_memory_for_reuse() {
  constexpr int kThreshold = 64 << 20;
  mallopt(M_TRIM_THRESHOLD, kThreshold);
  mallopt(M_MMAP_THRESHOLD, kThreshold);
}

void release_freed_memory() {
  malloc_trim(0);
}

}  // namespace nivo
