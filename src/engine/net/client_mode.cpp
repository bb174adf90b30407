// The App as a client: the connection built for --connect, and the frame's client step that
// exchanges snapshots and commands with the server.
#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/net/client.hpp"

namespace kr::engine {

// These members are defined here, where ClientConn is a complete type, because destroying the
// unique_ptr needs its definition.
net_mode::Client::Client(std::unique_ptr<ClientConn> connection) : conn(std::move(connection)) {}
net_mode::Client::Client(Client&& other) noexcept = default;
net_mode::Client& net_mode::Client::operator=(Client&& other) noexcept = default;
net_mode::Client::~Client() = default;

// Null in any other network mode. The mode owns the connection, so the pointer is invalid once
// net_mode is replaced.
ClientConn* App::client() {
    auto* mode = std::get_if<net_mode::Client>(&net_mode);
    return mode != nullptr ? mode->conn.get() : nullptr;
}

const ClientConn* App::client() const {
    const auto* mode = std::get_if<net_mode::Client>(&net_mode);
    return mode != nullptr ? mode->conn.get() : nullptr;
}

bool App::client_say(std::string_view text) {
    ClientConn* conn = client();
    return conn != nullptr && conn->say(text);
}

void App::connect_client(const net_request::Client& request,
                         const std::optional<std::filesystem::path>& record) {
    // Only binds the local socket; the handshake goes out with the first frame_network call, so an
    // absent server causes no error here.
    auto made = ClientConn::create(request.server, userinfo);
    if (!made) {
        KR_WARN("kr::net", "net: bind client a échoué ({}), fallback solo", made.error());
        net_mode = net_mode::Solo{};
        return;
    }
    // Starts before any packet is taken in, so the demo includes the first snapshot. If the file
    // cannot be created, the connection is still used.
    if (record) made.value()->start_recording(*record);
    net_mode = net_mode::Client(std::move(made).value());
}

}  // namespace kr::engine
