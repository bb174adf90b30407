// Phase 2 of the frame: the client's snapshot and command exchange, the demo playback, or the
// listen server's tick. Solo play has nothing here.
#include "engine/app/app.hpp"
#include "engine/net/server.hpp"

namespace kr::engine {

// The client and demo steps join this (#45, #46).
void App::network_phase(float dt) {
    if (ServerState* state = server()) state->tick(dt, world ? &*world : nullptr);
}

bool App::remote_authority() const {
    // A client connection joins this with the client (#45).
    return std::holds_alternative<net_mode::DemoPlayback>(net_mode);
}

}  // namespace kr::engine
