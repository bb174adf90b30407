/*
 * Keeps named settings as text plus the float and integer parsed from it, in one map behind a
 * reader-writer lock. Lookups take the lock shared and hand back copies, so a caller holds nothing
 * that points into the map; register_cvar and set take it exclusively. find_or_insert and
 * apply_value do no locking and rely on their caller for it. A changed value text has its numbers
 * parsed again under the same lock, so readers never see the two disagree.
 */
#include "common/cvar.hpp"

#include <algorithm>
#include <mutex>

#include "common/numeric.hpp"
#include "common/text.hpp"

namespace kr::common {

void CvarRegistry::apply_value(Cvar& cvar, std::string_view value) {
    cvar.value = value;
    const CvarNumbers numbers = parse_cvar_numbers(cvar.value);
    cvar.float_value = numbers.float_value;
    cvar.int_value = numbers.int_value;
    ++cvar.modification_count;
}

CvarNumbers parse_cvar_numbers(std::string_view text) {
    CvarNumbers numbers;
    numbers.float_value = parse_f32(text).value_or(0.0f);
    const auto integer = parse_i32(text);
    // The integer parse goes first because a float can't hold every i32: 16777217 would come back
    // as 16777216. "1.9" fails it and truncates to 1, and "3000000000" clamps to 2147483647.
    numbers.int_value = integer ? *integer : saturating_cast<std::int32_t>(numbers.float_value);
    return numbers;
}

// reset_value copies the member, since value_in is already moved from; this needs value declared
// before reset_value.
Cvar::Cvar(std::string name_in, std::string value_in, std::uint32_t flags_in)
    : name(std::move(name_in)), value(std::move(value_in)), reset_value(value), flags(flags_in) {
    const CvarNumbers numbers = parse_cvar_numbers(value);
    float_value = numbers.float_value;
    int_value = numbers.int_value;
}

Cvar& CvarRegistry::find_or_insert(std::string_view name, std::string_view value, std::uint32_t flags) {
    auto it = cvars_.find(name);
    if (it == cvars_.end()) {
        it = cvars_.emplace(std::string(name), Cvar(std::string(name), std::string(value), flags)).first;
    }
    return it->second;
}

Cvar CvarRegistry::register_cvar(std::string_view name, std::string_view default_value, std::uint32_t flags) {
    std::unique_lock lock(mutex_);
    auto it = cvars_.find(name);
    if (it != cvars_.end()) {
        // Bits are only added, so a cvar first made by set keeps USER_CREATED after a later
        // registration.
        it->second.flags |= flags;
        it->second.reset_value = default_value;
        return it->second;
    }
    return find_or_insert(name, default_value, flags);
}

Result<void> CvarRegistry::set(std::string_view name, std::string_view value) {
    std::unique_lock lock(mutex_);
    // A cvar inserted here already holds the value, so the comparison below finds no change and
    // its count stays 0.
    Cvar& cvar = find_or_insert(name, value, CvarFlags::USER_CREATED);
    if (cvar.flags & CvarFlags::INIT) return EngineError::cvar(std::string(name), "read-only (INIT)");
    if (cvar.flags & CvarFlags::LATCH) {
        cvar.latched_value = std::string(value);
        return ok();
    }
    if (cvar.value != value) apply_value(cvar, value);
    return ok();
}

std::optional<Cvar> CvarRegistry::get(std::string_view name) const {
    std::shared_lock lock(mutex_);
    const auto it = cvars_.find(name);
    if (it == cvars_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> CvarRegistry::get_string(std::string_view name) const {
    std::shared_lock lock(mutex_);
    const auto it = cvars_.find(name);
    if (it == cvars_.end()) return std::nullopt;
    return it->second.value;
}

std::optional<float> CvarRegistry::get_float(std::string_view name) const {
    std::shared_lock lock(mutex_);
    const auto it = cvars_.find(name);
    if (it == cvars_.end()) return std::nullopt;
    return it->second.float_value;
}

std::optional<std::int32_t> CvarRegistry::get_int(std::string_view name) const {
    std::shared_lock lock(mutex_);
    const auto it = cvars_.find(name);
    if (it == cvars_.end()) return std::nullopt;
    return it->second.int_value;
}

Result<void> CvarRegistry::reset(std::string_view name) {
    std::string reset_value;
    {
        std::shared_lock lock(mutex_);
        const auto it = cvars_.find(name);
        // An unknown name must stop here, because set would create it.
        if (it == cvars_.end()) return EngineError::cvar(std::string(name), "not found");
        reset_value = it->second.reset_value;
    }
    // set locks the same mutex exclusively, so the shared lock has to be released first or this
    // thread would deadlock.
    return set(name, reset_value);
}

std::vector<std::string> CvarRegistry::sorted_names() const {
    std::vector<std::string> names;
    {
        std::shared_lock lock(mutex_);
        names.reserve(cvars_.size());
        for (const auto& entry : cvars_) names.push_back(entry.first);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kr::common
