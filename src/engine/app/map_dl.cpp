#include "engine/app/map_dl.hpp"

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
        row("krdm_foundry", "The Foundry", "krdm_foundry.pk3", "Ilse Marten", "Fonderie compacte, trois étages, rail au centre"),
        row("krdm_aqueduct", "Old Aqueduct", "krdm_aqueduct.pk3", "T. Okafor", "Arches et couloirs d'eau, duel 1v1"),
        row("krdm_spire", "Spire of Ash", "krdm_spire.pk3", "Noor Haddad", "Tour verticale, jump pads et quad en haut"),
        row("krdm_cistern", "Cistern", "krdm_cistern.pk3", "Pavel Rusu", "Citerne souterraine, combat rapproché"),
        row("krctf_twinforts", "Twin Forts", "krctf_twinforts.pk3", "M. Lindqvist", "Deux forts symétriques pour le CTF"),
    };
}

}  // namespace kr::engine
