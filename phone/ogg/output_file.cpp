/*
 * Output is written to a hidden temporary beside the target, and commit moves it over the target
 * name in one rename. open first discards whatever an earlier open left, so one object can serve
 * several outputs in turn. Between calls m_file and m_temporary are either both set or both empty,
 * which is why discard after a commit does nothing.
 */
#include "phone/ogg/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace phone::ogg {

namespace fs = std::filesystem;

bool OutputFile::open(const std::string& path) {
    discard();
    m_path = path;
    m_error.clear();
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        m_error = "is a directory";
        return false;
    }
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::random_device seed;
    std::mt19937 generator(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For the target "a.ogg" this gives a name like ".a.ogg.part812-90210", which neither
        // another process nor an earlier leftover is likely to hold.
        const std::string name = "." + target.filename().string() + ".part" +
                                 std::to_string(::getpid()) + "-" + std::to_string(generator());
        const std::string candidate = (folder / name).string();
        // 0666 so that the umask gives the output the rights any new file
        // gets, as a file opened with "wb" would have.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // O_EXCL refuses a name that exists, so a clash only draws another number, while other
            // errors end the open at once.
            if (errno == EEXIST) continue;
            m_error = std::strerror(errno);
            return false;
        }
        m_file = ::fdopen(fd, "wb");
        if (!m_file) {
            m_error = std::strerror(errno);
            ::close(fd);
            ::unlink(candidate.c_str());
            return false;
        }
        m_temporary = candidate;
        return true;
    }
    m_error = "no free temporary name";
    return false;
}

bool OutputFile::commit() {
    if (!m_file) return false;
    // fflush hands the buffered bytes to the kernel and fsync puts them on disk, both before the
    // rename, so that the target name does not come to stand for data still in memory.
    const bool written = std::fflush(m_file) == 0 && ::fsync(::fileno(m_file)) == 0;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!written || !closed) {
        m_error = std::strerror(errno);
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        return false;
    }
    if (std::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        m_error = std::strerror(errno);
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        return false;
    }
    m_temporary.clear();
    return true;
}

void OutputFile::discard() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

} // namespace phone::ogg
