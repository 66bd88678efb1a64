// The codec wrapper's self-test: the picture of "tst.bmp" in the current
// directory compressed once with "XVID", written as "tstwrt.bmp" (a 14-byte
// file header, the 40-byte compressed header, the compressed bytes).
#pragma once

#include <string>

namespace dravik {

inline constexpr std::size_t self_test_capacity = 900000;

// Reads at most `self_test_capacity` picture bytes, fewer when the file
// says or holds fewer; its header's sizes are not trusted further. Writes
// nothing when there is no picture to write. Returns false then.
bool run_self_test(const std::string& input_path, const std::string& output_path);

} // namespace dravik
