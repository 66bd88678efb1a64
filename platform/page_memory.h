// Zero-filled read-write memory straight from the page allocator.
#pragma once

#include <cstddef>

namespace platform {

// nullptr when the system refuses.
void* pages_alloc(std::size_t size);
// False when the block was not one of ours.
bool pages_free(void* address);

} // namespace platform
