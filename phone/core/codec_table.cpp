/*
 * Turns the codec wrapper's text entries into the dialog's table and finds a FourCC in it. The
 * same search serves to drop repeated FourCCs while the table is built.
 */
#include "phone/core/codec_table.h"

#include "video/dravik.h"

namespace phone {

std::vector<CodecChoice> codec_choices(const std::vector<std::string>& entries) {
    std::vector<CodecChoice> choices;
    for (const std::string& entry : entries) {
        if (entry.size() < 4) continue;
        const std::uint32_t fourcc = VIDEO_FOURCC(entry[0], entry[1], entry[2], entry[3]);
        if (codec_choice_index(choices, fourcc) >= 0) continue;
        if (choices.size() == max_codec_choices) break;
        // The size test comes first because substr(5) would throw on a four-byte entry.
        choices.push_back({fourcc, entry.size() > 5 ? entry.substr(5) : std::string()});
    }
    return choices;
}

std::vector<std::string> installed_codec_entries() {
    std::vector<std::string> entries;
    // The callback captures nothing, so the vector reaches it through the context pointer.
    const Dravik_Codec_List list{&entries, [](void* context, const char* entry) {
                                     if (entry) static_cast<std::vector<std::string>*>(context)->push_back(entry);
                                 }};
    GetCompDrvName(&list);
    return entries;
}

int codec_choice_index(const std::vector<CodecChoice>& choices, std::uint32_t fourcc) {
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i].fourcc == fourcc) return static_cast<int>(i);
    return -1;
}

} // namespace phone
