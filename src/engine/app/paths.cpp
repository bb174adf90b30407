/*
 * Works out where the per-user config file lives, whether a folder holds the base pak, and which
 * number the next screenshot gets. The config path depends only on the environment getter passed
 * in, while the other two look at the disk and turn file system errors into a plain answer instead
 * of an exception. Screenshot numbers are read back from the file names, so no counter is stored.
 */
#include "engine/app/paths.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "common/text.hpp"

namespace kr::engine {

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> config_file_path(const EnvGetter& env) {
    const auto usable = [&](const char* name, bool empty_ok) -> std::optional<std::string> {
        auto value = env(name);
        if (!value || !common::is_valid_utf8(*value)) return std::nullopt;
        if (value->empty() && !empty_ok) return std::nullopt;
        return value;
    };
    const std::filesystem::path file = std::filesystem::path("kr-forge") / "krconfig.cfg";
    // An empty APPDATA still wins and gives the relative path kr-forge/krconfig.cfg.
    if (auto appdata = usable("APPDATA", true)) return std::filesystem::path(*appdata) / file;
    if (auto xdg = usable("XDG_CONFIG_HOME", false)) return std::filesystem::path(*xdg) / file;
    if (auto home = usable("HOME", false)) return std::filesystem::path(*home) / ".config" / file;
    if (auto profile = usable("USERPROFILE", false)) return std::filesystem::path(*profile) / file;
    return std::nullopt;
}

bool has_base_pak(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto status = std::filesystem::status(folder / "basekr" / "pak0.pk3", ec);
    if (ec) return false;
    return std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

namespace {

std::optional<std::uint64_t> shot_number(const std::string& name) {
    // Ten is the shortest match: five characters of prefix, one digit and four of suffix.
    if (name.size() < 10 || !common::is_valid_utf8(name)) return std::nullopt;
    if (name.rfind("shot-", 0) != 0 || name.substr(name.size() - 4) != ".tga") return std::nullopt;
    std::string_view digits(name.data() + 5, name.size() - 9);
    // One leading plus is accepted, so shot-+0009.tga counts as 9; a plus with nothing after it is
    // refused below.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit sum cannot overflow however long the name is.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return value;
}

}  // namespace

std::uint64_t next_screenshot_number(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return 1;
    std::uint64_t largest = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // A listing that fails midway still counts the names read so far.
        if (ec) break;
        if (auto n = shot_number(it->path().filename().string())) largest = std::max(largest, *n);
    }
    return largest + 1;
}

std::string screenshot_file_name(std::uint64_t number) { return fmt::format("shot-{:04}.tga", number); }

}  // namespace kr::engine
