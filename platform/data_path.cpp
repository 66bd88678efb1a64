/*
 * Finds a shipped file by asking the kernel where the running executable lies, then trying fixed
 * places relative to that folder. An empty string means failure at either step.
 */
#include "platform/data_path.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string program_directory() {
    char buffer[4096];
    // readlink() adds no terminating zero, so n alone gives the length.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // A program directly in the root folder gives "/", since an empty string would mean failure.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string find_data_file(std::string_view program_dir, std::string_view name) {
    // A name with a folder in it could climb out of both places.
    if (program_dir.empty() || name.empty() || name.find('/') != std::string_view::npos) return {};
    std::string dir(program_dir);
    if (dir.back() != '/') dir += '/';
    for (const char* under : {"", "../share/zelko/"}) {
        std::string candidate = dir + under + std::string(name);
        if (is_regular_file(candidate)) return candidate;
    }
    return {};
}

std::string find_program_data_file(std::string_view name) {
    return find_data_file(program_directory(), name);
}

} // namespace platform
