// The send-compression dialog's codec table: the codec wrapper's list of
// codecs that can compress camera pictures, one entry per FourCC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace phone {

struct CodecChoice {
    std::uint32_t fourcc;
    std::string description;
};

// The table holds at most this many codecs: the first ones listed stay,
// later FourCCs are left out.
inline constexpr std::size_t max_codec_choices = 100;

// Entries as GetCompDrvName gives them ("MSVC Microsoft Video 1"), in
// order: the first entry of each FourCC stays, with the text from its sixth
// byte on as the description; entries shorter than four bytes are skipped.
std::vector<CodecChoice> codec_choices(const std::vector<std::string>& entries);
// The installed codecs, from the codec wrapper.
std::vector<std::string> installed_codec_entries();
// The index of `fourcc` in `choices`, or -1 (nothing is selected).
int codec_choice_index(const std::vector<CodecChoice>& choices, std::uint32_t fourcc);

} // namespace phone
