/*
 * Splits and builds file names purely as text, without looking at the file system, so a built name
 * may already exist.
 */
#include "transport/record_names.h"

#include "platform/clock.h"

#include <cstdio>

namespace transport {

namespace {

std::string with_separator(const std::string& directory) {
    if (directory.empty() || directory.back() == '/') return directory;
    return directory + '/';
}

} // namespace

PathParts split_path(const std::string& path) {
    auto at = path.rfind('/');
    if (at == std::string::npos) return {"", path};
    return {path.substr(0, at + 1), path.substr(at + 1)};
}

NameParts split_extension(const std::string& name) {
    // Expects a name without its directory: "a.tar.gz" gives "a.tar" and "gz", but "v1.2/take"
    // would be cut inside the directory.
    auto at = name.rfind('.');
    if (at == std::string::npos) return {name, ""};
    return {name.substr(0, at), name.substr(at + 1)};
}

std::string time_stamped_name(const std::string& directory, const std::string& base,
                              const std::string& extension) {
    platform::LocalTime t = platform::local_time_now();
    char stamp[16];
    // The 10th at 09:05:07 gives "10090507"; with no month in it, the stamp can repeat.
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d", t.day, t.hour, t.minute, t.second);
    return with_separator(directory) + base + stamp + '.' + extension;
}

std::string numbered_name(int number, const std::string& directory, const std::string& base,
                          const std::string& extension) {
    char digits[16];
    // Two digits are a minimum: 7 gives "07", 123 gives "123".
    std::snprintf(digits, sizeof digits, "%02d", number);
    return with_separator(directory) + base + digits + '.' + extension;
}

} // namespace transport
