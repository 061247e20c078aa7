#pragma once

#include <cstddef>

namespace nivo {

// Keeps freed heap memory mapped for reuse.  Every request allocates and
// frees page-sized buffers; giving that memory back to the system each time
// costs page faults and cross-core TLB flushes that halve the throughput.
void keep_freed_memory_for_reuse();

// Hands the freed heap memory kept for reuse back to the system once, for a
// process whose busy start-up is over.
void release_freed_memory();

// Asks for huge pages behind a large buffer that is about to be filled, so
// that filling it takes a few hundred page faults instead of one per 4 KiB.
// Best effort: nothing changes where the system does not offer them.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace nivo
