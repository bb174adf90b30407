#pragma once
// NetIo: the process's UDP endpoint. One socket, owned by the I/O thread "kr-net-io" that runs
// an Asio io_context; the main thread meets it only through two queues:
//   - inbound: every datagram received, copied to its exact length, taken by drain() without
//     waiting (a lock-free queue with one producer, the I/O thread);
//   - outbox: send() hands the datagram to the I/O thread (a lock-free queue, and one
//     asio::post per burst to wake it), which sends them in order, never retrying.
// The I/O thread reads and writes many datagrams per system call (recvmmsg, sendmmsg) when
// more than one is waiting, so a burst costs one wake-up rather than one per datagram.
// Both are bounded: beyond the caps new datagrams are dropped, counted and logged once a second.
// A datagram over kReceiveLimit bytes is dropped with "net: recv_from: Message too long", never
// delivered cut short.
//
//   KR_TRY(auto io, NetIo::start(address));
//   io->send(server, datagram);
//   for (auto& [from, bytes] : io->drain()) ...
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.hpp"
#include "net/port.hpp"

namespace kr::net {

class NetIo final : public DatagramPort {
public:
    static constexpr std::size_t kReceiveLimit = 2048;
    static constexpr std::size_t kInboundMaxDatagrams = 8192;
    static constexpr std::size_t kInboundMaxBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kOutboxMaxDatagrams = 16384;

    // Binds and reads the local address on the calling thread, then starts the I/O thread.
    // Errors (Network): "UDP bind {address}: {system text}", "local_addr: {system text}",
    // "asio: {text}" when the runtime or its thread cannot be made. A failure leaves no thread.
    static Result<std::unique_ptr<NetIo>> start(const SocketAddress& bind_address);

    // Shuts down (see shutdown()).
    ~NetIo() override;
    NetIo(const NetIo&) = delete;
    NetIo& operator=(const NetIo&) = delete;

    // After shutdown: warns "net: outbox.send failed (tâche I/O morte ?): channel closed".
    void send(const SocketAddress& destination, std::vector<std::uint8_t> bytes) override;
    SocketAddress local_addr() const override;

    // Closes the socket on the I/O thread and joins it. Afterwards sends are refused with the
    // warning above and drains return nothing. Idempotent.
    void shutdown();

    // Datagrams dropped because the inbound queue was full.
    std::uint64_t dropped() const;
    // Datagrams refused because the outbox was full.
    std::uint64_t outbox_dropped() const;

    struct Impl;

private:
    explicit NetIo(std::unique_ptr<Impl> impl);
    std::vector<Datagram> drain_up_to(std::size_t max) override;

    std::unique_ptr<Impl> impl_;
};

}  // namespace kr::net
