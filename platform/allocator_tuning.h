#pragma once

namespace nivo {

// Keeps freed heap memory mapped for reuse.  Every request allocates and
// frees page-sized buffers; giving that memory back to the system each time
// costs page faults and cross-core TLB flushes that halve the throughput.
void keep_freed_memory_for_reuse();

// Hands the freed heap memory kept for reuse back to the system once, for a
// process whose busy start-up is over.
void release_freed_memory();

}  // namespace nivo
