#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <SDL.h>
#include <curl/curl.h>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/app/version.hpp"
#include "engine/startup/cli.hpp"
#include "engine/startup/steps.hpp"
#include "engine/window/event_loop.hpp"

namespace {

const char* toolchain_tag() {
#if defined(__clang__)
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "g++ " __VERSION__;
#else
    return "c++";
#endif
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kr::engine;
    // Before any thread: the map downloader's threads share curl's global state.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    kr::common::init_logging();

    auto parsed = parse_cli(argc, argv);
    if (auto* exit = std::get_if<CliExit>(&parsed)) {
        std::fputs(exit->out.c_str(), stdout);
        std::fputs(exit->err.c_str(), stderr);
        return exit->code;
    }
    const Cli& cli = std::get<Cli>(parsed);

    KR_INFO("kr", "{} v{} — {}", product_title(), kVersion, toolchain_tag());
    const std::filesystem::path base = resolve_base_folder(cli);
    auto vfs = build_vfs(base, cli.mods);

    if (cli.dedicated) {
        KR_INFO("kr", "mode dedicated — pas de fenêtre");
        return 0;
    }

    const GameType game_type = parse_game_type(cli.gametype);
    const bool friendly_fire = !cli.no_friendly_fire;
    NetModeRequest request = choose_net_mode(cli, game_type, friendly_fire);

    // The event loop lives on this thread: SDL's video subsystem must start here.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "Error: create event loop\n\nCaused by:\n    %s\n", SDL_GetError());
        return 1;
    }

    std::optional<std::string> fatal;
    {
        App app(std::move(vfs), cli.width, cli.height, cli.map, std::move(request), cli.vr, cli.bots,
                cli.spectate, cli.team, cli.record);
        run_event_loop(app);
        fatal = app.fatal_error;
    }  // the App goes before SDL does, joining any download thread
    SDL_Quit();
    curl_global_cleanup();

    // The config is already saved; a window or renderer failure still ends in a failure status.
    if (fatal) {
        std::fprintf(stderr, "Error: event loop\n\nCaused by:\n    %s\n", fatal->c_str());
        return 1;
    }
    return 0;
}
