// The counted allocator for the large buffers that components take when they
// start and give back when they end. The counters are display only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace transport {

struct AllocationCounters {
    std::uint32_t failed = 0;
    std::uint32_t live = 0;
    std::uint32_t bytes = 0;
};

// Zero-filled pages; nullptr when refused. The live counts grow before the
// request, and are not taken back when it fails.
void* alloc_pages(std::uint32_t size);
// false for nullptr or a block that is not ours.
bool free_pages(void* address, std::uint32_t size);
AllocationCounters allocation_counters();

// A block owned by one component: taken at start, released at end.
class PageBuffer {
  public:
    PageBuffer() = default;
    ~PageBuffer() { release(); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    bool allocate(std::uint32_t size);
    void release();
    std::uint8_t* data() const { return m_data; }
    std::uint32_t size() const { return m_size; }
    explicit operator bool() const { return m_data != nullptr; }

  private:
    std::uint8_t* m_data = nullptr;
    std::uint32_t m_size = 0;
};

} // namespace transport
