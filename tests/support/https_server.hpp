#pragma once
// An HTTPS server on 127.0.0.1 and an ephemeral port, for tests of code that downloads (or a
// plain-HTTP one, for the refusal cases). At start it makes its own certificate authority and
// a leaf certificate for IP:127.0.0.1; ca_file() holds the authority in PEM. Each request path
// gets its scripted reply, any other path a 404. One thread per connection; every connection
// closes after its reply. The destructor wakes stalled replies and joins everything.
//
//   HttpsTestServer server;
//   server.route("/a.pk3", {.body = pk3});
//   server.route("/old", {.status = 302, .headers = {{"Location", server.url("/a.pk3")}}});
//   download(server.url("/old"), server.ca_file());
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_tree.hpp"

namespace kr::testsupport {

enum class HttpFraming {
    Length,   // Content-Length: the body's size, or `content_length` when given
    Chunked,  // Transfer-Encoding: chunked, one chunk per piece
    Close,    // no length: the body ends when the connection closes
};

struct HttpReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};  // sent as given
    std::string body{};
    HttpFraming framing = HttpFraming::Length;
    // Announced instead of the real size (framing Length); the connection closes after the body.
    std::optional<std::uint64_t> content_length{};
    // This many 'x' bytes follow the body, made as they are sent.
    std::uint64_t filler = 0;
    // The body goes out in pieces of this size with this pause between them.
    std::size_t piece = 65536;
    std::chrono::milliseconds pause{0};
    // After this many body bytes the reply waits until the server stops.
    std::optional<std::uint64_t> stall_after{};
};

class HttpsTestServer {
public:
    enum class Mode { Https, Plain };

    explicit HttpsTestServer(Mode mode = Mode::Https);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:{port}{path}" ("http://" in plain mode).
    std::string url(std::string_view path) const;
    // The authority that signed this server's certificate (none in plain mode).
    const std::filesystem::path& ca_file() const { return ca_file_; }

    // Replaces the reply of `path` for the requests that follow.
    void route(std::string path, HttpReply reply);
    // The paths requested so far, in order.
    std::vector<std::string> requests() const;

    struct Impl;

private:
    TempTree tree_;
    std::filesystem::path ca_file_;
    std::uint16_t port_ = 0;
    Mode mode_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kr::testsupport
