#pragma once
// Cvars: the engine's named settings. One CvarRegistry, shared by std::shared_ptr between the
// App, the console and the command callbacks, holds every Cvar behind a reader-writer lock;
// names are exact-case. The registry also writes and restores the config-file text
// (krconfig.cfg): `seta name "value"` lines for the ARCHIVE cvars.
//
//   auto cvars = std::make_shared<CvarRegistry>();
//   cvars->register_cvar("sensitivity", "5.0", CvarFlags::ARCHIVE);
//   float sensitivity = cvars->get_float("sensitivity").value_or(5.0f);
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

namespace kr::common {

// Bits of Cvar::flags.
struct CvarFlags {
    static constexpr std::uint32_t ARCHIVE = 0x1;        // written to the config file
    static constexpr std::uint32_t INIT = 0x10;          // read-only: set refuses it
    static constexpr std::uint32_t LATCH = 0x40;         // set fills latched_value only
    static constexpr std::uint32_t USER_CREATED = 0x80;  // created by set or by the config restore
};

// The number forms of a value text.
struct CvarNumbers {
    float float_value = 0.0f;
    std::int32_t int_value = 0;

    bool operator==(const CvarNumbers&) const = default;
};

// Float: the shared number syntax over the whole text, else 0. Integer: the whole text as a
// decimal i32 with an optional sign, else the float truncated and clamped to the i32 range
// (NaN gives 0).
CvarNumbers parse_cvar_numbers(std::string_view text);

struct Cvar {
    std::string name;
    std::string value;
    std::string reset_value;  // the default, restored by reset
    std::optional<std::string> latched_value;
    std::uint32_t flags = 0;
    std::uint32_t modification_count = 0;  // +1 each time the value text changes
    float float_value = 0.0f;              // derived from value, never set on its own
    std::int32_t int_value = 0;

    // Value and default both `value`, count 0, numbers parsed from the value.
    Cvar(std::string name, std::string value, std::uint32_t flags);

    bool operator==(const Cvar&) const = default;
};

// What a config restore did: lines applied (already-current values count) and one error text
// per rejected line, in line order.
struct ConfigLoadReport {
    std::size_t applied = 0;
    std::vector<std::string> errors;
};

class CvarRegistry {
public:
    CvarRegistry() = default;
    CvarRegistry(const CvarRegistry&) = delete;
    CvarRegistry& operator=(const CvarRegistry&) = delete;

    // A new name is inserted with `default_value` and `flags`. An existing one keeps its value and
    // count, gains `flags` and takes `default_value` as its reset text. Returns the stored cvar.
    Cvar register_cvar(std::string_view name, std::string_view default_value, std::uint32_t flags);

    // An unknown name is created (USER_CREATED) with the value. INIT refuses with a Cvar error;
    // LATCH stores the value in the latched slot only; otherwise a changed value is applied.
    Result<void> set(std::string_view name, std::string_view value);

    std::optional<Cvar> get(std::string_view name) const;
    std::optional<std::string> get_string(std::string_view name) const;
    std::optional<float> get_float(std::string_view name) const;
    std::optional<std::int32_t> get_int(std::string_view name) const;

    // Sets the name back to its reset text, through set (so INIT and LATCH still apply).
    Result<void> reset(std::string_view name);

    // Every name, ascending by bytes.
    std::vector<std::string> sorted_names() const;

    // The whole config-file text: two comment lines, then `seta name "value"` for each ARCHIVE
    // cvar in name order, with LF, CR, '"' and '\' escaped in the value.
    std::string write_config() const;

    // Applies config-file text line by line. Bad lines become error texts; the others still
    // apply. Unknown names are created ARCHIVE | USER_CREATED. The text should be UTF-8.
    ConfigLoadReport load_config(std::string_view text);

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    using Map = std::unordered_map<std::string, Cvar, NameHash, std::equal_to<>>;

    // The cvar of `name`, inserting Cvar(name, value, flags) when absent. Caller holds the write lock.
    Cvar& find_or_insert(std::string_view name, std::string_view value, std::uint32_t flags);

    // A new value text with its numbers re-derived and the count bumped.
    static void apply_value(Cvar& cvar, std::string_view value);

    mutable std::shared_mutex mutex_;
    Map cvars_;
};

}  // namespace kr::common
