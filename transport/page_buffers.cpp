/*
 * Hands out page blocks and keeps running totals in relaxed atomics; PageBuffer builds on this to
 * own one block at a time.
 */
#include "transport/page_buffers.h"

#include "platform/page_memory.h"

#include <atomic>

namespace transport {

namespace {
std::atomic<std::uint32_t> g_failed{0};
std::atomic<std::uint32_t> g_live{0};
std::atomic<std::uint32_t> g_bytes{0};
constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

void* alloc_pages(std::uint32_t size) {
    g_live.fetch_add(1, relaxed);
    g_bytes.fetch_add(size, relaxed);
    void* p = platform::pages_alloc(size);
    if (!p) g_failed.fetch_add(1, relaxed);
    return p;
}

bool free_pages(void* address, std::uint32_t size) {
    if (!address || !platform::pages_free(address)) return false;
    // Counted down only after the pages were really freed; size must be the one allocated, or the
    // byte total drifts.
    g_live.fetch_sub(1, relaxed);
    g_bytes.fetch_sub(size, relaxed);
    return true;
}

AllocationCounters allocation_counters() {
    return {g_failed.load(relaxed), g_live.load(relaxed), g_bytes.load(relaxed)};
}

bool PageBuffer::allocate(std::uint32_t size) {
    // The old block goes first, so a failed allocation leaves the buffer empty, not with its
    // former contents.
    release();
    m_data = static_cast<std::uint8_t*>(alloc_pages(size));
    m_size = m_data ? size : 0;
    return m_data != nullptr;
}

void PageBuffer::release() {
    if (m_data) free_pages(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

} // namespace transport
