/*
 * Serves scripted replies over blocking sockets, with one thread accepting and one more for each
 * connection. The constructor makes the certificates, binds the port and starts the accept loop;
 * each accepted socket then goes through serve, converse and send. The route table, request log,
 * thread list and open descriptors are shared under one mutex, which is released during network
 * writes. Shutdown depends on order: set the flag and shut the sockets down, wake the waiters,
 * join the accept thread, and only then join the connections.
 */
#include "support/https_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <asio.hpp>
#include <asio/ssl.hpp>

namespace kr::testsupport {

namespace {

using asio::ip::tcp;

// Lets unique_ptr release OpenSSL objects, so a failed check() that throws leaks no key or
// certificate.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("HttpsTestServer: ") + what);
}

// The context gives OpenSSL the subject and issuer certificates, which values such as "hash" and
// "keyid:always" are computed from.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one still has to be freed.
    X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `issuer` (itself when null) with `issuer_key`.
Cert make_certificate(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* common_name,
                      long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago until a day from now, which leaves room for small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                               -1, -1, 0);
    // With no issuer the certificate names itself, so its subject must be filled in before the
    // issuer name is copied from it.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // Hashes the public key, so the key must be set by now. A leaf's authority key identifier is
    // taken from this extension of its issuer.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients that connect by address match it against this entry, so it has to agree with the
        // address the server binds and url() prints.
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers every field and extension above.
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

std::string pem_text(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The memory belongs to the BIO, so the text is copied out before the BIO is freed.
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

// Unlisted codes still go out with their own number; 500 gives "HTTP/1.1 500 Status".
std::string_view reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        default:
            return "Status";
    }
}

}  // namespace

struct HttpsTestServer::Impl {
    asio::io_context io;
    // Empty in plain mode, which is how serve() chooses between TLS and a bare socket. It is set
    // before the accept thread starts and read without the lock.
    std::optional<asio::ssl::context> tls;
    tcp::acceptor acceptor{io};
    std::thread accept_thread;

    // Guards the fields below it. `wake` signals one thing, that `stopping` has become true.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::map<std::string, HttpReply> routes;
    std::vector<std::string> requests;
    // Finished threads stay here until the destructor joins them.
    std::vector<std::thread> connections;
    std::vector<int> open_fds;

    bool stopped() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void accept_loop() {
        for (;;) {
            tcp::socket socket(io);
            asio::error_code ec;
            acceptor.accept(socket, ec);
            // Checking the flag and recording the descriptor under one lock leaves no gap: either
            // the destructor finds the socket in the list and shuts it down, or this loop sees
            // `stopping` and drops it.
            std::lock_guard lock(mutex);
            if (stopping) return;
            if (ec) continue;
            open_fds.push_back(socket.native_handle());
            connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }

    void serve(tcp::socket socket) {
        // Read before the socket is moved into the TLS stream, since a moved-from socket no longer
        // holds the descriptor.
        const int fd = socket.native_handle();
        asio::error_code ec;
        if (tls) {
            asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
            stream.handshake(asio::ssl::stream_base::server, ec);
            if (!ec) {
                converse(stream);
                // close_notify once, without waiting for the peer's: a close-framed body needs it.
                SSL_shutdown(stream.native_handle());
            }
            // Must come before the close: the system may reuse the number at once, and the
            // destructor could then shut down a different descriptor.
            forget(fd);
            stream.next_layer().close(ec);
        } else {
            converse(socket);
            forget(fd);
            socket.close(ec);
        }
    }

    void forget(int fd) {
        std::lock_guard lock(mutex);
        open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
    }

    template <class Stream>
    void converse(Stream& stream) {
        std::string head;
        asio::error_code ec;
        // Waits for the blank line that ends the headers, up to 65536 bytes. A peer that closes
        // early or exceeds the limit gets no reply and is not logged.
        asio::read_until(stream, asio::dynamic_buffer(head, 65536), "\r\n\r\n", ec);
        if (ec) return;
        std::string path = "/";
        if (const auto first = head.find(' '); first != std::string::npos) {
            // For "GET /a.pk3 HTTP/1.1" the spaces are at 3 and 10, so the path is the 6
            // characters from 4. The method is ignored, and a query string counts as part of the
            // path.
            const auto second = head.find(' ', first + 1);
            path =
                head.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        }
        HttpReply reply;
        {
            // The reply is copied under the lock and sent without it, so a slow or stalled reply
            // does not block other connections, and route() cannot change one already under way.
            std::lock_guard lock(mutex);
            requests.push_back(path);
            if (const auto it = routes.find(path); it != routes.end()) {
                reply = it->second;
            } else {
                reply.status = 404;
                reply.body = "not found";
            }
        }
        send(stream, reply);
    }

    template <class Stream>
    void send(Stream& stream, const HttpReply& reply) {
        const std::uint64_t total = reply.body.size() + reply.filler;
        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason(reply.status));
        for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
        if (reply.framing == HttpFraming::Length) {
            head += fmt::format("Content-Length: {}\r\n", reply.content_length.value_or(total));
        } else if (reply.framing == HttpFraming::Chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        }
        head += "Connection: close\r\n\r\n";
        asio::error_code ec;
        asio::write(stream, asio::buffer(head), ec);
        if (ec) return;

        // A piece of 0 would never advance `sent`, so at least one byte goes out per turn.
        const std::size_t piece_size = std::max<std::size_t>(reply.piece, 1);
        std::string piece;
        std::uint64_t sent = 0;
        // The second condition covers a stall exactly at the end: with 10 bytes and stall_after
        // 10, all are sent and the connection is then held open. A stall point beyond the total is
        // never reached.
        while (sent < total || (reply.stall_after && sent == *reply.stall_after)) {
            if (reply.stall_after && sent == *reply.stall_after) {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping; });
                return;
            }
            std::uint64_t size = std::min<std::uint64_t>(piece_size, total - sent);
            // Shortens the piece so `sent` lands exactly on the stall point. With pieces of 65536
            // and a stall at 100000, the second piece is 34464 bytes.
            if (reply.stall_after && sent < *reply.stall_after)
                size = std::min(size, *reply.stall_after - sent);
            piece.clear();
            // Past the body the subtraction below would wrap, so filler alone is used. A 3-byte
            // body with 5 filler bytes and pieces of 4 goes out as 3 body bytes plus one 'x', then
            // four 'x'.
            if (sent < reply.body.size()) {
                const std::size_t from_body =
                    static_cast<std::size_t>(std::min<std::uint64_t>(size, reply.body.size() - sent));
                piece.append(reply.body, static_cast<std::size_t>(sent), from_body);
            }
            piece.append(static_cast<std::size_t>(size) - piece.size(), 'x');
            if (reply.framing == HttpFraming::Chunked) {
                // The chunk size is in hex and counts the payload alone, so 65536 is written as
                // 10000. `sent` likewise grows by `size`, not by the framed length.
                piece = fmt::format("{:x}\r\n", size) + piece + "\r\n";
            }
            asio::write(stream, asio::buffer(piece), ec);
            if (ec) return;
            sent += size;
            if (reply.pause.count() > 0 && sent < total) {
                std::unique_lock lock(mutex);
                // Waiting on the condition variable instead of sleeping lets the destructor cut a
                // long pause short.
                if (wake.wait_for(lock, reply.pause, [&] { return stopping; })) return;
            }
        }
        // The empty chunk marks a complete body; a stalled reply returns earlier and never sends
        // it.
        if (reply.framing == HttpFraming::Chunked)
            asio::write(stream, asio::buffer(std::string_view("0\r\n\r\n")), ec);
    }
};

HttpsTestServer::HttpsTestServer(Mode mode) : mode_(mode), impl_(std::make_unique<Impl>()) {
    if (mode == Mode::Https) {
        const Pkey ca_key(EVP_EC_gen("P-256"));
        const Pkey leaf_key(EVP_EC_gen("P-256"));
        check(ca_key && leaf_key, "EVP_EC_gen");
        const Cert ca = make_certificate(ca_key.get(), nullptr, ca_key.get(), "krforge test CA", 1);
        const Cert leaf = make_certificate(leaf_key.get(), ca.get(), ca_key.get(), "127.0.0.1", 2);
        // Clients are given the authority, not the leaf, and verify the leaf through its
        // signature.
        ca_file_ = tree_.write("ca.pem", pem_text(ca.get()));

        impl_->tls.emplace(asio::ssl::context::tls_server);
        SSL_CTX* ctx = impl_->tls->native_handle();
        // The context takes its own references, so the local owners may release theirs at the end
        // of this block. The certificate goes first so that OpenSSL can check the key against it.
        check(SSL_CTX_use_certificate(ctx, leaf.get()) == 1, "SSL_CTX_use_certificate");
        check(SSL_CTX_use_PrivateKey(ctx, leaf_key.get()) == 1, "SSL_CTX_use_PrivateKey");
    }
    // Port 0 lets the system pick a free port, which can be read back once bind has succeeded.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    // Started last, when the socket is listening and the TLS context is complete.
    impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

HttpsTestServer::~HttpsTestServer() {
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        // Blocked accepts, reads and writes return once their sockets are shut down.
        ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
        for (const int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    // The flag was set under the mutex, so a waiter cannot miss it between testing it and going to
    // sleep.
    impl_->wake.notify_all();
    // After this join no new connection can be added, so the list taken below is complete.
    impl_->accept_thread.join();
    {
        std::lock_guard lock(impl_->mutex);
        connections.swap(impl_->connections);
    }
    // Joined without the lock, because each connection needs it in forget() before it can finish.
    for (auto& connection : connections) connection.join();
}

std::string HttpsTestServer::url(std::string_view path) const {
    // The path is appended as given, so it should begin with a slash.
    return fmt::format("{}://127.0.0.1:{}{}", mode_ == Mode::Https ? "https" : "http", port_, path);
}

void HttpsTestServer::route(std::string path, HttpReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[std::move(path)] = std::move(reply);
}

std::vector<std::string> HttpsTestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace kr::testsupport
