/*
 * Constructs the App in dependency order: console commands and cvars, saved settings, menu, clock,
 * then the network mode. Console hooks and app commands are tied to the shared command queue,
 * which the frame's executor later drains. The mode request ends in exactly one branch: demo
 * playback, hosting, a client connection or solo.
 */
#include "engine/app/app.hpp"

#include "common/log.hpp"
#include "engine/app/commands.hpp"
#include "engine/app/cvars.hpp"
#include "engine/app/menu_lists.hpp"
#include "engine/app/paths.hpp"

namespace kr::engine {

// The parameters are moved into members, so the body must use env, vfs and start_map, not their
// _in names. A null vfs is accepted: the map list is then built from an empty one.
App::App(std::shared_ptr<const filesystem::Vfs> vfs_in, std::uint32_t width, std::uint32_t height,
         std::optional<std::string> start_map_in, NetModeRequest mode, bool vr_flag, std::uint8_t bots,
         bool spectate, std::optional<std::string> team, std::optional<std::filesystem::path> record,
         EnvGetter env_in)
    : env(std::move(env_in)),
      vfs(std::move(vfs_in)),
      start_map(std::move(start_map_in)),
      window_width(width),
      window_height(height) {
    // The console's vocabulary, then the saved settings over the cvar defaults.
    const auto quit_hook = std::make_shared<common::QuitHook>();
    const auto map_hook = std::make_shared<common::MapHook>();
    // The hooks are wired to the queue before the built-in commands that use them are registered.
    connect_command_hooks(*quit_hook, *map_hook, command_queue);
    common::register_builtin_commands(commands, cvars, quit_hook, map_hook);
    register_app_commands(*commands, command_queue, env);
    register_app_cvars(*cvars);
    const auto config_path = config_file_path(env);
    // Must follow the cvar registration above, so that the saved values land on registered cvars.
    // Only an unreadable file is remembered.
    if (restore_config(*cvars, config_path) == ConfigRead::Unreadable) unreadable_config = config_path;

    // Menu and download catalogue.
    menu.maps = vfs ? menu_map_list(*vfs) : menu_map_list(filesystem::Vfs{});
    menu.catalogue = download_rows(default_catalog());
    menu.open = !start_map.has_value();
    map_downloader.entries = default_catalog();

    // advance_frame_clock measures the first step from here and caps it at 0.1 s, so slow loading
    // afterwards cannot cause a huge first step.
    frame_clock = std::chrono::steady_clock::now();
    userinfo = net::userinfo(spectate, team);

    // Noted before the request is moved. For a server the bot count goes to host_server, and
    // initial_bots stays 0 so the same bots are not added twice.
    const bool server_requested = std::holds_alternative<net_request::Server>(mode);
    set_up_net_mode(std::move(mode), bots, record);

    vr_requested = vr_flag;
    if (vr_flag) {
        KR_WARN("kr::vr", "vr: scaffold seulement — OpenXR non branché, rendu mono conservé");
    } else {
        KR_DEBUG("kr::vr", "vr: désactivé (pas de --vr)");
    }

    // A listen server makes its own bots; locally there are none then.
    initial_bots = server_requested ? 0 : bots;
}

// A client's recording ends with its connection, which writes out what is buffered.
App::~App() = default;

// Picks the mode by the alternative the request holds; what matches none of the three falls
// through to solo. Only the client branch is given the recording path.
void App::set_up_net_mode(NetModeRequest request, std::uint8_t bots,
                          const std::optional<std::filesystem::path>& record) {
    if (auto* demo = std::get_if<net_request::Demo>(&request)) {
        auto loaded = net::read_demo_file(demo->path);
        if (!loaded) {
            // A failed load falls back to solo, so a bad demo path does not end the program.
            KR_WARN("kr::net", "net: ouverture démo échouée ({}), fallback solo", loaded.error());
            net_mode = net_mode::Solo{};
            return;
        }
        KR_INFO("kr::net", "net: lecture démo `{}` ({} records)", demo->path.string(),
                loaded.value().records.size());
        net_mode::DemoPlayback playback;
        playback.path = demo->path;
        playback.records = std::move(loaded.value().records);
        // The records point into this buffer, so it must travel with them and live as long as they
        // do.
        playback.bytes = std::move(loaded.value().bytes);
        net_mode = std::move(playback);
        return;
    }
    if (const auto* server_request = std::get_if<net_request::Server>(&request)) {
        host_server(*server_request, bots);
        return;
    }
    if (const auto* client_request = std::get_if<net_request::Client>(&request)) {
        connect_client(*client_request, record);
        return;
    }
    net_mode = net_mode::Solo{};
}

}  // namespace kr::engine
