// Whole pipe frames gathered on a session thread and written to the
// notification pipe together: one write carries what one receive brought.
//
// A large batch is lent to the pipe (vmsplice) instead of copied into it:
// the pipe then holds the batch's pages, and the reader copies the bytes out
// of them. A lent buffer is filled again only once the reader has read all
// it was lent for: the pipe reads in order, so what it still holds
// (FIONREAD) tells how far it has read. Meanwhile the batch fills another
// of its buffers, or a last one that is only ever copied.
//
// The buffers are a mapping of their own. A new attachment, and the batch's
// end, unmap the buffers lent so far instead of filling them again: the pipe
// keeps the pages it holds, with their bytes, until its reader is done.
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
    // Batches from this size on are lent; smaller ones are copied, which
    // costs less than the pages a loan ties up.
    static constexpr std::size_t lend_size = 16384;

    PipeBatch();
    ~PipeBatch();
    PipeBatch(const PipeBatch&) = delete;
    PipeBatch& operator=(const PipeBatch&) = delete;

    // The pipe's write end (-1: nothing is written) and the event that ends
    // waits for room. Drops what is held. A pipe that cannot take a loan is
    // only ever copied into.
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
    static constexpr int lent_buffers = 4;
    static constexpr int copied_buffer = lent_buffers;
    static constexpr std::size_t buffer_size = flush_size + receive_buffer_size;

    void commit(int length);
    std::size_t end_of_frame_at(std::size_t offset) const;
    platform::PipeResult write_after_stop(std::size_t done, std::size_t size);
    // Fresh buffers in place of ones a pipe may still hold; false when the
    // system has no memory for them (the old ones stay, lending stops).
    bool map_fresh_buffers();
    void use_buffer(int index);
    // The pipe's read position in the bytes this batch put into it.
    std::uint64_t read_so_far() const;
    // After a loan: a buffer the reader is done with, or the copied one.
    void change_buffer();

    int m_pipe = -1;
    const platform::Event* m_stop = nullptr;
    bool m_lend = false;
    bool m_lent_any = false; // since the buffers were mapped
    std::size_t m_fill = 0;
    // Bytes put into the pipe, counted from its attachment.
    std::uint64_t m_put = 0;
    // For each lendable buffer: the count of bytes put when it was last lent.
    std::uint64_t m_lent_until[lent_buffers] = {};
    int m_current = 0;
    std::size_t m_stride = 0; // one buffer, in whole pages
    std::uint8_t* m_buffers = nullptr; // lent_buffers + 1 of them
    std::uint8_t* m_data = nullptr;
};

} // namespace transport
