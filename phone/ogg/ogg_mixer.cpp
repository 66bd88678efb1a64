/*
 * Turns one Ogg Vorbis input into a new file in another format, or mixes two. check reads the
 * headers and sets the formats, start asks for the job, and run_job does it on the calling thread.
 * That thread decodes input 1 into a collection; each full block goes through form_block, which
 * converts it, joins it with the block that input 2's thread has on offer, and hands it to the
 * encoder thread, waiting for the answer. Run holds the buffers, events and state words the three
 * threads share. However the job ends, stop_threads comes before the codecs are closed.
 */
#include "phone/ogg/ogg_mixer.h"

#include "phone/ogg/counting_semaphore.h"
#include "phone/ogg/job_signals.h"
#include "phone/ogg/ogg_reader.h"
#include "phone/ogg/ogg_writer.h"
#include "phone/ogg/output_file.h"
#include "platform/worker.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

namespace phone::ogg {

static_assert(std::endian::native == std::endian::little,
              "decoded bytes are read as 16-bit little-endian samples in place");

namespace mc = mixer_control;
using platform::Millis;
using platform::Reset;

namespace {

// Bytes of input 1 that form one block.
constexpr std::size_t block1_bytes = 8192;

struct BufferSizes {
    std::size_t collection1, converted1, other;
};
constexpr BufferSizes copy_buffers{16384, 131072, 0};
// The widest growth is a mono 11025 Hz block brought to stereo 44100 Hz: 8192 bytes are 4096
// frames, these become about 16384, and at 4 bytes each that is 65536 bytes, the size of
// converted1 in a mix. `other` serves collection2, converted2 and mixed, which a copy does not
// use.
constexpr BufferSizes mix_buffers{65536, 65536, 65536};

constexpr Millis input2_start_wait{20000};
constexpr Millis thread_stop_wait{2000};

const char* channels_text(int channels) {
    return channels == 1 ? "mono" : channels == 2 ? "streo" : "error";
}

std::string rate_text(long rate) {
    return supported_rate(rate) ? std::to_string(rate) + " Hz" : "error";
}

std::string format_problem(const char* which, PcmFormat f) {
    if (!supported_channels(f.channels))
        return std::string(which) + " has " + std::to_string(f.channels) +
               " channels (1 or 2 are supported)";
    return std::string(which) + " is sampled at " + std::to_string(f.rate) +
           " Hz (11025, 22050 or 44100 Hz are supported)";
}

std::string header_problem(const char* which, const std::string& path, HeaderResult result) {
    if (result == HeaderResult::no_file)
        return std::string(which) + " (" + path + ") cannot be opened";
    return std::string(which) + " (" + path + ") is not an Ogg Vorbis file";
}

// The slash stays with the directory: "/a/b.ogg" gives "/a/" here and "b.ogg" from name_part.
// Without a slash the directory is empty and the name is the whole path.
std::string directory_part(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_part(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Bytes collected from decoded runs until a block's worth is there. A run
// longer than the room left is split: what fits goes in, the blocks it
// completes are formed, and the rest follows; nothing is dropped.
class Collection {
  public:
    void allocate(std::size_t bytes) {
        m_samples.assign(bytes / bytes_per_sample, 0);
        m_used = 0;
    }
    std::size_t capacity() const { return m_samples.size() * bytes_per_sample; }
    std::size_t used() const { return m_used; }
    const std::int16_t* samples() const { return m_samples.data(); }

    // `block` must be above 0 and no larger than the capacity, or the loops would not end. With a
    // capacity of 16384, a block of 8192 and 5000 bytes held, a run of 12000 first gives 11384;
    // the two blocks now there are formed and dropped, and the other 616 bytes stay for the next
    // run. form_block finds its bytes at the front of samples() and must be done with them on
    // return.
    template <typename FormBlock>
    void append(const std::uint8_t* pcm, std::size_t bytes, std::size_t block,
                FormBlock&& form_block) {
        auto* base = reinterpret_cast<std::uint8_t*>(m_samples.data());
        while (bytes > 0) {
            const std::size_t take = std::min(bytes, capacity() - m_used);
            std::memcpy(base + m_used, pcm, take);
            m_used += take;
            pcm += take;
            bytes -= take;
            while (m_used >= block) {
                form_block(block);
                drop_front(block);
            }
        }
    }
    // `bytes` may not exceed used(), or the unsigned difference would wrap. The rest can overlap
    // its new place, hence memmove and not memcpy.
    void drop_front(std::size_t bytes) {
        auto* base = reinterpret_cast<std::uint8_t*>(m_samples.data());
        std::memmove(base, base + bytes, m_used - bytes);
        m_used -= bytes;
    }

  private:
    std::vector<std::int16_t> m_samples;
    std::size_t m_used = 0;
};

// `end` finishes the stream and is answered through `encoded`, as `block` is; `stop` leaves the
// thread without an answer, so nobody may wait for one.
enum class EncoderCommand { block, end, stop };
enum class Input2Command { run, stop };

} // namespace

// Everything one job holds, from opening its files to closing them.
struct OggMixer::Run {
    bool mix = false;
    MixerJob job;
    PcmFormat in1, in2, out;
    std::size_t block2_bytes = 0;

    OggVorbisReader reader1, reader2;
    OutputFile output;
    OggVorbisWriter writer;

    Collection collection1, collection2;
    std::vector<std::int16_t> converted1, converted2, mixed;

    // Count 1 around each side's block work.
    CountingSemaphore block_semaphore{1, 1}, input2_semaphore{1, 1};

    // Job and encoder thread. The command and the block are written before
    // encode_request is signalled and read after it; the job waits for
    // `encoded` before it touches either again.
    JobEvent encode_request{Reset::automatic}, encoded{Reset::automatic};
    std::atomic<EncoderCommand> encoder_command{EncoderCommand::stop};
    // Borrowed: points into converted1 or mixed, which stay untouched until the encoder has
    // answered.
    const std::int16_t* encoder_samples = nullptr;
    std::size_t encoder_frames = 0;
    std::atomic<bool> write_failed{false};
    platform::Worker encoder_thread;

    // Job and input 2 thread. The state words say where each side waits, so
    // that the side finishing first releases the other; they are
    // sequentially consistent, so of "I wait / you have finished" one side
    // always sees the other's store.
    JobEvent input2_request{Reset::automatic}, input2_acknowledged{Reset::automatic};
    // Manual, because it is looked at twice: execute waits for it and later asks is_signalled,
    // which an auto-reset event would by then deny.
    JobEvent input2_done{Reset::manual};
    // Manual events need a reset by hand: form_block resets `offered` before it signals `used`,
    // and offer_block resets `used` before it signals `offered`, so neither wipes out the other
    // side's next signal.
    JobEvent offered{Reset::manual}, used{Reset::manual};
    std::atomic<Input2Command> input2_command{Input2Command::stop};
    std::atomic<bool> input2_running{false};
    std::atomic<bool> input1_finished{false};
    std::atomic<bool> input1_waiting{false};
    std::atomic<bool> input2_waiting{false};
    // Samples of the converted input 2 block on offer; 0 when none.
    std::atomic<std::size_t> offered_samples{0};
    // Not atomic: written by the input 2 thread before it signals input2_done, so the job reads it
    // only once that is signalled.
    OggVorbisReader::End input2_end = OggVorbisReader::End::stopped;
    bool input2_started = false;
    platform::Worker input2_thread;

    int shown_percent = -1;
};

void OggMixer::set_request(RequestJob request) {
    std::lock_guard guard(m_lock);
    m_request = std::move(request);
}

void OggMixer::set_job(const std::string& input1, const std::string& input2,
                       const std::string& output, MixMode mode) {
    std::lock_guard guard(m_lock);
    if (!input1.empty()) m_job.input1 = tool_file_path(input1);
    if (!input2.empty()) m_job.input2 = tool_file_path(input2);
    if (!output.empty()) m_job.output = tool_file_path(output);
    m_job.mode = mode;
}

MixerJob OggMixer::job() const {
    std::lock_guard guard(m_lock);
    return m_job;
}

std::string OggMixer::problem() const {
    std::lock_guard guard(m_lock);
    return m_problem;
}

PcmFormat OggMixer::output_format() const {
    std::lock_guard guard(m_lock);
    return m_output;
}

PcmFormat OggMixer::input_format(int input) const {
    std::lock_guard guard(m_lock);
    return input == 2 ? m_input2 : m_input1;
}

void OggMixer::show_text(int control, const std::string& text) {
    if (MixerView* view = m_view.load()) view->set_text(control, text);
}

void OggMixer::show_enabled(int control, bool on) {
    if (MixerView* view = m_view.load()) view->set_enabled(control, on);
}

void OggMixer::show_checked(int control, bool on) {
    if (MixerView* view = m_view.load()) view->set_checked(control, on);
}

void OggMixer::show_progress(int percent) {
    if (MixerView* view = m_view.load()) view->set_progress(percent);
}

void OggMixer::show_radios(PcmFormat output) {
    show_checked(mc::mono, output.channels == 1);
    show_checked(mc::stereo, output.channels == 2);
    show_checked(mc::rate_11025, output.rate == 11025);
    show_checked(mc::rate_22050, output.rate == 22050);
    show_checked(mc::rate_44100, output.rate == 44100);
}

void OggMixer::show_format(PcmFormat format, int channels_label, int bits_label, int rate_label) {
    show_text(channels_label, channels_text(format.channels));
    show_text(bits_label, "16 Bit");
    show_text(rate_label, rate_text(format.rate));
}

void OggMixer::open() {
    const MixerJob job = this->job();
    show_text(mc::input1_directory, directory_part(job.input1));
    show_text(mc::input1_name, name_part(job.input1));
    show_text(mc::input2_directory, directory_part(job.input2));
    show_text(mc::input2_name, name_part(job.input2));
    show_text(mc::output_directory, directory_part(job.output));
    show_text(mc::output_name, name_part(job.output));
    m_ready = false;
    show_enabled(mc::cancel, false);
}

// Returns false so that check can pass the refusal on in one step. The lock ends before the view
// is called: a view that asked problem() from inside the call would lock m_lock twice on one
// thread.
bool OggMixer::refuse(const std::string& status, const std::string& reason) {
    {
        std::lock_guard guard(m_lock);
        m_problem = reason;
    }
    show_text(mc::status, status);
    show_enabled(mc::start, false);
    return false;
}

// Not ready until the last lines, so a refusal on the way leaves start shut. The readers opened
// here serve the headers only; the job opens its own.
bool OggMixer::check() {
    m_ready = false;
    const MixerJob job = this->job();
    const bool copy = job.mode == MixMode::copy;
    if (job.input1.empty() && job.input2.empty())
        return refuse(copy ? "入力が未入力です" : "入力，合成が未入力です", "no input is named");
    if (job.output.empty()) return refuse("出力先が未入力です", "no output is named");
    if (job.input1.empty()) return refuse("入力が未入力です", "input 1 is not named");
    if (!copy && job.input2.empty()) return refuse("合成が未入力です", "input 2 is not named");

    OggVorbisReader reader;
    if (const HeaderResult r = reader.open(job.input1); r != HeaderResult::ok)
        return refuse("入力１はＯＧＧファイルでは有りません",
                      header_problem("input 1", job.input1, r));
    const PcmFormat in1{reader.info().channels, reader.info().rate};
    PcmFormat in2;
    if (!copy) {
        OggVorbisReader second;
        if (const HeaderResult r = second.open(job.input2); r != HeaderResult::ok)
            return refuse("入力２はＯＧＧファイルでは有りません",
                          header_problem("input 2", job.input2, r));
        in2 = {second.info().channels, second.info().rate};
    }
    {
        std::lock_guard guard(m_lock);
        m_input1 = in1;
        m_input2 = in2;
        // Every successful reading of the headers sets the output back to input 1's format,
        // dropping an earlier choice. For a copy, start therefore refuses until another channel
        // count or rate is chosen.
        m_output = in1;
        m_problem.clear();
    }
    show_radios(in1);
    show_text(mc::status, copy ? "入力コピー準備完了" : "入力、合成準備完了");
    show_format(in1, mc::input1_channels, mc::input1_bits, mc::input1_rate);
    if (!copy) show_format(in2, mc::input2_channels, mc::input2_bits, mc::input2_rate);

    std::string problem;
    if (!supported_format(in1))
        problem = format_problem("input 1", in1);
    else if (!copy && !supported_format(in2))
        problem = format_problem("input 2", in2);
    if (!problem.empty()) {
        std::lock_guard guard(m_lock);
        m_problem = problem;
    }
    show_enabled(mc::start, problem.empty());
    m_ready = problem.empty();
    return m_ready;
}

void OggMixer::choose_channels(int channels) {
    PcmFormat output;
    {
        std::lock_guard guard(m_lock);
        m_output.channels = channels;
        output = m_output;
    }
    show_radios(output);
}

void OggMixer::choose_rate(long rate) {
    PcmFormat output;
    {
        std::lock_guard guard(m_lock);
        m_output.rate = rate;
        output = m_output;
    }
    show_radios(output);
}

bool OggMixer::start() {
    if (!m_ready || m_running) return false;
    // Cleared here rather than when the job begins: a cancel pressed while
    // the job still waits behind another tool job is not lost.
    m_cancel = false;
    // Copied under one lock so that the tests below see one consistent state, and so that the
    // request is called without the lock, which run_job takes itself.
    MixerJob job;
    PcmFormat in1, out;
    RequestJob request;
    {
        std::lock_guard guard(m_lock);
        job = m_job;
        in1 = m_input1;
        out = m_output;
        request = m_request;
    }
    const bool copy = job.mode == MixMode::copy;
    if (copy && out == in1) {
        {
            std::lock_guard guard(m_lock);
            m_problem = "the output format is the same as input 1's: nothing to copy";
        }
        show_text(mc::status, "入力と出力が同じ形式のコピーは不可です");
        return false;
    }
    if (!supported_format(out)) return false;
    show_text(mc::status, copy ? "入力コピー開始" : "入力合成開始");
    show_enabled(mc::start, false);
    show_enabled(mc::close, false);
    show_enabled(mc::cancel, true);
    // Set before the request, so a second start is refused while the job still waits for its
    // thread; run_job clears it.
    m_running = true;
    if (request) request();
    return true;
}

void OggMixer::cancel() {
    show_enabled(mc::cancel, false);
    m_cancel = true;
}

namespace {

const char* failed_text(bool mix) {
    return mix ? "合成異常終了" : "コピー異常終了";
}

JobResult failure(std::string reason) {
    return {JobOutcome::failed, std::move(reason)};
}

// Called also for a stream that reached its end but had holes; like each end other than file_end,
// that is worded as a damaged page.
std::string end_problem(const char* which, OggVorbisReader::End end) {
    if (end == OggVorbisReader::End::file_end)
        return std::string(which) + " ends before its end of stream (truncated)";
    return std::string(which) + " has a damaged page";
}

bool damaged(OggVorbisReader::End end) {
    return end == OggVorbisReader::End::file_end || end == OggVorbisReader::End::broken;
}

} // namespace

JobResult OggMixer::run_job() {
    m_running = true;
    // A few hundred kilobytes of buffers and the codec states: not on the
    // tool thread's stack.
    auto run = std::make_unique<Run>();
    {
        std::lock_guard guard(m_lock);
        run->job = m_job;
        run->out = m_output;
    }
    run->mix = run->job.mode == MixMode::mix;
    // The order matters: both threads use the codecs and buffers, so they are stopped before
    // anything is closed, and the writer is closed before the file is committed or discarded.
    JobResult result = execute(*run);
    stop_threads(*run);
    run->writer.close();
    run->reader1.close();
    run->reader2.close();
    if (result.outcome == JobOutcome::failed) {
        run->output.discard();
    } else if (run->output.file() && !run->output.commit()) {
        // A cancelled output keeps what was written; either way it has to
        // reach its name.
        result =
            failure("cannot write the output (" + run->job.output + "): " + run->output.error());
    }
    show_progress(0);
    if (result.outcome == JobOutcome::cancelled)
        show_text(mc::status, "中止しました");
    else if (result.outcome == JobOutcome::finished)
        show_text(mc::status, "終了しました");
    else
        show_text(mc::status, failed_text(run->mix));
    show_enabled(mc::start, true);
    show_enabled(mc::close, true);
    show_enabled(mc::cancel, false);
    // Last, so that start stays refused until the buttons and texts of this job are done.
    m_running = false;
    return result;
}

JobResult OggMixer::execute(Run& run) {
    const MixerJob& job = run.job;
    // Cancelled while the job waited behind another tool job: nothing is
    // opened, an older output stays as it was.
    if (m_cancel) return {JobOutcome::cancelled, "cancelled before it began"};
    switch (run.reader1.open(job.input1)) {
    case HeaderResult::ok:
        break;
    case HeaderResult::no_file:
        show_text(mc::status, run.mix ? "入力  FILE  OPEN ERROR" : "入力FILE  OPEN ERROR");
        return failure("cannot open input 1 (" + job.input1 + ")");
    case HeaderResult::not_vorbis:
        return failure("input 1 (" + job.input1 + ") is not an Ogg Vorbis file");
    }
    run.in1 = {run.reader1.info().channels, run.reader1.info().rate};
    if (!supported_format(run.in1)) return failure(format_problem("input 1", run.in1));
    if (run.mix) {
        switch (run.reader2.open(job.input2)) {
        case HeaderResult::ok:
            break;
        case HeaderResult::no_file:
            show_text(mc::status, "合成 FILE  OPEN ERROR");
            return failure("cannot open input 2 (" + job.input2 + ")");
        case HeaderResult::not_vorbis:
            return failure("input 2 (" + job.input2 + ") is not an Ogg Vorbis file");
        }
        run.in2 = {run.reader2.info().channels, run.reader2.info().rate};
        if (!supported_format(run.in2)) return failure(format_problem("input 2", run.in2));
    }
    if (!supported_format(run.out)) return failure(format_problem("the output", run.out));
    if (!run.output.open(job.output)) {
        show_text(mc::status, "出力 FILE OPEN ERROR");
        return failure("cannot write the output (" + job.output + "): " + run.output.error());
    }

    show_progress(0);
    const BufferSizes sizes = run.mix ? mix_buffers : copy_buffers;
    run.collection1.allocate(sizes.collection1);
    run.converted1.assign(sizes.converted1 / bytes_per_sample, 0);
    if (run.mix) {
        run.collection2.allocate(sizes.other);
        run.converted2.assign(sizes.other / bytes_per_sample, 0);
        run.mixed.assign(sizes.other / bytes_per_sample, 0);
        run.block2_bytes = matching_block_bytes(block1_bytes, run.in1, run.in2);
    }
    run.encoder_thread.start(platform::Priority::normal, [&run](platform::Event& ready) {
        ready.signal();
        encoder_loop(run);
    });
    if (run.mix) {
        run.input2_thread.start(platform::Priority::normal, [&run](platform::Event& ready) {
            ready.signal();
            input2_loop(run);
        });
        run.input2_command = Input2Command::run;
        run.input2_request.signal();
        // Should it not report, input 1 is converted alone.
        run.input2_started = run.input2_acknowledged.wait(input2_start_wait);
    }
    // The encoder thread is already up but waits for its first request, so the job can use the
    // writer directly here, before the first block.
    if (!run.writer.start(run.output.file(), run.out.channels, run.out.rate))
        return failure("the encoder cannot start or write its headers");

    auto sink = [this, &run](const std::uint8_t* pcm, std::size_t bytes) {
        run.collection1.append(pcm, bytes, block1_bytes,
                               [this, &run](std::size_t n) { form_block(run, n); });
    };
    auto keep_going = [this, &run] { return !m_cancel && !run.write_failed; };
    auto progress = [this, &run](int percent) { show_percent(run, percent); };
    const OggVorbisReader::End end1 = run.reader1.decode(sink, keep_going, progress);
    // Read once, so the choices below agree; a cancel after this point no longer stops the job.
    const bool cancelled = m_cancel;
    // The rest after the last full block, fewer than 8192 bytes, is encoded only when the stream
    // came to its proper end.
    if (!cancelled && end1 == OggVorbisReader::End::stream_end && run.collection1.used() > 0)
        form_block(run, run.collection1.used());
    if (run.mix) {
        // Stored before input2_waiting is read, while offer_block sets input2_waiting before it
        // reads input1_finished. One of the two must see the other's store, so input 2 is not left
        // waiting for a block to be taken that no one will take.
        run.input1_finished = true;
        if (run.input2_waiting) run.used.signal();
        if (run.input2_started) run.input2_done.wait(thread_stop_wait);
    }

    if (cancelled) return {JobOutcome::cancelled, "cancelled"};
    if (run.write_failed) return failure("cannot write the output (" + job.output + ")");
    // A damaged input would give an output that looks whole but is not.
    if (damaged(end1) || run.reader1.holes() > 0) return failure(end_problem("input 1", end1));
    // An input 2 that did not report in time is not judged: its thread may still be using the
    // reader and input2_end.
    if (run.input2_started && run.input2_done.is_signalled() &&
        (damaged(run.input2_end) || run.reader2.holes() > 0))
        return failure(end_problem("input 2", run.input2_end));

    run.encoder_command = EncoderCommand::end;
    run.encode_request.signal();
    run.encoded.wait();
    if (run.write_failed || !run.writer.ended())
        return failure("cannot write the output (" + job.output + ")");
    return {JobOutcome::finished, {}};
}

// Repeats are dropped, so the view is called only when the number changes. The number is padded to
// three places: 7 becomes "  7 % 完了".
void OggMixer::show_percent(Run& run, int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == run.shown_percent) return;
    run.shown_percent = percent;
    char text[32];
    std::snprintf(text, sizeof text, "%3d %% 完了", percent);
    show_text(mc::percentage, text);
    show_progress(percent);
}

// Runs on the job's thread, for each full block of input 1 and once for the rest. Unless writing
// has failed, it returns only when the encoder has answered, so the collection and converted1 are
// then free to be overwritten.
void OggMixer::form_block(Run& run, std::size_t bytes) {
    if (run.write_failed) return;
    run.block_semaphore.acquire();
    const std::size_t frames =
        bytes / (bytes_per_sample * static_cast<std::size_t>(run.in1.channels));
    const std::size_t count = convert_pcm16(run.collection1.samples(), frames, run.in1, run.out,
                                            run.converted1.data(), run.converted1.size());
    const std::int16_t* block = run.converted1.data();
    if (run.mix && run.input2_started && run.input2_running) {
        // input1_waiting is set before the second look at input2_running. If input 2 ends in
        // between, either this look sees it or input2_loop sees the flag and signals; without the
        // pair input 1 could wait for ever.
        run.input1_waiting = true;
        if (run.input2_running) run.offered.wait();
        run.input1_waiting = false;
        // Taking the count also withdraws the offer. It is 0 when the wait was ended by input 2
        // finishing, and the block then goes on unmixed.
        const std::size_t offered = run.offered_samples.exchange(0);
        run.offered.reset();
        if (offered > 0) {
            mix_samples(run.converted1.data(), count, run.converted2.data(), offered,
                        run.mixed.data());
            block = run.mixed.data();
            // Only after the mixing: from here input 2 may overwrite converted2. The encoder reads
            // the separate `mixed`, so it is not disturbed.
            run.used.signal();
        }
    }
    run.encoder_samples = block;
    // `count` is input 1's even for a mix, so input 2 does not change the length of the output. It
    // counts the samples of all channels: 4096 in stereo are 2048 frames.
    run.encoder_frames = count / static_cast<std::size_t>(run.out.channels);
    run.encoder_command = EncoderCommand::block;
    run.encode_request.signal();
    run.encoded.wait();
    run.block_semaphore.release();
}

// Input 2's half of the meeting in form_block: converts a block, puts it on offer and waits until
// it has been mixed or input 1 has finished. At most one block is on offer at a time.
void OggMixer::offer_block(Run& run, std::size_t bytes) {
    run.input2_semaphore.acquire();
    if (!run.input1_finished) {
        const std::size_t frames =
            bytes / (bytes_per_sample * static_cast<std::size_t>(run.in2.channels));
        const std::size_t count = convert_pcm16(run.collection2.samples(), frames, run.in2, run.out,
                                                run.converted2.data(), run.converted2.size());
        // Reset before the offer: form_block may take the block and signal `used` at once, and a
        // later reset would wipe that out and leave this thread waiting. The count is stored
        // before the signal so that form_block finds it.
        run.used.reset();
        run.offered_samples = count;
        run.offered.signal();
        run.input2_waiting = true;
        if (!run.input1_finished) run.used.wait();
        run.input2_waiting = false;
    }
    run.input2_semaphore.release();
}

void OggMixer::input2_loop(Run& run) {
    run.input2_request.wait();
    if (run.input2_command == Input2Command::stop) return;
    run.input2_running = true;
    run.input2_acknowledged.signal();
    auto sink = [&run](const std::uint8_t* pcm, std::size_t bytes) {
        run.collection2.append(pcm, bytes, run.block2_bytes,
                               [&run](std::size_t n) { offer_block(run, n); });
    };
    // A cancel or a write failure reaches this thread the same way, since execute and stop_threads
    // set input1_finished.
    auto keep_going = [&run] { return !run.input1_finished; };
    run.input2_end = run.reader2.decode(sink, keep_going, [](int) {});
    if (run.input2_end == OggVorbisReader::End::stream_end && run.collection2.used() > 0)
        offer_block(run, run.collection2.used());
    // Cleared before input1_waiting is read, the counterpart of form_block's order. The signal
    // comes with offered_samples at 0, which lets input 1 go on alone.
    run.input2_running = false;
    if (run.input1_waiting) run.offered.signal();
    run.input2_done.signal();
}

// One request, one answer, except for stop. write_failed is stored before `encoded` is signalled,
// so the job sees it as soon as its wait returns. A failure is answered too, or the job would wait
// for ever.
void OggMixer::encoder_loop(Run& run) {
    for (;;) {
        run.encode_request.wait();
        const EncoderCommand command = run.encoder_command;
        if (command == EncoderCommand::stop) return;
        const bool ok = command == EncoderCommand::block
                            ? run.writer.write(run.encoder_samples, run.encoder_frames)
                            : run.writer.finish();
        if (!ok) run.write_failed = true;
        run.encoded.signal();
    }
}

void OggMixer::stop_threads(Run& run) {
    // Input 2 may wait for its block to be used, or not have been told to
    // run at all.
    run.input1_finished = true;
    // If input 2 resets `used` just after this, its second look at input1_finished in offer_block
    // still keeps it from waiting.
    run.used.signal();
    if (run.input2_thread.joinable()) {
        run.input2_command = Input2Command::stop;
        run.input2_request.signal();
        // The threads use the job's buffers and codec states: one that is
        // still busy after the time-out is waited for to its end.
        if (!run.input2_thread.join_for(thread_stop_wait)) run.input2_thread.join();
    }
    // The job waited for the answer to its last request, so the encoder is back at encode_request
    // and takes the stop at once.
    if (run.encoder_thread.joinable()) {
        run.encoder_command = EncoderCommand::stop;
        run.encode_request.signal();
        if (!run.encoder_thread.join_for(thread_stop_wait)) run.encoder_thread.join();
    }
}

} // namespace phone::ogg
