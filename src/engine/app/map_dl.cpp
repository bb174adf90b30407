/*
 * Builds the built-in map list and answers questions about ids and job states for the downloader.
 * Nothing here keeps state or takes the mutex: the state functions work on the variant they are
 * given, such as the copy that status() makes under the lock. The fmt formatter in the header goes
 * through to_debug_string, so logged states take their text from here.
 */
#include "engine/app/map_dl.hpp"

#include <type_traits>

namespace kr::engine {

std::vector<MapEntry> default_catalog() {
    const auto row = [](std::string id, std::string title, std::string file, std::string author,
                        std::string description) {
        MapEntry entry;
        entry.id = std::move(id);
        entry.title = std::move(title);
        entry.url = "https://maps.krforge.net/maps/downloads/" + file;
        entry.author = std::move(author);
        entry.description = std::move(description);
        return entry;
    };
    return {
        row("krdm_foundry", "The Foundry", "krdm_foundry.pk3", "Ilse Marten",
            "Fonderie compacte, trois étages, rail au centre"),
        row("krdm_aqueduct", "Old Aqueduct", "krdm_aqueduct.pk3", "T. Okafor",
            "Arches et couloirs d'eau, duel 1v1"),
        row("krdm_spire", "Spire of Ash", "krdm_spire.pk3", "Noor Haddad",
            "Tour verticale, jump pads et quad en haut"),
        row("krdm_cistern", "Cistern", "krdm_cistern.pk3", "Pavel Rusu",
            "Citerne souterraine, combat rapproché"),
        row("krctf_twinforts", "Twin Forts", "krctf_twinforts.pk3", "M. Lindqvist",
            "Deux forts symétriques pour le CTF"),
    };
}

bool valid_map_id(std::string_view id) {
    // Lengths 1 to 32 pass; an empty id or one of 33 characters is refused before the scan.
    if (id.empty() || id.size() > 32) return false;
    for (const char c : id) {
        // Dots and slashes fail too, so an id cannot carry an extension or a folder: "krdm_spire"
        // passes, "../a" stops at its first character.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool map_dl_active(const MapDlState& state) {
    // Idle, Done and Error all count as free, so a finished or failed job does not read as active.
    return std::holds_alternative<map_dl::Downloading>(state) ||
           std::holds_alternative<map_dl::Verifying>(state) ||
           std::holds_alternative<map_dl::Extracting>(state);
}

std::string to_debug_string(const MapDlState& state) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            // S has to be the bare type: decltype(s) is a const reference, which would match none
            // of these comparisons.
            if constexpr (std::is_same_v<S, map_dl::Idle>) {
                return "Idle";
            } else if constexpr (std::is_same_v<S, map_dl::Downloading>) {
                // Doubled braces print as single ones, and {:?} quotes and escapes the text.
                return fmt::format("Downloading {{ id: {:?}, received: {}, total: {} }}", s.id, s.received,
                                   s.total);
            } else if constexpr (std::is_same_v<S, map_dl::Verifying>) {
                return fmt::format("Verifying {{ id: {:?} }}", s.id);
            } else if constexpr (std::is_same_v<S, map_dl::Extracting>) {
                return fmt::format("Extracting {{ id: {:?} }}", s.id);
            } else if constexpr (std::is_same_v<S, map_dl::Done>) {
                return fmt::format("Done {{ id: {:?}, path: {:?} }}", s.id, s.path.string());
            } else {
                // Only Error is left here; a new alternative without its own branch would land
                // here too, and compile only if it had id and message.
                return fmt::format("Error {{ id: {:?}, message: {:?} }}", s.id, s.message);
            }
        },
        state);
}

}  // namespace kr::engine
