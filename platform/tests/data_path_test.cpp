#include "platform/data_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    static void write(const std::string& path, const char* text) {
        std::ofstream(path) << text;
    }
    std::string root;
};

TEST_F(DataPathTest, FindsTheFileBesideTheProgramOrInTheSharedFolder) {
    struct Case {
        const char* program_dir;  // under root
        const char* name;
        const char* expected;     // under root; "" when nothing is found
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
    struct stat st{};
    EXPECT_EQ(::stat((dir + "/data_path_test").c_str(), &st), 0) << dir;
    EXPECT_EQ(platform::find_program_data_file("data_path_test"), dir + "/data_path_test");
}

TEST(UserDataFolder, FollowsXdgDataHomeElseHomeAndIgnoresRelativePaths) {
    struct Case {
        const char* xdg_data_home; // null: unset
        const char* home;
        const char* expected;      // "" when there is no folder
    } cases[] = {
        {"/data", "/home/u", "/data/zelko"},
        {"/data/", "/home/u", "/data/zelko"},
        {"/", "/home/u", "/zelko"},
        {"/data", nullptr, "/data/zelko"},
        {nullptr, "/home/u", "/home/u/.local/share/zelko"},
        {nullptr, "/home/u/", "/home/u/.local/share/zelko"},
        {"", "/home/u", "/home/u/.local/share/zelko"},
        // Relative values are ignored, as if unset.
        {"data", "/home/u", "/home/u/.local/share/zelko"},
        {"./data", "/home/u", "/home/u/.local/share/zelko"},
        {"~/data", "/home/u", "/home/u/.local/share/zelko"},
        {"data", "home/u", ""},
        {nullptr, "", ""},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xdg_data_home ? c.xdg_data_home : "(unset)") + " " +
                     (c.home ? c.home : "(unset)"));
        EXPECT_EQ(platform::user_data_folder("zelko", c.xdg_data_home, c.home), c.expected);
    }
    EXPECT_EQ(platform::user_data_folder("zelkosvr", nullptr, "/h"), "/h/.local/share/zelkosvr");
}

// A throw-away root with a regular file in it, and the working directory
// put back afterwards.
class UserFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelko-user-folder-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        std::ofstream(root + "/file") << "not a folder";
        ASSERT_EQ(::mkdir((root + "/open").c_str(), 0755), 0);
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        start = cwd;
        for (const char* name : {"XDG_DATA_HOME", "HOME"})
            saved.emplace_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name))
                                                 : std::nullopt);
    }
    void TearDown() override {
        EXPECT_EQ(::chdir(start.c_str()), 0);
        const char* names[] = {"XDG_DATA_HOME", "HOME"};
        for (size_t i = 0; i < saved.size(); ++i) {
            if (saved[i])
                ::setenv(names[i], saved[i]->c_str(), 1);
            else
                ::unsetenv(names[i]);
        }
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    static mode_t mode_of(const std::string& path) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static std::string working_directory() {
        char cwd[4096];
        return ::getcwd(cwd, sizeof cwd) ? cwd : "";
    }
    std::string root, start;
    std::vector<std::optional<std::string>> saved;
};

TEST_F(UserFolderTest, MakesTheFolderPrivateOrSaysWhyNot) {
    struct Case {
        const char* folder;        // under root
        const char* error_part;    // "" when the folder must be there afterwards
        const char* new_folders[3]; // made here, so mode 0700
    } cases[] = {
        {"/a", "", {"/a"}},
        {"/b/c/zelko", "", {"/b", "/b/c", "/b/c/zelko"}},
        {"/d/zelko/", "", {"/d", "/d/zelko"}},
        // An existing folder is taken as it is.
        {"/open", "", {}},
        {"/open/zelko", "", {"/open/zelko"}},
        {"/file", "is there but is no folder", {}},
        {"/file/zelko", "Not a directory", {}},
        {"/file/x/zelko", "cannot make the folder", {}},
    };
    ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string error = platform::make_folder(root + c.folder);
        if (*c.error_part == '\0') {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
            EXPECT_NE(error.find(root + "/file"), std::string::npos) << error;
        }
        for (const char* made : c.new_folders) {
            if (made) {
                EXPECT_EQ(mode_of(root + made), 0700u) << made;
            }
        }
    }
    EXPECT_EQ(mode_of(root + "/open"), 0755u);
    EXPECT_NE(platform::make_folder("relative/zelko"), "");
    EXPECT_NE(platform::make_folder(""), "");
}

TEST_F(UserFolderTest, EntersTheChosenFolderOrStaysWhereItWas) {
    struct Case {
        std::optional<std::string> xdg_data_home; // under root when absolute
        std::optional<std::string> home;
        std::string expected;                     // under root; "" for an error
    } cases[] = {
        {"/xdg", "/home", "/xdg/zelkotest"},
        {std::nullopt, "/home", "/home/.local/share/zelkotest"},
        {"relative", "/home", "/home/.local/share/zelkotest"},
        // The second start finds the folder already there.
        {"/xdg", "/home", "/xdg/zelkotest"},
        {"/file", "/home", ""},
        {std::nullopt, std::nullopt, ""},
        {"relative", "relative", ""},
    };
    auto under_root = [this](const std::optional<std::string>& v) -> std::optional<std::string> {
        if (v && v->front() == '/') return root + *v;
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg_data_home.value_or("(unset)") + " " + c.home.value_or("(unset)"));
        ASSERT_EQ(::chdir(start.c_str()), 0);
        set("XDG_DATA_HOME", under_root(c.xdg_data_home));
        set("HOME", under_root(c.home));
        const platform::UserFolder folder = platform::enter_user_data_folder("zelkotest");
        if (c.expected.empty()) {
            EXPECT_NE(folder.error, "");
            EXPECT_EQ(working_directory(), start);
        } else {
            EXPECT_EQ(folder.error, "");
            EXPECT_EQ(folder.path, root + c.expected);
            EXPECT_EQ(working_directory(), root + c.expected);
        }
    }
}

TEST(TakeOption, RemovesEveryCopyAndKeepsTheRestInOrder) {
    struct Case {
        std::vector<std::string> arguments; // after the program's name
        bool found;
        std::vector<std::string> left;
    } cases[] = {
        {{}, false, {}},
        {{"--home"}, true, {}},
        {{"--headless", "--home"}, true, {"--headless"}},
        {{"--home", "-style", "fusion", "--home"}, true, {"-style", "fusion"}},
        {{"--homes", "home", "-home", "--home=x"}, false, {"--homes", "home", "-home", "--home=x"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage{"zelko"};
        storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        EXPECT_EQ(platform::take_option(argc, argv.data(), platform::home_option), c.found);
        ASSERT_EQ(argc, static_cast<int>(c.left.size()) + 1);
        EXPECT_STREQ(argv[0], "zelko");
        for (size_t i = 0; i < c.left.size(); ++i)
            EXPECT_EQ(argv[i + 1], c.left[i]);
        EXPECT_EQ(argv[argc], nullptr);
    }
}

}  // namespace
