// Phase 2 of the frame: the client's snapshot and command exchange, the demo playback, or the
// listen server's tick. Solo play has nothing here.
#include "engine/app/app.hpp"
#include "engine/net/client.hpp"
#include "engine/net/server.hpp"

namespace kr::engine {

void App::network_phase(float dt) {
    if (ServerState* state = server()) state->tick(dt, world ? &*world : nullptr);
    if (ClientConn* conn = client()) {
        CommandInput input;
        input.held = held;
        input.pitch = player_move.angles.x;
        input.yaw = player_move.angles.y;
        input.roll = player_move.angles.z;
        input.weapon = static_cast<std::uint8_t>(game::value_of(weapon) + 1u);
        input.console_open = console_open();
        conn->frame_network(dt, input);
        // The commands built this frame are part of the replay.
        if (auto snapshot = conn->take_current())
            apply_snapshot(std::move(*snapshot), conn->pending_commands());
    }
    // The frame's clock paces the records; once they are played the last state stays shown.
    if (auto* demo = std::get_if<net_mode::DemoPlayback>(&net_mode)) {
        demo->frame(frame_clock);
        if (auto snapshot = demo->take_snapshot()) apply_snapshot(std::move(*snapshot), {});
    }
}

bool App::remote_authority() const {
    return std::holds_alternative<net_mode::DemoPlayback>(net_mode) ||
           std::holds_alternative<net_mode::Client>(net_mode);
}

}  // namespace kr::engine
