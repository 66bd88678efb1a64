#include "platform/data_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool is_regular_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string program_directory() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string find_data_file(std::string_view program_dir, std::string_view name) {
    // A name with a folder in it could climb out of both places.
    if (program_dir.empty() || name.empty() || name.find('/') != std::string_view::npos)
        return {};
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

std::string user_data_folder(std::string_view program, const char* xdg_data_home,
                             const char* home) {
    std::string base;
    if (xdg_data_home && xdg_data_home[0] == '/') {
        base = xdg_data_home;
    } else if (home && home[0] == '/') {
        base = home;
        if (base.back() != '/') base += '/';
        base += ".local/share";
    } else {
        return {};
    }
    if (base.back() != '/') base += '/';
    return base + std::string(program);
}

std::string make_folder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return "\"" + folder + "\" is not an absolute folder";
    // Each parent from the top down; the last step is the folder itself.
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0700) != 0 &&
            errno != EEXIST)
            return "cannot make the folder " + part + ": " + std::strerror(errno);
        if (end == std::string::npos) break;
    }
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0)
        return "cannot reach the folder " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return folder + " is there but is no folder";
    return {};
}

UserFolder enter_user_data_folder(std::string_view program) {
    UserFolder result;
    result.path = user_data_folder(program, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (result.path.empty()) {
        result.error = "no folder for its files: neither XDG_DATA_HOME nor HOME names an "
                       "absolute folder";
        return result;
    }
    result.error = make_folder(result.path);
    if (result.error.empty() && ::chdir(result.path.c_str()) != 0)
        result.error = "cannot work in the folder " + result.path + ": " + std::strerror(errno);
    return result;
}

bool take_option(int& argc, char** argv, std::string_view option) {
    int kept = argc > 0 ? 1 : 0;
    for (int i = kept; i < argc; ++i)
        if (option != argv[i]) argv[kept++] = argv[i];
    const bool found = kept != argc;
    argv[kept] = nullptr;
    argc = kept;
    return found;
}

}  // namespace platform
