/*
 * Builds the App from the start-up options and settles its network mode before the first frame.
 * The constructor fills the menu and downloader from the default catalogue, starts the frame
 * clock, then hands the mode request to set_up_net_mode, which leaves either demo playback or solo
 * play. The destructor closes a demo recording still in progress.
 */
#include "engine/app.hpp"

#include "common/log.hpp"
#include "engine/paths.hpp"

namespace kr::engine {

App::App(std::shared_ptr<const filesystem::Vfs> vfs_in, std::uint32_t width, std::uint32_t height,
         std::optional<std::string> start_map_in, NetModeRequest mode, bool vr_flag, std::uint8_t bots,
         bool spectate, std::optional<std::string> team, std::optional<std::filesystem::path> record)
    : vfs(std::move(vfs_in)), start_map(std::move(start_map_in)), window_width(width), window_height(height) {
    // Menu and download catalogue.
    for (const auto& entry : default_catalog()) {
        // Each row pairs the entry's id with its display text; an entry without an author shows a
        // question mark.
        menu.catalogue.emplace_back(entry.id, entry.title + " — " + entry.author.value_or("?"));
    }
    // Reads the member, since the parameter was moved from in the initialiser list. A start map
    // skips the menu.
    menu.open = !start_map.has_value();
    map_downloader.entries = default_catalog();

    frame_clock = std::chrono::steady_clock::now();
    userinfo = engine::userinfo(spectate, team);

    // Noted before the request is moved away, because the bot count below depends on it.
    const bool server_requested = std::holds_alternative<net_request::Server>(mode);
    set_up_net_mode(std::move(mode), bots);
    // Demo recording needs a client connection; solo, server and playback ignore the path.
    (void)record;

    if (vr_flag) {
        KR_WARN("kr::vr", "vr: scaffold seulement — OpenXR non branché, rendu mono conservé");
    } else {
        KR_DEBUG("kr::vr", "vr: désactivé (pas de --vr)");
    }

    // A listen server makes its own bots; locally there are none then.
    initial_bots = server_requested ? 0 : bots;
}

App::~App() {
    if (demo_recorder_) {
        // A destructor cannot return the failure of the final write, so it is logged here.
        if (auto done = demo_recorder_->finish(); !done) {
            KR_WARN("kr::net::client", "net/client: I/O demo, arrêt de l'enregistrement : {}", done.error());
        }
    }
}

// The request is taken by value so its alternatives can be inspected in place. Every path assigns
// net_mode.
void App::set_up_net_mode(NetModeRequest request, std::uint8_t) {
    if (auto* demo = std::get_if<net_request::Demo>(&request)) {
        auto records = read_demo_file(demo->path);
        if (!records) {
            // A demo that cannot be read does not stop the start-up; the game goes on in solo
            // mode.
            KR_WARN("kr::net", "net: ouverture démo échouée ({}), fallback solo", records.error());
            net_mode = net_mode::Solo{};
            return;
        }
        // Logged before the records are moved into the playback, while their count can still be
        // read.
        KR_INFO("kr::net", "net: lecture démo `{}` ({} records)", demo->path.string(), records.value().size());
        net_mode::DemoPlayback playback;
        playback.path = demo->path;
        playback.records = std::move(records).value();
        net_mode = std::move(playback);
        return;
    }
    if (std::holds_alternative<net_request::Server>(request) || std::holds_alternative<net_request::Client>(request)) {
        // The listen server and the client connection are not part of this build yet.
        KR_WARN("kr::net", "net: mode réseau indisponible dans cette version, fallback solo");
    }
    net_mode = net_mode::Solo{};
}

}  // namespace kr::engine
