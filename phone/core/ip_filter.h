// Who may call: the allow and deny lists and the caller check. The tab edits
// a working copy; the check uses the active copy, which only a save replaces
// whole. One lock keeps a check and a save from overlapping, so a check sees
// the old lists or the new ones, never a mixture.
#pragma once

#include "phone/core/settings.h"

#include <array>
#include <functional>
#include <mutex>
#include <string>

namespace phone {

// The count labels of the lists' rows on the filter page, where a hit shows:
// the first row's id plus the entry's index.
inline constexpr int allow_count_label = 1271;
inline constexpr int deny_count_label = 1306;

struct FilterRecord {
    std::int32_t mode =
        1; // 1: everyone except the enabled deny entries; 0: enabled allow entries only
    std::array<FilterEntry, allow_entries> allow{};
    std::array<FilterEntry, deny_entries> deny{};
};

class IpFilter {
  public:
    enum class List { none, allow, deny };
    struct Verdict {
        bool accepted = true;
        List list = List::none; // the list whose entry matched, if any
        int index = -1;
        std::int32_t count = 0; // that entry's new hit count, to show
    };

    // Start-up: both copies from the settings.
    void load(const Settings& settings);
    FilterRecord working() const;
    void set_working(const FilterRecord& record);
    // A tab's edit of the working copy, made under the lock so that a hit
    // counted meanwhile is kept; `change` must not call back.
    void edit(const std::function<void(FilterRecord&)>& change);
    // Save: the working copy becomes the active one, and goes into the
    // settings to be written.
    void activate(Settings& settings);
    // Runs on the called side's pipe thread for every caller.
    Verdict check(const std::string& address);

  private:
    mutable std::mutex m_lock; // guards both copies
    FilterRecord m_working, m_active;
};

} // namespace phone
