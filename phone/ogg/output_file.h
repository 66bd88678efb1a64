// An output file written under a temporary name in its own folder and put in
// place by a rename only once it is complete: an output that failed half
// way never looks finished, and an older file of that name stays as it was.
#pragma once

#include <cstdio>
#include <string>

namespace phone::ogg {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `path` ("wb"). False, with errno's
    // text in error(), when the folder cannot be written or `path` is a
    // folder.
    bool open(const std::string& path);
    std::FILE* file() const { return m_file; }
    const std::string& temporary_path() const { return m_temporary; }
    const std::string& error() const { return m_error; }

    // Closes the file and renames it to the path given at open. False (the
    // temporary removed) when the close or the rename fails.
    bool commit();
    // Closes and removes the temporary file.
    void discard();

  private:
    std::FILE* m_file = nullptr;
    std::string m_path, m_temporary, m_error;
};

} // namespace phone::ogg
