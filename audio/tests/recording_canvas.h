// A drawing surface that records every call, for the level display tests.
// Like a real surface it may be called from several threads at once.
#pragma once

#include "audio/sonorel_audio.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

namespace canvas_test {

struct Op {
    enum class Kind { fill_rect, vline, clear, flush };
    Kind kind = Kind::flush;
    // fill_rect: left, top, right, bottom; vline: x, top, bottom; clear: none.
    std::int32_t a = 0, b = 0, c = 0, d = 0;
    std::uint32_t rgb = 0, brush = 0; // clear: pen and brush
    bool operator==(const Op&) const = default;
};

inline Op fill(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
               std::uint32_t rgb) {
    return {Op::Kind::fill_rect, left, top, right, bottom, rgb, 0};
}
inline Op vline(std::int32_t x, std::int32_t top, std::int32_t bottom, std::uint32_t rgb) {
    return {Op::Kind::vline, x, top, bottom, 0, rgb, 0};
}
inline Op clear(std::uint32_t pen, std::uint32_t brush) {
    return {Op::Kind::clear, 0, 0, 0, 0, pen, brush};
}
inline Op flush() {
    return {};
}

inline void PrintTo(const Op& op, std::ostream* out) {
    static const char* const names[] = {"fill", "vline", "clear", "flush"};
    *out << names[static_cast<int>(op.kind)] << "(" << op.a << "," << op.b << "," << op.c << ","
         << op.d << " rgb " << std::hex << op.rgb << " brush " << op.brush << std::dec << ")";
}

inline constexpr std::uint32_t green_lit = AUDIO_RGB(0, 200, 0);
inline constexpr std::uint32_t green_unlit = AUDIO_RGB(0, 100, 0);
inline constexpr std::uint32_t red_lit = AUDIO_RGB(200, 0, 0);
inline constexpr std::uint32_t red_unlit = AUDIO_RGB(100, 0, 0);
inline constexpr std::uint32_t black = AUDIO_RGB(0, 0, 0);
inline constexpr std::uint32_t white = AUDIO_RGB(255, 255, 255);

class RecordingCanvas {
  public:
    RecordingCanvas(std::int32_t width, std::int32_t height) : m_width(width), m_height(height) {
        m_canvas.context = this;
        m_canvas.width = [](void* c) { return self(c).touch().m_width; };
        m_canvas.height = [](void* c) { return self(c).touch().m_height; };
        m_canvas.fill_rect = [](void* c, std::int32_t l, std::int32_t t, std::int32_t r,
                                std::int32_t b,
                                std::uint32_t rgb) { self(c).record(fill(l, t, r, b, rgb)); };
        m_canvas.draw_vline = [](void* c, std::int32_t x, std::int32_t t, std::int32_t b,
                                 std::uint32_t rgb) { self(c).record(vline(x, t, b, rgb)); };
        m_canvas.clear = [](void* c, std::uint32_t pen, std::uint32_t brush) {
            self(c).record(clear(pen, brush));
        };
        m_canvas.flush = [](void* c) { self(c).record(flush()); };
    }
    RecordingCanvas(const RecordingCanvas&) = delete;
    RecordingCanvas& operator=(const RecordingCanvas&) = delete;

    Audio_Canvas* canvas() { return &m_canvas; }

    std::vector<Op> ops() const {
        std::lock_guard lock(m_lock);
        return m_ops;
    }
    // The ops recorded so far, which are then forgotten.
    std::vector<Op> take() {
        std::lock_guard lock(m_lock);
        return std::exchange(m_ops, {});
    }
    std::vector<Op> fills() const {
        std::vector<Op> out;
        for (const Op& op : ops())
            if (op.kind == Op::Kind::fill_rect) out.push_back(op);
        return out;
    }
    bool has_fill_in(std::uint32_t rgb) const {
        for (const Op& op : ops())
            if (op.kind == Op::Kind::fill_rect && op.rgb == rgb) return true;
        return false;
    }

    // The owner has let the surface go: any call from now on would be a
    // use after free in a real window.
    void release() { m_released.store(true); }
    int calls_after_release() const { return m_after_release.load(); }

  private:
    static RecordingCanvas& self(void* context) { return *static_cast<RecordingCanvas*>(context); }
    RecordingCanvas& touch() {
        if (m_released.load()) m_after_release.fetch_add(1);
        return *this;
    }
    void record(const Op& op) {
        touch();
        std::lock_guard lock(m_lock);
        m_ops.push_back(op);
    }

    const std::int32_t m_width, m_height;
    Audio_Canvas m_canvas{};
    mutable std::mutex m_lock;
    std::vector<Op> m_ops;
    std::atomic<bool> m_released{false};
    std::atomic<int> m_after_release{0};
};

// 16-bit little-endian PCM of the given samples, as the sound paths feed.
inline std::vector<std::uint8_t> pcm16(const std::vector<int>& samples) {
    std::vector<std::uint8_t> b;
    for (int s : samples) {
        b.push_back(static_cast<std::uint8_t>(s & 0xFF));
        b.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    return b;
}

} // namespace canvas_test
