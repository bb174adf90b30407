// The client connection on arbitrary server traffic. The input is a list of records
//   control u8 (bit 0 from a stranger, bit 1 console open, bits 2-7 the frame time in ms),
//   length u16 LE, datagram
// each delivered to a connected ClientConn, which then runs one frame; a snapshot it accepted is
// applied to a windowless App on a level without geometry, its pending commands replayed. The
// queues stay within their caps and a connected link stays connected whatever the server's
// address sends.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/net/client.hpp"
#include "net/oob.hpp"

namespace {

using namespace kr;

const net::SocketAddress kServer{asio::ip::make_address_v4("127.0.0.1"), 27960};
const net::SocketAddress kStranger{asio::ip::make_address_v4("127.0.0.1"), 27961};

// An in-memory port: the test pushes what arrives; what is sent is counted and forgotten.
class MemoryPort final : public net::DatagramPort {
public:
    explicit MemoryPort(std::deque<net::Datagram>& inbox) : inbox_(inbox) {}
    void send(const net::SocketAddress&, std::vector<std::uint8_t>) override {}
    net::SocketAddress local_addr() const override { return {asio::ip::make_address_v4("127.0.0.1"), 40000}; }

private:
    std::vector<net::Datagram> drain_up_to(std::size_t max) override {
        std::vector<net::Datagram> out;
        while (!inbox_.empty() && out.size() < max) {
            out.push_back(std::move(inbox_.front()));
            inbox_.pop_front();
        }
        return out;
    }
    std::deque<net::Datagram>& inbox_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::deque<net::Datagram> inbox;
    engine::ClientConn client(std::make_unique<MemoryPort>(inbox), kServer, "\\name\\fuzz",
                              [&] { return now; });

    engine::App app(std::make_shared<filesystem::Vfs>(), 64, 48, std::string("maps/none.bsp"),
                    engine::net_request::Solo{}, false, 0, false, std::nullopt, std::nullopt,
                    [](const char*) { return std::optional<std::string>(); });
    app.world.emplace();

    engine::CommandInput input;
    client.frame_network(0.0f, input);
    inbox.push_back({kServer, net::encode_oob(net::kChallengeResponse, "1")});
    client.frame_network(0.0f, input);
    inbox.push_back({kServer, net::encode_oob(net::kConnectResponse)});
    client.frame_network(0.0f, input);
    if (!client.connected()) std::abort();

    std::span<const std::uint8_t> in(data, size);
    while (in.size() >= 3) {
        const std::uint8_t control = in[0];
        const std::size_t length = std::min<std::size_t>(in[1] | (in[2] << 8), in.size() - 3);
        inbox.push_back({(control & 1) ? kStranger : kServer, {in.begin() + 3, in.begin() + 3 + length}});
        in = in.subspan(3 + length);

        const auto ms = std::chrono::milliseconds(control >> 2);
        now += ms;
        input.console_open = (control & 2) != 0;
        input.yaw += 7.5f;
        client.frame_network(std::chrono::duration<float>(ms).count(), input);
        if (auto snapshot = client.take_current()) {
            if (snapshot->events.size() > 256) std::abort();
            app.apply_snapshot(std::move(*snapshot), client.pending_commands());
            if (app.chat_feed.size() > 4 || app.remote_tracks.size() > 64) std::abort();
        }
        if (client.pending_cmds.size() > 16 || client.send_times.size() > 32) std::abort();
        if (!client.connected()) std::abort();
    }
    return 0;
}
