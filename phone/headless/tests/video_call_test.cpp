// A video call between two headless phones, each in its own process with
// the synthetic camera: pictures cross in both directions, in codec mode
// one way and JPEG mode the other, then the other way round; they come in
// order by the counter painted into them; "send off" stops them at the peer
// while the voice goes on; the hang-up ends the video on both sides.
#include "phone/headless/phone_process.h"
#include "tests/support/loopback.h"
#include "tests/support/picture_number.h"

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

using namespace phone_test;

struct Saved {
    unsigned count = 0; // pictures received so far
    int number = -1;    // the counter painted into the last one
};

class VideoCall : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::uint16_t port_a = test_support::closed_port();
        phone::Settings sa = loopback_settings(port_a, 6001, 440);
        phone::Settings sb = loopback_settings(test_support::closed_port(), port_a, 1000);
        sa.video_device = sb.video_device = "synthetic:160x120@15";
        a = std::make_unique<PhoneProcess>(ZELKO_PHONE_PROGRAM, folder_a.path(), &sa);
        b = std::make_unique<PhoneProcess>(ZELKO_PHONE_PROGRAM, folder_b.path(), &sb);
        ASSERT_TRUE(a->wait_for("event ready", 10s));
        ASSERT_TRUE(b->wait_for("event ready", 10s));
    }
    void TearDown() override {
        if (!HasFailure()) return;
        for (auto [phone, folder] : {std::pair{a.get(), &folder_a}, std::pair{b.get(), &folder_b}}) {
            folder->keep();
            std::ofstream out(folder->path() + "/output.txt");
            for (const std::string& line : phone->texts())
                out << line << "\n";
        }
        std::printf("kept %s and %s\n", folder_a.path().c_str(), folder_b.path().c_str());
    }

    void call() {
        a->send("listen");
        ASSERT_TRUE(a->wait_for("recv 受信待ち開始"));
        b->send("connect");
        ASSERT_TRUE(a->wait_for("lamp video 1213 green", 20s));
        ASSERT_TRUE(b->wait_for("lamp video 1213 green", 20s));
    }
    static void video_on(PhoneProcess& phone) {
        const std::size_t from = phone.count();
        for (const char* c : {"display start", "camera on", "capture start"})
            phone.send(c);
        ASSERT_TRUE(phone.wait_for("enable video 1169 1", 10s, from)) << "capture did not start";
    }
    // The last picture `phone` received, saved and read back.
    Saved saved(PhoneProcess& phone, const Folder& folder) {
        const std::string path = folder.path() + "/picture-" + std::to_string(++m_saves) + ".png";
        Saved out;
        const std::optional<unsigned> count = received_pictures(phone, path);
        if (!count) return out;
        out.count = *count;
        out.number = test_support::picture_number(QImage(QString::fromStdString(path)));
        return out;
    }
    // New pictures come, in order (a restarted capture counts from 0 again,
    // so the order is read among pictures that came after this call).
    void expect_pictures_coming(PhoneProcess& phone, const Folder& folder, const char* what) {
        const unsigned before = saved(phone, folder).count;
        Saved first = saved(phone, folder);
        for (int i = 0; i < 50 && first.count < before + 5; ++i) {
            std::this_thread::sleep_for(200ms);
            first = saved(phone, folder);
        }
        ASSERT_GE(first.count, before + 5) << what;
        ASSERT_GE(first.number, 0) << what << ": the counter cannot be read";
        std::this_thread::sleep_for(1s);
        const Saved later = saved(phone, folder);
        EXPECT_GT(later.count, first.count) << what;
        EXPECT_GT(later.number, first.number) << what;
    }
    // A second of the call's statistics counts sound from the peer.
    static bool hears(PhoneProcess& phone) {
        const std::string prefix = "text stat 1127 ";
        std::size_t from = phone.count();
        for (int second = 0; second < 5; ++second) {
            std::optional<std::size_t> at = phone.wait_for_prefix(prefix, 3s, from);
            if (!at) return false;
            if (std::stoul(phone.line(*at).text.substr(prefix.size())) > 0) return true;
            from = *at + 1;
        }
        return false;
    }
    // No picture arrives for a while once those under way are in.
    void expect_pictures_stopped(PhoneProcess& phone, const Folder& folder, const char* what) {
        std::this_thread::sleep_for(1s);
        const unsigned before = saved(phone, folder).count;
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(saved(phone, folder).count, before) << what;
    }

    Folder folder_a{"zelko-video-a"}, folder_b{"zelko-video-b"};
    std::unique_ptr<PhoneProcess> a, b;
    int m_saves = 0;
};

TEST_F(VideoCall, PicturesCrossBothWaysInBothModesAndEndWithTheCall) {
    ASSERT_NO_FATAL_FAILURE(call());
    const std::size_t call_up_a = a->count();
    b->send("jpeg");
    ASSERT_NO_FATAL_FAILURE(video_on(*a));
    ASSERT_NO_FATAL_FAILURE(video_on(*b));
    ASSERT_NO_FATAL_FAILURE(expect_pictures_coming(*a, folder_a, "JPEG mode to A"));
    ASSERT_NO_FATAL_FAILURE(expect_pictures_coming(*b, folder_b, "codec mode to B"));

    // The modes change over while the call stays up.
    for (auto [phone, mode] : {std::pair{a.get(), "jpeg"}, std::pair{b.get(), "codec MSVC"}}) {
        const std::size_t from = phone->count();
        phone->send("capture stop");
        phone->send(mode);
        phone->send("capture start");
        ASSERT_TRUE(phone->wait_for("enable video 1169 1", 10s, from)) << mode;
    }
    expect_pictures_coming(*a, folder_a, "codec mode to A");
    expect_pictures_coming(*b, folder_b, "JPEG mode to B");

    // B stops sending: A sees no more pictures, but still hears B.
    b->send("send off");
    expect_pictures_stopped(*a, folder_a, "send off");
    EXPECT_TRUE(hears(*a));
    expect_pictures_coming(*b, folder_b, "the other way still");
    EXPECT_TRUE(a->stays_without("blink main 1112 blinking", 500ms, call_up_a)); // still up

    // The hang-up ends the capture on both sides.
    const std::size_t from_a = a->count(), from_b = b->count();
    b->send("disconnect");
    for (PhoneProcess* phone : {a.get(), b.get()}) {
        const std::size_t from = phone == a.get() ? from_a : from_b;
        EXPECT_TRUE(phone->wait_for("lamp video 1214 red", 15s, from));
        EXPECT_TRUE(phone->wait_for("enable video 1169 0", 15s, from));
    }
    expect_pictures_stopped(*b, folder_b, "after the hang-up");
    EXPECT_EQ(a->quit(), 0);
    EXPECT_EQ(b->quit(), 0);
}

} // namespace
