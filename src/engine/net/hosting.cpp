// The App as a host: the listen server built for --host with its start-up bots, and the console
// requests that act on it (addbot, kick, restart).
#include <fmt/format.h>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/net/server.hpp"
#include "game/bot_driver.hpp"

namespace kr::engine {

namespace {

constexpr const char* kTarget = "kr::app";
// Tiers count from 0 while the console's skills count from 1, so tier 2 is skill 3.
constexpr std::uint8_t kDefaultTier = 2;  // III

}  // namespace

// The special members are defined here because unique_ptr needs the complete ServerState to
// destroy it, and server.hpp provides that.
net_mode::Server::Server(std::unique_ptr<ServerState> server) : state(std::move(server)) {}
net_mode::Server::Server(Server&& other) noexcept = default;
net_mode::Server& net_mode::Server::operator=(Server&& other) noexcept = default;
net_mode::Server::~Server() = default;

// Null in every mode but hosting. net_mode owns the state, so the pointer is good only until the
// mode is replaced.
ServerState* App::server() {
    auto* mode = std::get_if<net_mode::Server>(&net_mode);
    return mode != nullptr ? mode->state.get() : nullptr;
}

void App::host_server(const net_request::Server& request, std::uint8_t bots) {
    auto made =
        ServerState::create(request.bind, request.max_clients, request.game_type, request.friendly_fire);
    if (!made) {
        net_mode = net_mode::Solo{};
        return;
    }
    // Taken before the move: ownership passes to net_mode, but the object stays where it is, so
    // the reference remains valid.
    ServerState& state = *made.value();
    net_mode = net_mode::Server(std::move(made).value());
    // Names run bot01, bot02 and so on. A refusal from a full server is ignored, so fewer bots
    // than asked for may join.
    for (std::uint32_t i = 1; i <= bots; ++i) (void)state.add_bot(fmt::format("bot{:02}", i), kDefaultTier);
}

void App::host_add_bot(std::string name, std::optional<std::int32_t> skill) {
    ServerState* state = server();
    if (state == nullptr) return;
    // Skill 1 gives tier 0 and 5 gives tier 4; no skill, or one out of range such as 7, gives the
    // default.
    const std::uint8_t tier =
        skill && *skill >= 1 && *skill <= 5 ? static_cast<std::uint8_t>(*skill - 1) : kDefaultTier;
    // The name is moved into add_bot before the log line needs it.
    const std::string shown = name;
    if (const auto slot = state->add_bot(std::move(name), tier)) {
        KR_INFO(kTarget, "console/addbot: bot serveur '{}' (slot {}, skill {})", shown, *slot,
                game::tier_of(tier));
    } else {
        KR_WARN(kTarget, "console/addbot: serveur plein");
    }
}

void App::host_kick(std::uint8_t slot) {
    ServerState* state = server();
    // Not hosting and an empty slot end in the same warning.
    if (state != nullptr && state->kick(slot)) {
        KR_INFO(kTarget, "console/kick: slot {} viré", slot);
    } else {
        KR_WARN(kTarget, "console/kick: slot {} introuvable", slot);
    }
}

void App::host_restart() {
    ServerState* state = server();
    if (state == nullptr) return;
    // A finished match may have left its flag and a time for the next one; both are cleared before
    // the new match begins.
    state->match_over = false;
    state->next_match_at.reset();
    state->new_match();
    KR_INFO(kTarget, "console/restart: match serveur relancé");
}

}  // namespace kr::engine
