#include "net/endpoint.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>

#include <concurrentqueue/concurrentqueue.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "common/log.hpp"

namespace kr::net {
namespace {

constexpr const char* kLog = "kr::net";

// Lets one line through per second, from any thread.
class OncePerSecond {
public:
    bool due() {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        auto last = last_.load(std::memory_order_relaxed);
        const auto period = std::chrono::steady_clock::duration(std::chrono::seconds(1)).count();
        if (last != kNever && now - last < period) return false;
        return last_.compare_exchange_strong(last, now, std::memory_order_relaxed);
    }

private:
    static constexpr std::chrono::steady_clock::rep kNever =
        std::numeric_limits<std::chrono::steady_clock::rep>::min();
    std::atomic<std::chrono::steady_clock::rep> last_{kNever};
};

}  // namespace

struct NetIo::Impl {
    static constexpr std::size_t kBatch = 64;  // datagrams per sendmmsg / recvmmsg call
    // One byte more than a datagram may have, so the kernel's silent cut shows as too long.
    static constexpr std::size_t kSlot = kReceiveLimit + 1;

    // Declaration order is destruction order reversed: the socket and the guard go before the
    // context, the producer token before its queue.
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    asio::ip::udp::socket socket{context};
    SocketAddress local;
    std::thread thread;
    std::atomic<bool> stopped{false};

    moodycamel::ConcurrentQueue<Datagram> inbound;
    moodycamel::ProducerToken producer{inbound};
    // What the queue holds, exactly: the queue's own size is only approximate.
    std::atomic<std::size_t> inbound_count{0};
    std::atomic<std::size_t> inbound_bytes{0};
    std::atomic<std::uint64_t> inbound_dropped{0};
    OncePerSecond inbound_drop_log;

    // The outstanding receive, then the batch read behind it (slot 0 is the receive's own).
    std::vector<std::uint8_t> receive_buffers = std::vector<std::uint8_t>(kBatch * kSlot);
    SocketAddress sender;
    std::array<SocketAddress, kBatch> senders;
    std::array<iovec, kBatch> receive_iov{};
    std::array<mmsghdr, kBatch> receive_headers{};

    // send() hands datagrams over through `posted` and posts one flush per burst; the I/O
    // thread moves them to `outbox` and sends them in order. `outbox_pending` counts both.
    moodycamel::ConcurrentQueue<Datagram> posted;
    std::atomic<bool> flush_posted{false};
    std::deque<Datagram> outbox;
    bool waiting_to_send = false;
    std::array<iovec, kBatch> send_iov{};
    std::array<mmsghdr, kBatch> send_headers{};
    std::atomic<std::size_t> outbox_pending{0};
    std::atomic<std::uint64_t> outbox_drops{0};
    OncePerSecond outbox_drop_log;

    void run();
    void receive_next();
    void on_receive(const std::error_code& error, std::size_t size);
    void receive_batch();
    void take_in(const SocketAddress& from, const std::uint8_t* bytes, std::size_t size, bool cut);
    void flush();
    void send_next();
    void sent(std::size_t count);
};

void NetIo::Impl::run() {
    receive_next();
    try {
        context.run();
    } catch (const std::exception& e) {
        KR_ERROR(kLog, "asio: {}", e.what());
    }
    stopped.store(true);
}

void NetIo::Impl::receive_next() {
    socket.async_receive_from(
        asio::buffer(receive_buffers.data(), kSlot), sender,
        [this](const std::error_code& error, std::size_t size) { on_receive(error, size); });
}

void NetIo::Impl::on_receive(const std::error_code& error, std::size_t size) {
    if (error == asio::error::operation_aborted || !socket.is_open()) return;
    if (error) {
        KR_WARN_LIMITED(kLog, "net: recv_from: {}", error.message());
    } else {
        take_in(sender, receive_buffers.data(), size, false);
        receive_batch();
    }
    receive_next();
}

// What else is already waiting, in one system call; the next receive waits for more.
void NetIo::Impl::receive_batch() {
    for (std::size_t i = 0; i < kBatch; ++i) {
        receive_iov[i] = {receive_buffers.data() + i * kSlot, kSlot};
        receive_headers[i] = {};
        receive_headers[i].msg_hdr.msg_name = senders[i].data();
        receive_headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(senders[i].capacity());
        receive_headers[i].msg_hdr.msg_iov = &receive_iov[i];
        receive_headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int count =
        ::recvmmsg(socket.native_handle(), receive_headers.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (count < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            KR_WARN_LIMITED(kLog, "net: recv_from: {}",
                            std::error_code(errno, std::system_category()).message());
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        const auto& header = receive_headers[static_cast<std::size_t>(i)];
        auto& from = senders[static_cast<std::size_t>(i)];
        if (header.msg_hdr.msg_namelen > from.capacity()) continue;
        from.resize(header.msg_hdr.msg_namelen);
        take_in(from, receive_buffers.data() + static_cast<std::size_t>(i) * kSlot, header.msg_len,
                (header.msg_hdr.msg_flags & MSG_TRUNC) != 0);
    }
}

void NetIo::Impl::take_in(const SocketAddress& from, const std::uint8_t* bytes, std::size_t size, bool cut) {
    if (cut || size > kReceiveLimit) {
        KR_WARN_LIMITED(kLog, "net: recv_from: {}", std::make_error_code(std::errc::message_size).message());
        return;
    }
    // Only this thread adds, so checking before adding keeps the bound exact.
    const bool full =
        inbound_count.load() >= kInboundMaxDatagrams || inbound_bytes.load() + size > kInboundMaxBytes;
    if (!full) {
        inbound_count.fetch_add(1);
        inbound_bytes.fetch_add(size);
        if (inbound.enqueue(producer, Datagram{from, std::vector<std::uint8_t>(bytes, bytes + size)})) return;
        inbound_count.fetch_sub(1);
        inbound_bytes.fetch_sub(size);
    }
    const auto total = inbound_dropped.fetch_add(1) + 1;
    if (inbound_drop_log.due()) {
        KR_WARN(kLog, "net: file d'entrée pleine, datagramme de {} perdu ({} perdus en tout)", from, total);
    }
}

void NetIo::Impl::flush() {
    // Cleared before taking: a datagram handed over after this posts a flush of its own.
    flush_posted.exchange(false);
    while (posted.try_dequeue_bulk(std::back_inserter(outbox), kBatch) != 0) {
    }
    if (!waiting_to_send) send_next();
}

// Sends the outbox front to back, many datagrams to a system call, until it is empty or the
// socket's buffer is full; then one asynchronous send waits for room.
void NetIo::Impl::send_next() {
    while (!outbox.empty()) {
        const std::size_t count = std::min(outbox.size(), kBatch);
        for (std::size_t i = 0; i < count; ++i) {
            Datagram& datagram = outbox[i];
            send_iov[i] = {datagram.bytes.data(), datagram.bytes.size()};
            send_headers[i] = {};
            send_headers[i].msg_hdr.msg_name = datagram.address.data();
            send_headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(datagram.address.size());
            send_headers[i].msg_hdr.msg_iov = &send_iov[i];
            send_headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int done = ::sendmmsg(socket.native_handle(), send_headers.data(), static_cast<unsigned>(count),
                                    MSG_DONTWAIT);
        if (done > 0) {
            sent(static_cast<std::size_t>(done));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The deque keeps its front in place while later datagrams are pushed behind it.
            waiting_to_send = true;
            const Datagram& front = outbox.front();
            socket.async_send_to(
                asio::buffer(front.bytes), front.address, [this](const std::error_code& error, std::size_t) {
                    if (error == asio::error::operation_aborted) return;
                    waiting_to_send = false;
                    if (error) {
                        KR_WARN_LIMITED(kLog, "net: send_to {}: {}", outbox.front().address, error.message());
                    }
                    sent(1);
                    send_next();
                });
            return;
        }
        // The front datagram failed: it is lost, the rest go on.
        KR_WARN_LIMITED(kLog, "net: send_to {}: {}", outbox.front().address,
                        std::error_code(errno, std::system_category()).message());
        sent(1);
    }
}

void NetIo::Impl::sent(std::size_t count) {
    outbox.erase(outbox.begin(), outbox.begin() + static_cast<std::ptrdiff_t>(count));
    outbox_pending.fetch_sub(count);
}

NetIo::NetIo(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NetIo::~NetIo() { shutdown(); }

Result<std::unique_ptr<NetIo>> NetIo::start(const SocketAddress& bind_address) {
    std::unique_ptr<Impl> impl;
    try {
        impl = std::make_unique<Impl>();
    } catch (const std::exception& e) {
        return common::EngineError::network(fmt::format("asio: {}", e.what()));
    }
    std::error_code error;
    impl->socket.open(bind_address.protocol(), error);
    if (!error) impl->socket.bind(bind_address, error);
    if (error)
        return common::EngineError::network(fmt::format("UDP bind {}: {}", bind_address, error.message()));
    impl->local = impl->socket.local_endpoint(error);
    if (error) return common::EngineError::network(fmt::format("local_addr: {}", error.message()));

    Impl* raw = impl.get();
    try {
        impl->thread = std::thread([raw] { raw->run(); });
    } catch (const std::exception& e) {
        return common::EngineError::network(fmt::format("asio: {}", e.what()));
    }
    // Named from here, so the name is there as soon as start returns.
    pthread_setname_np(impl->thread.native_handle(), "kr-net-io");
    KR_INFO(kLog, "net: socket UDP bind {} OK", impl->local);
    return std::unique_ptr<NetIo>(new NetIo(std::move(impl)));
}

void NetIo::send(const SocketAddress& destination, std::vector<std::uint8_t> bytes) {
    if (impl_->stopped.load()) {
        KR_WARN_LIMITED(kLog, "net: outbox.send failed (tâche I/O morte ?): {}", "channel closed");
        return;
    }
    if (impl_->outbox_pending.fetch_add(1) >= kOutboxMaxDatagrams) {
        impl_->outbox_pending.fetch_sub(1);
        const auto total = impl_->outbox_drops.fetch_add(1) + 1;
        if (impl_->outbox_drop_log.due()) {
            KR_WARN(kLog, "net: outbox pleine, datagramme pour {} perdu ({} perdus en tout)", destination,
                    total);
        }
        return;
    }
    impl_->posted.enqueue(Datagram{destination, std::move(bytes)});
    if (!impl_->flush_posted.exchange(true)) {
        Impl* impl = impl_.get();
        asio::post(impl->context, [impl] { impl->flush(); });
    }
}

std::vector<Datagram> NetIo::drain_up_to(std::size_t max) {
    std::vector<Datagram> out;
    if (impl_->stopped.load()) return out;
    constexpr std::size_t kChunk = 256;
    while (out.size() < max) {
        const std::size_t before = out.size();
        const std::size_t taken =
            impl_->inbound.try_dequeue_bulk(std::back_inserter(out), std::min(kChunk, max - out.size()));
        if (taken == 0) break;
        std::size_t bytes = 0;
        for (std::size_t i = before; i < out.size(); ++i) bytes += out[i].bytes.size();
        impl_->inbound_bytes.fetch_sub(bytes);
        impl_->inbound_count.fetch_sub(taken);
    }
    return out;
}

SocketAddress NetIo::local_addr() const { return impl_->local; }

void NetIo::shutdown() {
    if (!impl_->thread.joinable()) return;
    impl_->stopped.store(true);
    Impl* impl = impl_.get();
    // Closing on the I/O thread itself: the socket is that thread's alone until it has ended.
    asio::post(impl->context, [impl] {
        KR_DEBUG(kLog, "net: tâche I/O reçoit shutdown, arrêt");
        std::error_code ignored;
        impl->socket.close(ignored);
        impl->context.stop();
    });
    impl->guard.reset();
    impl->thread.join();
    // What was received but not drained goes with the endpoint.
    Datagram discarded;
    while (impl->inbound.try_dequeue(discarded)) {
    }
    impl->inbound_count.store(0);
    impl->inbound_bytes.store(0);
}

std::uint64_t NetIo::dropped() const { return impl_->inbound_dropped.load(); }

std::uint64_t NetIo::outbox_dropped() const { return impl_->outbox_drops.load(); }

}  // namespace kr::net
