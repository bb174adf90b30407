/*
 * Reads recorded snapshot messages from a demo file and writes them during play. Loading goes from
 * opening and size checks to parsing, which keeps one shared copy of the bytes and cuts it into
 * records. Recording collects the header and records in a buffer, writes it out when it is full,
 * and finish writes the rest and closes the file. An open file handle marks a live recorder; once
 * it is null, writes are refused and finish does nothing. The last function builds the player's
 * info string.
 */
#include "net/demo.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "common/file.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "net/clock.hpp"

namespace kr::net {
namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return common::read_le<std::uint32_t>(bytes, at);
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
}

// The code comes in as a value, so a caller can save errno before another call changes it.
std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

}  // namespace

Result<LoadedDemo, std::string> parse_demo(const std::string& path, std::vector<std::uint8_t> file) {
    // The magic and the version take eight bytes, so both reads below stay inside the file.
    if (file.size() < 8) return fmt::format("demo `{}` trop courte ({} octets)", path, file.size());
    if (std::memcmp(file.data(), "KRRD", 4) != 0) return fmt::format("demo `{}`: magic invalide", path);
    const std::uint32_t version = read_u32(file, 4);
    if (version != 1)
        return fmt::format("demo `{}`: version {} non supportée (attendue {})", path, version, 1);

    LoadedDemo demo;
    // The bytes move to the heap once and stay there. Handing the pointer to the demo moves
    // ownership only, so the span and the record views remain valid.
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(file));
    const std::span<const std::uint8_t> bytes(*shared);
    demo.bytes = std::move(shared);
    std::size_t offset = 8;
    // The offset starts at 8 and moves only past records that fit, so it never exceeds the size
    // and the subtraction cannot wrap. A 20-byte file with one 4-byte payload ends at 8 + 8 + 4 =
    // 20.
    while (bytes.size() - offset >= 8) {
        if (demo.records.size() == kMaxDemoRecords) {
            KR_WARN("kr::net::demo", "demo `{}`: plus de {} records, lecture arrêtée à offset {}", path,
                    kMaxDemoRecords, offset);
            break;
        }
        const std::uint32_t elapsed = read_u32(bytes, offset);
        const std::uint32_t length = read_u32(bytes, offset + 4);
        const std::size_t remaining = bytes.size() - offset - 8;
        // No channel message is longer than kMaxDemoRecord: a longer one is no recording.
        if (length > remaining || length > kMaxDemoRecord) {
            KR_WARN("kr::net::demo", "demo `{}`: record tronqué à offset {} (len={}, restant={})", path,
                    offset + 8, length, remaining);
            break;
        }
        demo.records.push_back({elapsed, bytes.subspan(offset + 8, length)});
        offset += 8 + length;
    }
    KR_INFO("kr::net::demo", "demo `{}`: {} records, durée ≈ {} ms", path, demo.records.size(),
            demo.records.empty() ? 0u : demo.records.back().elapsed_ms);
    return demo;
}

Result<LoadedDemo, std::string> read_demo_file(const std::filesystem::path& path) {
    const std::string name = path.string();
    auto opened = common::open_regular_file(path);
    if (!opened) {
        // A folder, a FIFO or a device opens, but it is no file to read.
        const auto& error = opened.error();
        // An error without a system code, or one for a directory, is worded as a read failure; the
        // others are worded as open failures.
        const bool wrong_kind = !error.os_code() || *error.os_code() == EISDIR;
        if (wrong_kind) return fmt::format("read demo `{}`: {}", name, error);
        return fmt::format("open demo `{}`: {}", name, error);
    }
    const auto& file = opened.value();
    const auto too_big = [&](std::uint64_t size) {
        return fmt::format("demo `{}`: trop grande ({} octets > {})", name, size, kMaxDemoBytes);
    };
    if (file.size > kMaxDemoBytes) return too_big(file.size);
    auto bytes = common::read_to_end(file, kMaxDemoBytes);
    if (!bytes) return fmt::format("read demo `{}`: {}", name, bytes.error());
    // The size is checked again on the bytes really read, since a file can grow after it was
    // opened.
    if (bytes.value().size() > kMaxDemoBytes) return too_big(bytes.value().size());
    return parse_demo(name, std::move(bytes).value());
}

DemoRecorder::DemoRecorder(std::filesystem::path path, std::FILE* file, std::uint64_t max_bytes)
    : path_(std::move(path)), file_(file), max_bytes_(max_bytes), started_(std::chrono::steady_clock::now()) {
    buffer_.reserve(kBufferSize);
    buffer_.insert(buffer_.end(), {'K', 'R', 'R', 'D'});
    append_u32(buffer_, 1);
    // The buffered header counts toward the size limit from the start, although nothing has been
    // written yet.
    size_ = buffer_.size();
}

// A destructor cannot return an error, so a failed last write is only logged. After an explicit
// finish there is nothing left to do.
DemoRecorder::~DemoRecorder() {
    if (!file_) return;
    if (auto done = finish(); !done) {
        KR_WARN("kr::net::client", "net/client: I/O demo, arrêt de l'enregistrement : {}", done.error());
    }
}

Result<std::unique_ptr<DemoRecorder>, std::string> DemoRecorder::create(const std::filesystem::path& path,
                                                                        std::uint64_t max_bytes) {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file) return os_error_text(errno);
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<DemoRecorder>(new DemoRecorder(path, file, max_bytes));
}

std::uint32_t DemoRecorder::elapsed_ms() const {
    return millis_u32(std::chrono::steady_clock::now() - started_);
}

Result<void, std::string> DemoRecorder::write_record(std::span<const std::uint8_t> message) {
    return write_record(message, elapsed_ms());
}

Result<void, std::string> DemoRecorder::write_record(std::span<const std::uint8_t> message,
                                                     std::uint32_t elapsed) {
    if (!file_) return std::string("recorder closed");
    // This is the same limit the parser uses; a longer record would end loading at that point.
    if (message.size() > kMaxDemoRecord)
        return fmt::format("message trop long ({} octets > {})", message.size(), kMaxDemoRecord);
    // The reader refuses bigger files: stop while the recording still plays whole.
    if (size_ + 8 + message.size() > max_bytes_)
        return fmt::format("taille maximale de la démo atteinte ({} octets)", max_bytes_);
    // Reached only when the record fits, so a refusal leaves the size and the file as they were.
    // With a limit of 100 and 80 bytes so far, a 12-byte message fits exactly and a 13-byte one is
    // refused.
    size_ += 8 + message.size();
    append_u32(buffer_, elapsed);
    append_u32(buffer_, static_cast<std::uint32_t>(message.size()));
    buffer_.insert(buffer_.end(), message.begin(), message.end());
    // The buffer may pass its nominal size by the last record, because records are added whole:
    // 8100 bytes plus a 100-byte message make 8208, and all of it is written.
    if (buffer_.size() < kBufferSize) return kr::ok();
    auto flushed = flush_buffer();
    if (!flushed) {
        // The error is reported once, here: the file is closed and a later finish() is silent.
        std::fclose(file_);
        file_ = nullptr;
        buffer_.clear();
    }
    return flushed;
}

// Needs an open file. The buffer is cleared once fwrite has taken the bytes, before the flush, so
// they are not written twice.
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
    // The file is closed even when the flush failed, so the handle is not leaked. Closing can
    // report a late write error, and errno is saved at once for it.
    const int closed = std::fclose(file_);
    const int error = errno;
    file_ = nullptr;
    // The flush error comes first, as the earlier of the two failures.
    if (!flushed) return flushed;
    if (closed != 0) return os_error_text(error);
    return kr::ok();
}

std::string userinfo(bool spectate, const std::optional<std::string>& team) {
    std::string info =
        spectate ? "\\name\\Spectator\\rate\\25000\\spectator\\1" : "\\name\\Player\\rate\\25000";
    if (team) {
        // Lowering the case first lets "RED", "R" and "1" choose the same team. An unknown name
        // adds nothing.
        const std::string t = common::ascii_lower(*team);
        if (t == "r" || t == "1" || t == "red") info += "\\team\\red";
        if (t == "b" || t == "2" || t == "blue") info += "\\team\\blue";
    }
    return info;
}

}  // namespace kr::net
