/*
 * Decides whether a calling address is let in, and counts the hits of each list entry. Edits
 * change m_working alone, while check decides by m_active; load and activate make the two equal.
 * Each method holds m_lock while it touches either copy.
 */
#include "phone/core/ip_filter.h"

namespace phone {

namespace {

constexpr std::int32_t count_modulo = 4096;

bool matches(const FilterEntry& e, const std::array<std::uint8_t, 4>& a) {
    return e.used == 1 && e.enabled == 1 && e.address[0] == a[0] && e.address[1] == a[1] &&
           e.address[2] == a[2] && e.address[3] == a[3];
}

} // namespace

void IpFilter::load(const Settings& s) {
    std::lock_guard guard(m_lock);
    m_working = {s.allmode, s.allow, s.deny};
    m_active = m_working;
}

FilterRecord IpFilter::working() const {
    std::lock_guard guard(m_lock);
    return m_working;
}

void IpFilter::set_working(const FilterRecord& record) {
    std::lock_guard guard(m_lock);
    m_working = record;
}

void IpFilter::edit(const std::function<void(FilterRecord&)>& change) {
    std::lock_guard guard(m_lock);
    change(m_working);
}

void IpFilter::activate(Settings& s) {
    std::lock_guard guard(m_lock);
    m_active = m_working;
    s.allmode = m_working.mode;
    s.allow = m_working.allow;
    s.deny = m_working.deny;
}

// The first matching entry decides: it accepts in allow mode and refuses in deny mode. Without a
// match, the deny list accepts.
IpFilter::Verdict IpFilter::check(const std::string& address) {
    const std::array<std::uint8_t, 4> caller = parse_address(address);
    std::lock_guard guard(m_lock);
    // Any mode but 0 is the deny list's, as the settings' default 1 is.
    const bool allow_mode = m_active.mode == 0;
    FilterEntry* active = allow_mode ? m_active.allow.data() : m_active.deny.data();
    FilterEntry* working = allow_mode ? m_working.allow.data() : m_working.deny.data();
    const int entries = allow_mode ? allow_entries : deny_entries;
    for (int i = 0; i < entries; ++i) {
        FilterEntry& e = active[i];
        if (!matches(e, caller)) continue;
        // The count wraps, so 4095 is followed by 0.
        e.count = (e.count + 1) % count_modulo;
        // The hit is also counted in the working copy, or the next activate would put the old
        // count back.
        working[i].count = (working[i].count + 1) % count_modulo;
        return {allow_mode, allow_mode ? List::allow : List::deny, i, e.count};
    }
    if (!allow_mode) return {};
    // An allow list with nothing in it lets everyone in.
    for (const FilterEntry& e : m_active.allow)
        if (e.used == 1) return {false, List::none, -1, 0};
    return {};
}

} // namespace phone
