// Bytes that end exactly where an inaccessible page begins: a read or write
// of even one byte past them stops the test with a fault, with or without a
// sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace codec_test {

class GuardedBytes {
  public:
    explicit GuardedBytes(std::size_t size) : m_size(size) {
        std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::size_t usable = (size + page - 1) / page * page;
        m_length = usable + page;
        void* area =
            ::mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) throw std::runtime_error("mmap");
        m_area = static_cast<std::uint8_t*>(area);
        if (::mprotect(m_area + usable, page, PROT_NONE) != 0) throw std::runtime_error("mprotect");
        m_data = m_area + usable - size;
    }
    GuardedBytes(const void* from, std::size_t size) : GuardedBytes(size) {
        std::memcpy(m_data, from, size);
    }
    ~GuardedBytes() { ::munmap(m_area, m_length); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    std::uint8_t* data() { return m_data; }
    std::size_t size() const { return m_size; }

  private:
    std::uint8_t* m_area = nullptr;
    std::uint8_t* m_data = nullptr;
    std::size_t m_length = 0;
    std::size_t m_size = 0;
};

} // namespace codec_test
