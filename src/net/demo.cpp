#include "net/demo.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace kr::net {
namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return common::read_le<std::uint32_t>(bytes, at);
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
}

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::system_category().message(code), code); }

}  // namespace

Result<std::vector<DemoRecord>, std::string> parse_demo(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8) return fmt::format("demo `{}` trop courte ({} octets)", path, bytes.size());
    if (std::memcmp(bytes.data(), "KRRD", 4) != 0) return fmt::format("demo `{}`: magic invalide", path);
    const std::uint32_t version = read_u32(bytes, 4);
    if (version != 1) return fmt::format("demo `{}`: version {} non supportée (attendue {})", path, version, 1);

    std::vector<DemoRecord> records;
    std::size_t offset = 8;
    while (bytes.size() - offset >= 8) {
        const std::uint32_t elapsed = read_u32(bytes, offset);
        const std::uint32_t length = read_u32(bytes, offset + 4);
        const std::size_t remaining = bytes.size() - offset - 8;
        if (length > remaining) {
            KR_WARN("kr::net::demo", "demo `{}`: record tronqué à offset {} (len={}, restant={})", path, offset + 8,
                    length, remaining);
            break;
        }
        const auto payload = bytes.subspan(offset + 8, length);
        records.push_back({elapsed, std::vector<std::uint8_t>(payload.begin(), payload.end())});
        offset += 8 + length;
    }
    KR_INFO("kr::net::demo", "demo `{}`: {} records, durée ≈ {} ms", path, records.size(),
            records.empty() ? 0u : records.back().elapsed_ms);
    return records;
}

Result<std::vector<DemoRecord>, std::string> read_demo_file(const std::filesystem::path& path) {
    const std::string name = path.string();
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) return fmt::format("open demo `{}`: {}", name, os_error_text(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < sizeof chunk) break;
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) return fmt::format("read demo `{}`: {}", name, os_error_text(error));
    return parse_demo(name, bytes);
}

DemoRecorder::DemoRecorder(std::filesystem::path path, std::FILE* file)
    : path_(std::move(path)), file_(file), started_(std::chrono::steady_clock::now()) {
    buffer_.reserve(kBufferSize);
    buffer_.insert(buffer_.end(), {'K', 'R', 'R', 'D'});
    append_u32(buffer_, 1);
}

DemoRecorder::~DemoRecorder() {
    if (!file_) return;
    if (auto done = finish(); !done) {
        KR_WARN("kr::net::client", "net/client: I/O demo, arrêt de l'enregistrement : {}", done.error());
    }
}

Result<std::unique_ptr<DemoRecorder>, std::string> DemoRecorder::create(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file) return os_error_text(errno);
    return std::unique_ptr<DemoRecorder>(new DemoRecorder(path, file));
}

std::uint32_t DemoRecorder::elapsed_ms() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    const auto count = ms.count();
    if (count < 0) return 0;
    return count > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
}

Result<void, std::string> DemoRecorder::write_record(std::span<const std::uint8_t> message) {
    return write_record(message, elapsed_ms());
}

Result<void, std::string> DemoRecorder::write_record(std::span<const std::uint8_t> message, std::uint32_t elapsed) {
    if (!file_) return std::string("recorder closed");
    if (message.size() > 0xFFFFFFFFu) return std::string("message too large");
    append_u32(buffer_, elapsed);
    append_u32(buffer_, static_cast<std::uint32_t>(message.size()));
    buffer_.insert(buffer_.end(), message.begin(), message.end());
    if (buffer_.size() >= kBufferSize) return flush_buffer();
    return kr::ok();
}

Result<void, std::string> DemoRecorder::flush_buffer() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
        return os_error_text(errno);
    }
    buffer_.clear();
    if (std::fflush(file_) != 0) return os_error_text(errno);
    return kr::ok();
}

Result<void, std::string> DemoRecorder::finish() {
    if (!file_) return kr::ok();
    auto flushed = flush_buffer();
    const int closed = std::fclose(file_);
    const int error = errno;
    file_ = nullptr;
    if (!flushed) return flushed;
    if (closed != 0) return os_error_text(error);
    return kr::ok();
}

std::string userinfo(bool spectate, const std::optional<std::string>& team) {
    std::string info = spectate ? "\\name\\Spectator\\rate\\25000\\spectator\\1" : "\\name\\Player\\rate\\25000";
    if (team) {
        const std::string t = common::ascii_lower(*team);
        if (t == "r" || t == "1" || t == "red") info += "\\team\\red";
        if (t == "b" || t == "2" || t == "blue") info += "\\team\\blue";
    }
    return info;
}

}  // namespace kr::net
