// The Ogg file mixer: makes a new Ogg Vorbis file from one input brought to
// another channel count or rate (copy) or from two inputs brought to the
// output format and averaged (mix). The output has input 1's length.
//
// The dialog (or the command line) calls set_job, open, check, the format
// choices, start and cancel; run_job is the job that the tool worker thread
// runs when start asks for it. The job runs two threads of its own, input 2
// (decoding and converting the second input) and the encoder.
//
// One object keeps its state (the files named last) for the program's life.
// m_lock guards the job description and the formats; it is never held while
// the view is called.
#pragma once

#include "phone/ogg/pcm_conversion.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace phone::ogg {

namespace mixer_control {
inline constexpr int input1_directory = 1001, input1_name = 1007;
inline constexpr int input2_directory = 1004, input2_name = 1008;
inline constexpr int output_directory = 1003, output_name = 1009;
inline constexpr int input1_channels = 1255, input1_bits = 1256, input1_rate = 1257;
inline constexpr int input2_channels = 1258, input2_bits = 1259, input2_rate = 1260;
inline constexpr int mono = 1011, stereo = 1017;
inline constexpr int rate_11025 = 1020, rate_22050 = 1022, rate_44100 = 1028;
inline constexpr int progress_bar = 1150, percentage = 1148, status = 1144;
inline constexpr int start = 1002, cancel = 1005, close = 1104;
} // namespace mixer_control

// What the engine shows. Called from the dialog's thread and from the job's
// threads: an implementation marshals to wherever its widgets live.
class MixerView {
  public:
    virtual ~MixerView() = default;
    virtual void set_text(int control, const std::string& text) = 0;
    virtual void set_checked(int control, bool on) = 0;
    virtual void set_enabled(int control, bool on) = 0;
    // The progress bar 1150 filled from the left over `percent` of its
    // width; 0 leaves it empty.
    virtual void set_progress(int percent) = 0;
};

enum class MixMode { mix = 0, copy = 1 };

struct MixerJob {
    std::string input1, input2, output;
    MixMode mode = MixMode::copy;
};

enum class JobOutcome { finished, cancelled, failed };

struct JobResult {
    JobOutcome outcome = JobOutcome::failed;
    // Why it failed, in plain English for the command line.
    std::string reason;
};

class OggMixer {
  public:
    // How "開始" asks the tool worker thread for the job.
    using RequestJob = std::function<void()>;

    OggMixer() = default;
    OggMixer(const OggMixer&) = delete;
    OggMixer& operator=(const OggMixer&) = delete;

    // Null shows nothing. Only while no job runs: the job's threads call the
    // view without a lock, so a view must outlive every job it sees.
    void set_view(MixerView* view) { m_view = view; }
    void set_request(RequestJob request);

    // Each non-empty name replaces the one set last (see tool_file_path); an
    // empty name keeps it.
    void set_job(const std::string& input1, const std::string& input2, const std::string& output,
                 MixMode mode);
    MixerJob job() const;

    // The dialog has opened: the names in their edits, not ready, "中止"
    // disabled. The dialog then posts the check to itself.
    void open();
    // Reads the inputs' headers and shows their formats; true when the job
    // can start. problem() then says in English what is wrong, if anything.
    bool check();
    std::string problem() const;

    // The output format radios: set, then re-check every button from the
    // stored values.
    void choose_channels(int channels);
    void choose_rate(long rate);
    PcmFormat output_format() const;
    PcmFormat input_format(int input) const;

    // "開始": false when refused (not ready, or a copy into the same format).
    bool start();
    // "中止": the job stops after the batch of pages it is working on.
    void cancel();
    bool running() const { return m_running.load(); }

    // The job, on the tool worker thread.
    JobResult run_job();

  private:
    struct Run;
    JobResult execute(Run& run);
    void form_block(Run& run, std::size_t bytes);
    void show_percent(Run& run, int percent);
    static void offer_block(Run& run, std::size_t bytes);
    static void input2_loop(Run& run);
    static void encoder_loop(Run& run);
    static void stop_threads(Run& run);

    void show_text(int control, const std::string& text);
    void show_enabled(int control, bool on);
    void show_checked(int control, bool on);
    void show_progress(int percent);
    void show_radios(PcmFormat output);
    void show_format(PcmFormat format, int channels_label, int bits_label, int rate_label);
    bool refuse(const std::string& status, const std::string& reason);

    mutable std::mutex m_lock; // guards the members up to m_problem
    MixerJob m_job;
    PcmFormat m_input1, m_input2, m_output;
    std::string m_problem;
    RequestJob m_request;

    std::atomic<MixerView*> m_view{nullptr};

    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_running{false};
};

} // namespace phone::ogg
