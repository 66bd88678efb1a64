#pragma once
// Where a program finds the files it ships with (help pages): beside the
// program in the build tree, ../share/zelko in an installed tree. Found from
// the program's own location, never from the working directory, so a phone
// started from any folder finds its help.
//
// And the folder a program works in when the desktop menu starts it: the
// programs keep their settings (zelko.ini, zelkosvr.ini), recordings and log
// in their working directory, which for a menu start is wherever the session
// happens to be. With --home a program first changes to a folder of its own
// under the user's data folder, so a terminal start stays as it was.
#include <string>
#include <string_view>

namespace platform {

// The folder holding the running program (from /proc/self/exe); empty if the
// link cannot be read.
std::string program_directory();

// The first existing file among program_dir/name and
// program_dir/../share/zelko/name; empty if neither exists.
std::string find_data_file(std::string_view program_dir, std::string_view name);

// find_data_file() for the running program.
std::string find_program_data_file(std::string_view name);

// The option that sends a program to its per-user folder.
inline constexpr std::string_view home_option = "--home";

// The per-user folder of `program`: $XDG_DATA_HOME/program, or
// $HOME/.local/share/program when XDG_DATA_HOME is unset, empty or relative
// (the XDG base directory rule: a relative path is ignored). Takes the two
// variables' values (null when unset); empty when neither gives an absolute
// folder.
std::string user_data_folder(std::string_view program, const char* xdg_data_home,
                             const char* home);

// Makes `folder` with any missing parents (mode 0700 each, as XDG asks of a
// data folder that is not there yet); an existing folder keeps its mode.
// Empty when the folder is there afterwards, else what went wrong.
std::string make_folder(const std::string& folder);

struct UserFolder {
    std::string path;  // the folder chosen, when there was one
    std::string error; // empty when the program now works in `path`
};

// user_data_folder() from the environment, made if missing, then made the
// working directory.
UserFolder enter_user_data_folder(std::string_view program);

// Removes every argument equal to `option` from argv (argc shrinks, the
// final null pointer stays), so that a parser that does not know the option
// never sees it; true when there was one.
bool take_option(int& argc, char** argv, std::string_view option);

}  // namespace platform
