// The capture half with the synthetic camera: the session's refusals, the
// pictures through codec and JPEG mode to the local display and across two
// sessions on 127.0.0.1, in order by the counter painted into them, the
// send flag, the compression error, the size limit and the stop paths.
#include "platform/camera_synthetic.h"
#include "tests/support/loopback.h"
#include "tests/support/session_pair.h"
#include "transport/sonorel.h"
#include "audio/sonorel_audio.h"
#include "video/capture/capture_engine.h"
#include "video/lumexo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A picture area that reads the counter of every picture drawn in it.
struct RecordingSurface {
    // Guards the numbers and the size: draw fills them on the engine's thread while the test reads
    // them on its own.
    std::mutex lock;
    std::condition_variable drawn;
    std::vector<int> numbers; // -1: a picture without a readable counter
    int width = 0, height = 0;
    // The surface points back at this object, so the recorder must stay in place until the
    // engine's threads have ended.
    Lumexo_Surface surface{this, &RecordingSurface::draw};

    static int32_t draw(void* context, int32_t w, int32_t h, const uint8_t* rgb, int32_t stride) {
        auto* self = static_cast<RecordingSurface*>(context);
        platform::CameraFormat f;
        f.width = w;
        f.height = h;
        f.pixel = platform::PixelFormat::rgb24;
        // The counter reader takes packed rows.
        std::vector<std::uint8_t> packed(static_cast<std::size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            std::copy(rgb + static_cast<std::size_t>(y) * stride,
                      rgb + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(w) * 3,
                      packed.begin() + static_cast<std::ptrdiff_t>(y) * w * 3);
        // Read before the lock is taken, so a test asking for the numbers does not wait for the
        // copying and reading of a picture.
        const int number = platform::synthetic_frame_number(packed.data(), f);
        {
            std::lock_guard guard(self->lock);
            self->numbers.push_back(number);
            self->width = w;
            self->height = h;
        }
        self->drawn.notify_all();
        return 1;
    }
    // Counts the pictures since the last clear, not since the call: with 10 already drawn,
    // wait_for(10) returns at once. False when the limit passes first.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock guard(lock);
        return drawn.wait_for(guard, limit, [&] { return numbers.size() >= count; });
    }
    std::vector<int> seen() {
        std::lock_guard guard(lock);
        return numbers;
    }
    std::pair<int, int> size() {
        std::lock_guard guard(lock);
        return {width, height};
    }
    // Forgets the numbers only; the size of the last picture stays until the next one is drawn.
    void clear() {
        std::lock_guard guard(lock);
        numbers.clear();
    }
};

struct RecordingLabel {
    std::mutex lock;
    std::vector<std::string> texts;
    Lumexo_Label label{this, &RecordingLabel::set};
    static void set(void* context, const char* text) {
        auto* self = static_cast<RecordingLabel*>(context);
        std::lock_guard guard(self->lock);
        // Copies the text, so the engine's buffer need not outlast the call.
        self->texts.emplace_back(text);
    }
    std::vector<std::string> seen() {
        std::lock_guard guard(lock);
        return texts;
    }
};

// Every number readable and each later than the one before.
::testing::AssertionResult in_order(const std::vector<int>& numbers) {
    // Gaps are allowed, since pictures may be dropped: 3, 5, 9 passes, while 3, 3 and 5, 4 fail.
    // An empty list passes too, so callers first wait for pictures.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] < 0) return ::testing::AssertionFailure() << "picture " << i << " unreadable";
        if (i > 0 && numbers[i] <= numbers[i - 1])
            return ::testing::AssertionFailure()
                   << "picture " << i << " is " << numbers[i] << " after " << numbers[i - 1];
    }
    return ::testing::AssertionSuccess();
}

class LumexoCapture : public ::testing::Test {
  protected:
    // The engine's settings belong to the process and outlive a session, so each test begins by
    // setting them anew. The camera setting acts at the next Lumexo_Thread_Start, which is why a
    // test may still replace it.
    void SetUp() override {
        Lumexo_Camera_Set("synthetic:320x240@15");
        Lumexo_fccHandler(VIDEO_FOURCC('M', 'S', 'V', 'C'));
        Lumexo_Cap_Send_Chng(0, 0);
        Lumexo_Cap_Send_Ed();
        Lumexo_Cap_Disp_Set(1);
        params.own_picture = &own.surface;
        params.statistics = &own_statistics.label;
        display.display = &shown.surface;
        display.statistics = &shown_statistics.label;
    }
    // Ends whatever a test left running, also after a failed ASSERT. The results are ignored
    // because a test may have ended its session itself. Both halves must be down before the
    // surfaces are destroyed.
    void TearDown() override {
        Lumexo_Thread_End();
        VideoDsp_Thread_End();
        Lumexo_Cap_Send_Chng(0, 0);
    }
    // Pictures go to this process's own display.
    void start_loopback(bool codec) {
        // The display half starts first, so it is ready when the first picture is looped back to
        // it.
        ASSERT_EQ(VideoDsp_Thread_Start(&display), 1);
        ASSERT_EQ(Lumexo_Thread_Start(&params), 1);
        Lumexo_Cap_Send_Chng(1, 0);
        Lumexo_Cap_Send_Go();
        // The fields in order are width, height, two reserved ones and the codec flag; of these
        // only the last one acts.
        Lumexo_Cap_Settings s{320, 240, 50, 0, static_cast<uint16_t>(codec ? 1 : 0)};
        ASSERT_EQ(Lumexo_Cap_Start(&s), 1);
    }

    // `own` gets the camera's pictures directly, `shown` gets what the display half has decoded.
    RecordingSurface own, shown;
    RecordingLabel own_statistics, shown_statistics;
    Lumexo_Capture_Params params{};
    VideoDsp_Params display{};
};

TEST_F(LumexoCapture, PicturesReachTheLocalDisplayInOrderInBothModes) {
    for (bool codec : {true, false}) {
        SCOPED_TRACE(codec ? "codec" : "JPEG");
        start_loopback(codec);
        ASSERT_TRUE(shown.wait_for(10));
        EXPECT_EQ(Lumexo_Cap_End(), 1);
        EXPECT_TRUE(in_order(shown.seen()));
        EXPECT_TRUE(in_order(own.seen()));
        EXPECT_EQ(shown.size(), std::make_pair(320, 240));
        EXPECT_EQ(Lumexo_Thread_End(), 1);
        EXPECT_EQ(VideoDsp_Thread_End(), 1);
        // Each mode begins with empty lists, so the wait counts only its own pictures and the
        // order is not compared across two captures.
        shown.clear();
        own.clear();
    }
}

// Fits the receiver's sink to the display half; the result of the write is dropped.
void picture_to_display(uint32_t length, const uint8_t* message) {
    VideoDsp_Write(length, message);
}

// The connecting session sends, the listening session's receiver joins the
// chunks and hands each picture to the display.
TEST_F(LumexoCapture, PicturesCrossTwoSessionsInOrderInBothModes) {
    test_support::SessionPair sessions;
    ASSERT_TRUE(sessions.open(test_support::closed_port()));
    ASSERT_EQ(VideoDsp_Thread_Start(&display), 1);
    // Set before capturing starts, so that the first picture received already has somewhere to go.
    Recv_Set_Picture_Sink(&picture_to_display);
    ASSERT_EQ(Lumexo_Thread_Start(&params), 1);
    // Loopback off: a picture can reach the display only by way of the two sessions.
    Lumexo_Cap_Send_Chng(0, 0);
    Lumexo_Cap_Send_Go();
    for (bool codec : {true, false}) {
        SCOPED_TRACE(codec ? "codec" : "JPEG");
        Lumexo_Cap_Settings s{320, 240, 50, 0, static_cast<uint16_t>(codec ? 1 : 0)};
        ASSERT_EQ(Lumexo_Cap_Start(&s), 1);
        EXPECT_TRUE(shown.wait_for(10));
        EXPECT_EQ(Lumexo_Cap_End(), 1);
        std::this_thread::sleep_for(200ms); // the last picture under way
        EXPECT_TRUE(in_order(shown.seen()));
        EXPECT_EQ(shown.size(), std::make_pair(320, 240));
        // The display half met no error in the pictures joined from chunks.
        EXPECT_EQ(VideoDsp_Err_Get(), 0);
        shown.clear();
    }
    // The sink belongs to the process, so it is taken out again before the next test.
    Recv_Set_Picture_Sink(nullptr);
}

TEST_F(LumexoCapture, WithoutTheSendFlagPicturesAreCountedButNotSent) {
    start_loopback(false);
    // start_loopback has set the send flag; this takes it back while capturing goes on.
    Lumexo_Cap_Send_Ed();
    ASSERT_TRUE(own.wait_for(5));
    // Statistics come once a second, so this leaves time for at least one text that counts
    // pictures.
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(shown.seen().empty());
    const std::vector<std::string> texts = own_statistics.seen();
    ASSERT_FALSE(texts.empty());
    // rfind with position 0 matches only at the very start of the text, so this tests the
    // beginning.
    EXPECT_EQ(texts.back().rfind("ﾌﾚｰﾑ　", 0), 0u) << texts.back();
    EXPECT_NE(texts.back().find(" 件\n圧縮 "), std::string::npos) << texts.back();
    EXPECT_NE(texts.back().find(" Msec \nｻｲｽﾞ "), std::string::npos) << texts.back();
}

TEST_F(LumexoCapture, AnEncoderThatDoesNotOpenFailsTheStartAndTheEndStillWorks) {
    Lumexo_fccHandler(VIDEO_FOURCC('N', 'O', 'N', 'E'));
    // The unknown codec does no harm yet: the encoder is opened by Lumexo_Cap_Start, not with the
    // session.
    ASSERT_EQ(Lumexo_Thread_Start(&params), 1);
    Lumexo_Cap_Settings s{320, 240, 50, 0, 1};
    EXPECT_EQ(Lumexo_Cap_Start(&s), 0);
    // Returns 1 although the start before it returned 0, unlike an end without any start, which is
    // refused. A caller can therefore pair every start with an end.
    EXPECT_EQ(Lumexo_Cap_End(), 1);
    // A later start with a codec that opens works.
    Lumexo_fccHandler(VIDEO_FOURCC('M', 'S', 'V', 'C'));
    EXPECT_EQ(Lumexo_Cap_Start(&s), 1);
    EXPECT_TRUE(own.wait_for(3));
}

TEST_F(LumexoCapture, APictureTooLargeToSendIsACompressionErrorReportedOnce) {
    // Uncompressed 4:2:0 (yuv4) makes more of a 640 x 480 picture than a
    // message holds.
    Lumexo_Camera_Set("synthetic:640x480@15");
    // 640 * 480 * 3 / 2 = 460800 bytes, far above the 50000 at which a message is refused.
    Lumexo_fccHandler(VIDEO_FOURCC('y', 'u', 'v', '4'));
    ASSERT_EQ(Lumexo_Thread_Start(&params), 1);
    Lumexo_Cap_Settings s{640, 480, 50, 0, 1};
    ASSERT_EQ(Lumexo_Cap_Start(&s), 1);
    // The camera's own pictures still appear, since a failed compression does not stop the
    // capture. The short sleep then gives the encoder time to fail.
    ASSERT_TRUE(own.wait_for(3));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Lumexo_CompStat(), 1);
    Lumexo_Cap_End();
    // The error was read once and the capture has ended, so it must not show up a second time.
    EXPECT_EQ(Lumexo_CompStat(), 0);
}

TEST(LumexoMessages, OnlyMessagesBelowTheLimitAreSent) {
    const struct {
        std::uint32_t size;
        // The limit itself is excluded: 49999 bytes go out and 50000 do not. An empty message is
        // refused too.
        bool sent;
    } cases[] = {{0, false}, {1, true}, {49999, true}, {50000, false}, {60000, false}};
    for (const auto& c : cases)
        EXPECT_EQ(video::message_sendable(c.size), c.sent) << c.size;
}

// Walks through the states in order: no session, session at rest, preview, capture. Requests 1 and
// 2 switch the preview on and off, and each is refused when it would change nothing or while a
// capture runs. Every line depends on the state the lines before it left behind.
TEST_F(LumexoCapture, TheSessionRefusesWhatItsStateDoesNotAllow) {
    Lumexo_Cap_Settings s{320, 240, 50, 0, 0};
    Video_Bitmap_Header h{};
    EXPECT_EQ(Lumexo_Cap_Start(&s), 0);
    EXPECT_EQ(Lumexo_Cap_End(), 0);
    EXPECT_EQ(Lumexo_Def_Rtn(1), 0);
    EXPECT_EQ(Lumexo_Cap_Format_Get(&h), 0);
    EXPECT_EQ(Lumexo_Thread_End(), 0);
    ASSERT_EQ(Lumexo_Thread_Start(&params), 1);
    EXPECT_EQ(Lumexo_Thread_Start(&params), 0);
    EXPECT_EQ(Lumexo_Def_Rtn(2), 0); // preview is off
    EXPECT_EQ(Lumexo_Def_Rtn(1), 1);
    EXPECT_TRUE(own.wait_for(2)); // the preview shows the camera
    EXPECT_EQ(Lumexo_Def_Rtn(1), 0);
    EXPECT_EQ(Lumexo_Def_Rtn(2), 1);
    ASSERT_EQ(Lumexo_Cap_Start(&s), 1);
    EXPECT_EQ(Lumexo_Cap_Start(&s), 0);
    EXPECT_EQ(Lumexo_Def_Rtn(1), 0);
    EXPECT_EQ(Lumexo_Def_Rtn(2), 0);
    // Outside the preview and dialog requests the answer is 1, even during a capture.
    EXPECT_EQ(Lumexo_Def_Rtn(7), 1);
    EXPECT_EQ(Lumexo_Cap_End(), 1);
    EXPECT_EQ(Lumexo_Cap_End(), 0);
}

TEST_F(LumexoCapture, DriverDialogsAreAskedOfTheWindowSide) {
    // Each dialog reads the camera's format as the window's dialogs do, so
    // a dialog shown under the engine's lock would hang here.
    std::vector<int> asked;
    // The lambda captures nothing, so it converts to a plain function pointer and gets the list
    // through the context. It notes a request only when the format could be read, so a refused
    // read shows as a missing number.
    Lumexo_Dialogs dialogs{&asked, [](void* c, int32_t r) {
                               Video_Bitmap_Header h{};
                               if (Lumexo_Cap_Format_Get(&h) == 1)
                                   static_cast<std::vector<int>*>(c)->push_back(r);
                           }};
    Lumexo_Dialogs_Set(&dialogs);
    // Must not reach the callback either: the comparison with 3, 4, 5, 6 below would find an extra
    // entry.
    EXPECT_EQ(Lumexo_Def_Rtn(3), 0); // not started
    ASSERT_EQ(Lumexo_Thread_Start(&params), 1);
    for (int request : {3, 4, 5, 6})
        EXPECT_EQ(Lumexo_Def_Rtn(request), 1);
    EXPECT_EQ(asked, (std::vector<int>{3, 4, 5, 6}));
    // The list is a local of this test, so the callback is withdrawn before it goes out of scope.
    Lumexo_Dialogs_Set(nullptr);
}

TEST_F(LumexoCapture, TheFormatIsReadAndSetOnlyWhileTheCameraRests) {
    ASSERT_EQ(Lumexo_Thread_Start(&params), 1);
    Video_Bitmap_Header h{};
    ASSERT_EQ(Lumexo_Cap_Format_Get(&h), 1);
    EXPECT_EQ(h.size, 40u);
    EXPECT_EQ(h.width, 320);
    EXPECT_EQ(h.height, 240);
    // Starts from the header just read, so its size_image still belongs to the old format.
    Video_Bitmap_Header small = h;
    small.width = 160;
    small.height = 120;
    small.bit_count = 12;
    small.compression = VIDEO_FOURCC('I', '4', '2', '0');
    ASSERT_EQ(Lumexo_Cap_Format_Set(&small), 1);
    ASSERT_EQ(Lumexo_Cap_Format_Get(&h), 1);
    EXPECT_EQ(h.width, 160);
    EXPECT_EQ(h.compression, VIDEO_FOURCC('I', '4', '2', '0'));
    // The engine works the size out anew: 12 bits per pixel make 160 * 120 * 3 / 2 = 28800 bytes.
    EXPECT_EQ(h.size_image, 160u * 120 * 3 / 2);
    Video_Bitmap_Header unknown = h;
    unknown.compression = VIDEO_FOURCC('Z', 'Z', 'Z', 'Z');
    EXPECT_EQ(Lumexo_Cap_Format_Set(&unknown), 0);
    Lumexo_Cap_Settings s{160, 120, 50, 0, 0};
    ASSERT_EQ(Lumexo_Cap_Start(&s), 1);
    // The same format was accepted above; only the running capture makes the difference.
    EXPECT_EQ(Lumexo_Cap_Format_Set(&small), 0);
    EXPECT_TRUE(own.wait_for(3));
}

TEST_F(LumexoCapture, NoCameraGivesNoSessionAndAMessage) {
    Lumexo_Camera_Set("v4l2:/dev/zelko-no-such-camera");
    EXPECT_EQ(Lumexo_Thread_Start(&params), 0);
    char text[200];
    EXPECT_GT(Lumexo_Last_Error(text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("カメラ"), std::string::npos) << text;
    // A cut message still ends on a whole character.
    char small[8];
    // Room for 7 bytes and the zero. Cutting by bytes would give 7, and 7 % 3 is 1; whole
    // characters give at most 6.
    const int n = Lumexo_Last_Error(small, sizeof small);
    EXPECT_LT(n, 8);
    EXPECT_EQ(n % 3, 0) << "a Japanese character is three bytes";
}

TEST_F(LumexoCapture, StartAndEndRepeatWithoutLeaks) {
    // Both counts are taken before the first start, so whatever a single round leaves behind makes
    // the comparison at the end fail.
    const int threads = test_support::settled_thread_count();
    const int descriptors = test_support::open_descriptor_count();
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(Lumexo_Thread_Start(&params), 1);
        Lumexo_Cap_Settings s{320, 240, 50, 0, static_cast<uint16_t>(round % 2)};
        ASSERT_EQ(Lumexo_Cap_Start(&s), 1);
        // Two rounds in three leave the running capture to Lumexo_Thread_End. With the codec flag
        // alternating, six rounds cover both ways of ending in both modes.
        if (round % 3 == 0) {
            ASSERT_EQ(Lumexo_Cap_End(), 1);
        }
        ASSERT_EQ(Lumexo_Thread_End(), 1);
    }
    EXPECT_EQ(test_support::settled_thread_count(), threads);
    EXPECT_EQ(test_support::open_descriptor_count(), descriptors);
}

} // namespace
