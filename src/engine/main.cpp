/*
 * Runs the start sequence: logging first, then the command line, the version line, the base folder
 * and the file system built from it and the mods. A command line that asks for an exit ends the
 * run early with its own text and code. Dedicated mode returns once the file system is built;
 * otherwise the game type and friendly fire setting feed the choice of network mode.
 */
#include <cstdio>
#include <filesystem>
#include <variant>

#include "common/log.hpp"
#include "engine/cli.hpp"
#include "engine/startup.hpp"
#include "engine/version.hpp"

namespace {

// Clang is tested first because it defines __GNUC__ as well.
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
    // The option is stated in the negative, so it is inverted once here.
    const bool friendly_fire = !cli.no_friendly_fire;
    const NetModeRequest request = choose_net_mode(cli, game_type, friendly_fire);
    (void)request;
    return 0;
}
