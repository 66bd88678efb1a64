// A recording picture area and statistics label for the display tests, and
// the video messages they are fed.
#pragma once

#include "video/bitmap_header.h"
#include "video/jpeg/jpeg_convert.h"
#include "video/lumexo.h"
#include "video/tests/jpeg/pictures.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace video_test {

using namespace std::chrono_literals;

// Records every picture drawn. While closed, draw_rgb holds the worker
// inside it until open() is called, so that messages written meanwhile pile
// up in the ring.
class RecordingSurface {
  public:
    struct Drawn {
        int width = 0, height = 0, stride = 0;
        Bytes rgb;
    };

    Lumexo_Surface surface{this, &RecordingSurface::draw};

    void close() {
        std::lock_guard g(m_lock);
        m_open = false;
    }
    void open() {
        {
            std::lock_guard g(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void refuse(bool on) {
        std::lock_guard g(m_lock);
        m_refuse = on;
    }
    // Waits until `count` draws have begun; all of them so far.
    std::vector<Drawn> wait_for(std::size_t count, std::chrono::milliseconds wait = 5000ms) {
        std::unique_lock g(m_lock);
        m_changed.wait_for(g, wait, [&] { return m_drawn.size() >= count; });
        return m_drawn;
    }
    std::vector<Drawn> drawn() {
        std::lock_guard g(m_lock);
        return m_drawn;
    }
    // Draws whose width, height and stride did not describe a whole picture.
    int inconsistent() {
        std::lock_guard g(m_lock);
        return m_inconsistent;
    }

  private:
    static int32_t draw(void* context, int32_t width, int32_t height, const uint8_t* rgb,
                        int32_t stride) {
        auto* self = static_cast<RecordingSurface*>(context);
        std::unique_lock g(self->m_lock);
        if (width < 1 || height < 1 || stride != width * 3 || !rgb) {
            ++self->m_inconsistent;
            return 0;
        }
        // Every byte is read, so a picture past its buffer shows under ASan.
        self->m_drawn.push_back(
            {width, height, stride, Bytes(rgb, rgb + std::size_t(stride) * height)});
        self->m_changed.notify_all();
        self->m_changed.wait(g, [&] { return self->m_open; });
        return self->m_refuse ? 0 : 1;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Drawn> m_drawn;
    int m_inconsistent = 0;
    bool m_open = true;
    bool m_refuse = false;
};

class RecordingLabel {
  public:
    Lumexo_Label label{this, &RecordingLabel::set_text};

    std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds wait) {
        std::unique_lock g(m_lock);
        m_changed.wait_for(g, wait, [&] { return m_texts.size() >= count; });
        return m_texts;
    }
    std::vector<std::string> texts() {
        std::lock_guard g(m_lock);
        return m_texts;
    }

  private:
    static void set_text(void* context, const char* text) {
        auto* self = static_cast<RecordingLabel*>(context);
        std::lock_guard g(self->m_lock);
        self->m_texts.emplace_back(text);
        self->m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_texts;
};

// A codec picture message: "BM", total size, data offset 54, the picture
// header naming `fourcc`, then `data`.
inline Bytes codec_message(std::uint32_t fourcc, int width, int height, const Bytes& data,
                           int bits = 24) {
    Bytes m(54 + data.size());
    put_headers(m, static_cast<std::uint32_t>(m.size()), 54, width, height, bits, fourcc,
                static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), m.begin() + 54);
    return m;
}

inline Bytes jpeg_message(const Rgb& picture, int setting = 90) {
    Bytes bitmap = bitmap_file(picture, 24);
    Bytes out(60000);
    int n = video::Bmp_Jpg(setting, bitmap.data(), static_cast<std::uint32_t>(bitmap.size()),
                           out.data(), static_cast<std::uint32_t>(out.size()));
    out.resize(n > 0 ? std::size_t(n) : 0);
    return out;
}

// What the display should draw for a JPEG image: Jpg_Bmp's own picture.
inline Rgb jpeg_decoded(const Bytes& jpeg, int width, int height) {
    Bytes file(54 + padded_row(width, 24) * height);
    int n = video::Jpg_Bmp(jpeg.data(), static_cast<std::uint32_t>(jpeg.size()), file.data(),
                           static_cast<std::uint32_t>(file.size()));
    return n > 0 ? from_bitmap24(file.data(), width, height) : Rgb{};
}

} // namespace video_test
