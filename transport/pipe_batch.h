// Whole pipe frames gathered on a session thread and written to the
// notification pipe together: one write carries what one receive brought.
#pragma once

#include "platform/event.h"
#include "platform/pipe.h"
#include "transport/frame.h"

#include <cstddef>
#include <cstdint>

namespace transport {

class PipeBatch {
  public:
    // A batch is written once it holds this much; the buffer has room for one
    // more frame beyond it, so a frame is always taken whole.
    static constexpr int flush_size = 262144;

    // The pipe's write end (-1: nothing is written) and the event that ends
    // waits for room. Drops what is held.
    void attach(int pipe, const platform::Event* stop);

    // Takes one whole pipe frame (declared length == length, 8..9999); writes
    // the batch when it reaches flush_size. Anything else is refused.
    bool add(const void* frame, int length);

    // Room for receiving one frame (receive_buffer_size bytes) right behind
    // the held frames, so that a frame for the pipe is not copied again.
    std::uint8_t* receive_area() { return m_data + m_fill; }
    // add() for a frame received into receive_area(); a flush since then has
    // left it behind the held frames, and it is moved up.
    bool add_received(const std::uint8_t* frame, int length);

    // Writes every held frame, in as few writes as the pipe allows. Once
    // stopped while it waits for room, every frame keeps the rules of a single
    // frame written after a stop: one already begun in the pipe is finished
    // within the grace, one not begun is dropped unless the pipe takes it at
    // once. The pipe never holds half a frame.
    platform::PipeResult flush();

    // The held frames, then one notice of the session's own: once stopped it
    // still gets the grace, so that the reader learns how the session ended.
    platform::PipeResult write_notice(const void* frame, int length);

    bool empty() const { return m_fill == 0; }

  private:
    void commit(int length);
    std::size_t end_of_frame_at(std::size_t offset) const;
    platform::PipeResult write_after_stop(std::size_t done, std::size_t size);

    int m_pipe = -1;
    const platform::Event* m_stop = nullptr;
    std::size_t m_fill = 0;
    std::uint8_t m_data[flush_size + receive_buffer_size];
};

} // namespace transport
