#include "net/handshake.hpp"

namespace kr::net {

std::string_view to_string(ConnState state) {
    switch (state) {
        case ConnState::Disconnected:
            return "Disconnected";
        case ConnState::Challenging:
            return "Challenging";
        case ConnState::Connecting:
            return "Connecting";
        case ConnState::Connected:
            return "Connected";
    }
    return "Disconnected";
}

}  // namespace kr::net
