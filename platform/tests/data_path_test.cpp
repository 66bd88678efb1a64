#include "platform/data_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A throw-away tree laid out like both the build tree and an installed one:
//   root/build/zelko-help.html          (beside the program)
//   root/bin/                           (installed program, no file beside)
//   root/share/zelko/zelko-help.html    (installed data)
//   root/lonely/zelko-help.html         (only beside)
//   root/dir/folder.html/               (a folder, not a file)
class DataPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelko-data-path-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* dir : {"/build", "/bin", "/share", "/share/zelko", "/lonely", "/dir"})
            ASSERT_EQ(::mkdir((root + dir).c_str(), 0700), 0);
        write(root + "/build/zelko-help.html", "beside");
        write(root + "/share/zelko/zelko-help.html", "installed");
        write(root + "/share/zelko/only-installed.html", "installed");
        write(root + "/lonely/zelko-help.html", "lonely");
        ASSERT_EQ(::mkdir((root + "/dir/folder.html").c_str(), 0700), 0);
    }
    void TearDown() override {
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    static void write(const std::string& path, const char* text) { std::ofstream(path) << text; }
    std::string root;
};

TEST_F(DataPathTest, FindsTheFileBesideTheProgramOrInTheSharedFolder) {
    struct Case {
        const char* program_dir; // under root
        const char* name;
        const char* expected; // under root; "" when nothing is found
    } cases[] = {
        {"/build", "zelko-help.html", "/build/zelko-help.html"},
        {"/build/", "zelko-help.html", "/build/zelko-help.html"},
        {"/bin", "zelko-help.html", "/bin/../share/zelko/zelko-help.html"},
        {"/bin/", "only-installed.html", "/bin/../share/zelko/only-installed.html"},
        {"/lonely", "zelko-help.html", "/lonely/zelko-help.html"},
        {"/bin", "missing.html", ""},
        // A folder of that name is not the page.
        {"/dir", "folder.html", ""},
        // Names with a folder part are refused rather than followed.
        {"/bin", "../share/zelko/zelko-help.html", ""},
        {"/bin", "", ""},
    };
    for (const Case& c : cases) {
        std::string want = *c.expected ? root + c.expected : "";
        EXPECT_EQ(platform::find_data_file(root + c.program_dir, c.name), want)
            << c.program_dir << " " << c.name;
    }
    EXPECT_EQ(platform::find_data_file("", "zelko-help.html"), "");
}

TEST(ProgramDirectory, IsTheFolderOfTheRunningTestProgram) {
    std::string dir = platform::program_directory();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(dir.front(), '/');
    // This test program itself lives there under its own name.
    struct stat st {};
    EXPECT_EQ(::stat((dir + "/data_path_test").c_str(), &st), 0) << dir;
    EXPECT_EQ(platform::find_program_data_file("data_path_test"), dir + "/data_path_test");
}

} // namespace
