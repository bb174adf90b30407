// The edits file's text, its reader and replacing writer, and the names of imported props and
// edits files (see edits.hpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "common/text.hpp"
#include "engine/app/commands.hpp"
#include "engine/level/edits.hpp"

namespace kr::engine {
namespace fs = std::filesystem;

namespace {

// Converts placed props to text and back, and moves that text to and from disk. On the way out
// format_edits builds the text and replace_file stores it; on the way in read_edits_file checks
// the file, and parse_edits_text cuts it into lines for parse_edits_line. Writer and parser share
// one field order, which has to change in both together. The parser drops lines with too few
// fields but replaces a bad number by its default. Numbers go through to_chars and from_chars, so
// the locale plays no part. prop_name_of yields names without white space, which keeps a name one
// field.
std::string errno_text(int error) { return std::system_category().message(error); }

// Closes a descriptor once, on every path.
class Fd {
public:
    // Takes ownership of the descriptor; a negative one is held but not closed.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // The close's own result: a write may only fail there.
    int release_and_close() {
        const int fd = fd_;
        // Cleared before the close, so the destructor does not close the number again even when
        // this close fails; by then it may belong to another file.
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_;
};

// The range from '\t' to '\r' is bytes 9 to 13: tab, line feed, vertical tab, form feed and
// carriage return.
bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The white-space character at `pos`, if one starts there: its length in bytes.
std::size_t space_at(std::string_view text, std::size_t pos) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the ASCII test below.
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) return ascii_space(c) ? 1 : 0;
    std::size_t next = pos;
    const char32_t scalar = common::utf8_next(text, next);
    // utf8_next moved `next` past the character, so the difference is its encoded length, 2 for
    // U+00A0 for example.
    return common::is_unicode_whitespace(scalar) ? next - pos : 0;
}

// Up to `max` fields of a trimmed line, split at runs of Unicode white space.
std::size_t split_fields(std::string_view text, std::string_view* fields, std::size_t max) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size() && count < max) {
        while (pos < text.size()) {
            const std::size_t n = space_at(text, pos);
            if (n == 0) break;
            pos += n;
        }
        if (pos >= text.size()) break;
        const std::size_t start = pos;
        while (pos < text.size() && space_at(text, pos) == 0) {
            // Steps over whole characters, so that space_at is not asked about a byte in the
            // middle of one.
            const auto c = static_cast<unsigned char>(text[pos]);
            if (c < 0x80) {
                ++pos;
            } else {
                (void)common::utf8_next(text, pos);
            }
        }
        fields[count++] = text.substr(start, pos - start);
    }
    return count;
}

// from_chars takes no leading '+', so it is removed here. "+5" gives 5, while "+-5" is refused,
// since the rest alone would read as -5.
std::optional<std::int32_t> parse_align(std::string_view token) {
    if (token.starts_with('+')) {
        token.remove_prefix(1);
        if (token.starts_with('-')) return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token must be used: "1.5" stops at the dot and is refused, as is a number beyond
    // 32 bits. The caller then takes 0.
    if (ec != std::errc{} || end != token.data() + token.size() || token.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::string format_edits_float(float value) {
    char buffer[128];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc{}) return "0";  // cannot happen: the largest f32 takes 40 characters
    return std::string(buffer, end);
}

std::string format_edits(std::span<const PlacedProp> props) {
    std::string out;
    // 48 bytes a prop is only an estimate; longer lines make the string grow.
    out.reserve(kEditsBanner.size() + 1 + props.size() * 48);
    out += kEditsBanner;
    out += '\n';
    // One buffer serves every number. Fixed notation can be long, since the smallest positive
    // float, 1e-45, takes 47 characters.
    char buffer[128];
    const auto put = [&](float value) {
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        out += ' ';
        if (ec == std::errc{}) {
            out.append(buffer, end);
        } else {
            out += '0';
        }
    };
    for (const PlacedProp& prop : props) {
        // The scatters place these again when the level loads, so saving them would double them.
        if (prop.generated) continue;
        out += prop.name;
        // The order from here on is the one parse_edits_line reads back as f[1] to f[6].
        put(prop.position.x);
        put(prop.position.y);
        put(prop.position.z);
        put(prop.scale);
        put(prop.yaw);
        out += prop.align == 0 ? " 0\n" : " 1\n";
    }
    return out;
}

std::optional<float> parse_edits_float(std::string_view token) {
    if (token.starts_with('+')) {
        token.remove_prefix(1);
        if (token.starts_with('-') || token.starts_with('+')) return std::nullopt;
    }
    if (token.empty()) return std::nullopt;
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars accepts "inf" and "nan", hence the finite test. Trailing characters, as in
    // "1.5x", refuse the whole token.
    if (ec != std::errc{} || end != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<EditsLine> parse_edits_line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // ASCII blanks first; the Unicode trim only when a non-ASCII byte is left at an end.
    while (!line.empty() && ascii_space(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && ascii_space(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    // trim_unicode is needed only if an end byte is non-ASCII, which spares ordinary lines the
    // decoding.
    if (!line.empty() &&
        (static_cast<unsigned char>(line.front()) >= 0x80 || static_cast<unsigned char>(line.back()) >= 0x80))
        line = common::trim_unicode(line);
    // This also drops the banner, which starts with '#'.
    if (line.empty() || line.starts_with('#')) return std::nullopt;
    std::string_view f[7];
    if (split_fields(line, f, 7) < 7) return std::nullopt;
    EditsLine out;
    out.name = std::string(f[0]);
    out.position = {parse_edits_float(f[1]).value_or(0.0f), parse_edits_float(f[2]).value_or(0.0f),
                    parse_edits_float(f[3]).value_or(0.0f)};
    out.scale = parse_edits_float(f[4]).value_or(1.0f);
    out.yaw = parse_edits_float(f[5]).value_or(0.0f);
    out.align = parse_align(f[6]).value_or(0);
    return out;
}

std::vector<EditsLine> parse_edits_text(std::string_view text) {
    std::vector<EditsLine> out;
    // About one prop a line of 40 bytes.
    out.reserve(std::min<std::size_t>(text.size() / 40 + 1, 1u << 20));
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto line = parse_edits_line(text.substr(start, end - start))) out.push_back(std::move(*line));
        // Skips the newline. A last line without one has end at text.size(), so start passes the
        // size and the loop ends.
        start = end + 1;
    }
    return out;
}

std::optional<std::string> read_edits_file(const fs::path& path) {
    // Non-blocking, so that opening a pipe placed there does not wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    // The test is made on the open descriptor, not the path, so it describes the very file that is
    // read below.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxEditsFileBytes) return std::nullopt;
    std::string text;
    // One byte more than allowed tells a file that grew since the fstat.
    text.resize(static_cast<std::size_t>(kMaxEditsFileBytes) + 1);
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Reached only when the extra byte was filled; a file of exactly the limit is accepted.
    if (got > kMaxEditsFileBytes) return std::nullopt;
    text.resize(got);
    if (!common::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> replace_file(const fs::path& path, std::string_view text, std::size_t fail_after) {
    // The temporary sits in the target's own folder because rename cannot cross file systems.
    // mkostemp writes the unique suffix over the X's in place, so `temp` then holds the real name.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int raw = ::mkostemp(temp.data(), O_CLOEXEC);
    if (raw < 0) return errno_text(errno);
    Fd fd(raw);
    // Takes the error by value: errno is read before unlink can change it. The descriptor may
    // still be open, and Fd closes it on return.
    const auto fail = [&](int error) {
        ::unlink(temp.c_str());
        return std::optional<std::string>(errno_text(error));
    };
    std::size_t done = 0;
    while (done < text.size()) {
        if (done >= fail_after) return fail(ENOSPC);
        // A write may take fewer bytes than asked, so the loop goes on from `done`. With
        // fail_after 10 and 25 bytes of text, 10 are written and the next round fails with ENOSPC.
        const std::size_t chunk = std::min(text.size() - done, fail_after - done);
        const ssize_t n = ::write(fd.get(), text.data() + done, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename; otherwise a crash could leave the final name on
    // an incomplete file.
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (fd.release_and_close() != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    return std::nullopt;
}

// "Big Rock-2" becomes "big_rock_2". Different texts can share a result: "Rock 1" and "rock_1"
// both give "rock_1".
std::string prop_name_of(std::string_view text) {
    if (text.empty() || !common::is_valid_utf8(text)) return "imported";
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = common::utf8_next(text, pos);
        if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
            out += static_cast<char>(c);
        } else if (c >= U'A' && c <= U'Z') {
            out += static_cast<char>(c - U'A' + U'a');
        } else {
            out += '_';
        }
    }
    return out;
}

std::string imported_prop_name(const fs::path& file) { return prop_name_of(file.stem().native()); }

std::string default_edits_name(const std::optional<std::string>& level_stem) {
    if (!level_stem) return std::string(kDefaultEditsName);
    // Only the last path component counts, so "maps/arena1" gives "arena1_edits".
    const std::string name = fs::path(*level_stem).filename().string() + "_edits";
    return is_plain_edits_name(name) ? name : std::string(kDefaultEditsName);
}

}  // namespace kr::engine
