// Config-file text and console lines from arbitrary bytes: nothing may crash, and whatever the
// restore kept must write out and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/command.hpp"
#include "common/cvar.hpp"
#include "common/text.hpp"

namespace {

// Names that the unquoted name field cannot carry back.
bool round_trips(std::string_view name) {
    return name.find('"') == std::string_view::npos && name.find("//") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const kr::common::CommandTokens tokens = kr::common::tokenize_command_line(text);
    std::size_t token_bytes = 0;
    for (const auto& token : tokens) token_bytes += token.size();
    if (token_bytes > size || tokens.size() > size) std::abort();

    kr::common::CvarRegistry cvars;
    cvars.register_cvar("sensitivity", "5.0", kr::common::CvarFlags::ARCHIVE);
    cvars.register_cvar("version", "kr-forge 1.0", kr::common::CvarFlags::INIT);
    const auto report = cvars.load_config(text);
    if (report.applied + report.errors.size() > size) std::abort();
    if (cvars.get_string("version") != "kr-forge 1.0") std::abort();

    if (!kr::common::is_valid_utf8(text)) return 0;
    for (const auto& name : cvars.sorted_names()) {
        if (!round_trips(name)) return 0;
    }
    const std::string written = cvars.write_config();
    kr::common::CvarRegistry restored;
    restored.register_cvar("version", "kr-forge 1.0", kr::common::CvarFlags::INIT);
    const auto second = restored.load_config(written);
    if (restored.write_config() != written) std::abort();
    // Only a version line, written once a config line touched it, is refused again.
    const bool version_written = (cvars.get("version")->flags & kr::common::CvarFlags::ARCHIVE) != 0;
    if (second.errors.size() != (version_written ? 1u : 0u)) std::abort();
    return 0;
}
