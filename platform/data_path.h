#pragma once
// Where a program finds the files it ships with (help pages): beside the
// program in the build tree, ../share/zelko in an installed tree. Found from
// the program's own location, never from the working directory, so a phone
// started from any folder finds its help.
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

} // namespace platform
