#include "platform/page_memory.h"

#include <mutex>
#include <sys/mman.h>
#include <unordered_map>

namespace platform {

namespace {

// munmap needs the length; the callers' size argument is only a count for the
// statistics, so the real length of every block is kept here.
struct Blocks {
    std::mutex lock;
    std::unordered_map<void*, std::size_t> sizes;
};

Blocks& blocks() {
    // Never destroyed: blocks may be freed while static objects are torn down.
    static Blocks* instance = new Blocks;
    return *instance;
}

} // namespace

void* pages_alloc(std::size_t size) {
    if (size == 0) return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    std::lock_guard guard(blocks().lock);
    blocks().sizes[p] = size;
    return p;
}

bool pages_free(void* address) {
    std::size_t size;
    {
        std::lock_guard guard(blocks().lock);
        auto it = blocks().sizes.find(address);
        if (it == blocks().sizes.end()) return false;
        size = it->second;
        blocks().sizes.erase(it);
    }
    return ::munmap(address, size) == 0;
}

} // namespace platform
