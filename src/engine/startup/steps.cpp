/*
 * Turns parsed command-line options into what the engine starts with: a network mode, a base
 * folder and a mounted file system. The folder from resolve_base_folder is meant to be passed to
 * build_vfs, which mounts the game data, the mods and the project assets below it or beside it.
 * Bad input does not stop the start-up here: it is logged as a warning and replaced by solo play,
 * the working folder or an empty file system.
 */
#include "engine/startup/steps.hpp"

#include <system_error>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/text.hpp"

namespace kr::engine {

NetModeRequest choose_net_mode(const Cli& cli, GameType game_type, bool friendly_fire) {
    if (cli.play) {
        KR_INFO("kr::net", "net: mode DEMO PLAYBACK ← {}", cli.play->string());
        return net_request::Demo{*cli.play};
    }
    if (cli.connect) {
        // An option that is present settles the mode even when its address is bad: a broken
        // --connect gives solo and does not move on to --host.
        auto address = parse_socket_address(*cli.connect);
        if (!address) {
            KR_WARN("kr::net", "net: --connect '{}' invalide ({}), fallback solo", *cli.connect, address.error());
            return net_request::Solo{};
        }
        KR_INFO("kr::net", "net: mode CLIENT → {}", to_string(address.value()));
        return net_request::Client{address.value()};
    }
    if (cli.host) {
        auto address = parse_socket_address(*cli.host);
        if (!address) {
            KR_WARN("kr::net", "net: --host '{}' invalide ({}), fallback solo", *cli.host, address.error());
            return net_request::Solo{};
        }
        KR_INFO("kr::net", "net: mode SERVER @ {} (max {} clients, {}, ff={})", to_string(address.value()),
                cli.max_clients, to_string(game_type), friendly_fire);
        return net_request::Server{address.value(), cli.max_clients, game_type, friendly_fire};
    }
    return net_request::Solo{};
}

std::vector<std::filesystem::path> install_folders() {
#ifdef _WIN32
    std::vector<std::filesystem::path> out;
    // The order of this list matters, since resolve_base_folder takes the first folder that holds
    // the pak.
    for (const char* drive : {"C:", "D:", "E:", "F:"}) {
        out.emplace_back(std::string(drive) + "\\SteamLibrary\\steamapps\\common\\Korva 3 Arena");
    }
    out.emplace_back("C:\\Program Files (x86)\\Steam\\steamapps\\common\\Korva 3 Arena");
    out.emplace_back("C:\\Program Files\\Steam\\steamapps\\common\\Korva 3 Arena");
    out.emplace_back("C:\\Program Files (x86)\\Korva III Arena");
    out.emplace_back("C:\\Program Files\\Korva III Arena");
    return out;
#else
    return {};
#endif
}

std::filesystem::path resolve_base_folder(const Cli& cli, const EnvGetter& env,
                                          const std::vector<std::filesystem::path>& installs) {
    // The search is a lambda so that its many returns all pass through the single "vfs: base" log
    // line below.
    const auto chosen = [&]() -> std::filesystem::path {
        // An explicit --base is taken without looking for a pak in it, so a folder that does not
        // exist is returned too.
        if (cli.base) return *cli.base;
        // A value that is not valid UTF-8 is treated as if the variable were unset, with no
        // warning of its own. A readable value without the pak is warned about, and the search
        // goes on.
        if (auto value = env("KR_BASE"); value && common::is_valid_utf8(*value)) {
            if (has_base_pak(*value)) {
                KR_INFO("kr", "vfs: auto-detect via $KR_BASE → {}", *value);
                return std::filesystem::path(*value);
            }
            KR_WARN("kr", "vfs: $KR_BASE={} ne contient pas basekr/pak0.pk3", *value);
        }
        if (has_base_pak(".")) return ".";
        for (const auto& folder : installs) {
            if (has_base_pak(folder)) {
                KR_INFO("kr", "vfs: auto-detect install KR → {}", folder.string());
                return folder;
            }
        }
        KR_WARN("kr", "vfs: aucun basekr/ trouvé — rendu dégradé, utilise --base ou $KR_BASE");
        return ".";
    }();
    KR_INFO("kr", "vfs: base = {}", chosen.string());
    return chosen;
}

std::shared_ptr<const filesystem::Vfs> build_vfs(const std::filesystem::path& base,
                                                 const std::vector<std::string>& mods,
                                                 const std::filesystem::path& working_folder) {
    std::vector<std::filesystem::path> roots{base / "basekr"};
    for (const auto& mod : mods) roots.push_back(base / mod);

    auto vfs = std::make_shared<filesystem::Vfs>();
    // Captures vfs by reference because a failure swaps in a new, empty Vfs. That also drops the
    // roots mounted before the bad one, so the caller gets either the whole set or nothing.
    const auto mount = [&](const std::filesystem::path& root) -> bool {
        auto mounted = vfs->mount(root);
        if (mounted) return true;
        KR_WARN("kr_filesystem", "vfs: impossible de monter {} : {}", root.string(), mounted.error());
        KR_WARN("kr_filesystem", "vfs: fallback sur un VFS vide");
        vfs = std::make_shared<filesystem::Vfs>();
        return false;
    };
    const auto is_dir = [](const std::filesystem::path& p) {
        // The error_code overload does not throw: a path that cannot be examined counts as no
        // directory and is skipped.
        std::error_code ec;
        return std::filesystem::is_directory(p, ec);
    };

    bool ok = true;
    for (const auto& root : roots) {
        if (!is_dir(root)) {
            KR_DEBUG("kr_filesystem", "vfs: skipping missing dir {}", root.string());
            continue;
        }
        if (!mount(root)) {
            ok = false;
            break;
        }
    }
    const std::filesystem::path assets = working_folder / "assets";
    // Without the ok test, assets would be mounted alone into the Vfs that was just emptied by a
    // failing root.
    if (ok && is_dir(assets)) {
        KR_INFO("kr_filesystem", "vfs: ajout root projet `assets/` (override loose files)");
        ok = mount(assets);
    }
    if (ok) {
        KR_INFO("kr_filesystem", "vfs: mounted {} archives, {} indexed files", vfs->archive_count(),
                vfs->entry_count());
    }
    // Logged after a failure as well, where it reports 0 files and 0 archives.
    KR_INFO("kr_filesystem", "vfs: {} fichiers indexés ({} archives)", vfs->entry_count(), vfs->archive_count());
    return vfs;
}

}  // namespace kr::engine
