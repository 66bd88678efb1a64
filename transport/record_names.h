// Names of recording files: split a path, and build numbered and
// time-stamped names beside it.
#pragma once

#include <string>

namespace transport {

struct PathParts {
    std::string directory; // up to and including the last '/'; empty without one
    std::string name;
};
PathParts split_path(const std::string& path);

struct NameParts {
    std::string base;      // before the last '.'
    std::string extension; // after it; empty without one
};
NameParts split_extension(const std::string& name);

// directory + '/' (unless empty or already there) + base + DDHHMMSS + '.' + extension
std::string time_stamped_name(const std::string& directory, const std::string& base,
                              const std::string& extension);
// directory + '/' (same rule) + base + "%02d" of number + '.' + extension
std::string numbered_name(int number, const std::string& directory, const std::string& base,
                          const std::string& extension);

} // namespace transport
