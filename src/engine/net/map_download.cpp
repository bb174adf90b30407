/*
 * Fetches a map archive over HTTPS on a worker thread, checks it and installs it as a .pk3 file.
 * MapDownloader::start claims the shared state and launches the thread, which publishes
 * Downloading, Verifying and Extracting as it goes and finishes with Done or Error. The body stays
 * in memory throughout, and nothing reaches the destination folder until the checks have passed.
 * Both threads write the state, always under its mutex. In the other direction there is just the
 * abort flag, which is looked at during the fetch alone.
 */
#include "engine/net/map_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/text.hpp"

namespace kr::engine {

namespace {

constexpr const char* kTarget = "kr::map_dl";

using Failure = std::string;

template <class T>
using Outcome = Result<T, Failure>;

// The lock covers the assignment alone, so a reader that takes the mutex sees either the old state
// or the new one, whole.
void set_state(const MapDlJob& job, MapDlState state) {
    std::lock_guard lock(job.state->mutex);
    job.state->state = std::move(state);
}

std::string os_error_text(int code) { return fmt::format("{}", common::EngineError::io_os(code)); }

// ---- HTTPS ----

struct CurlEasyCloser {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiCloser {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// A decimal u64 with at most one leading "+", blanks around it allowed; nothing else.
std::optional<std::uint64_t> parse_content_length(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // After the sign a digit must follow: "+42" gives 42, while "++42", "-1" and a lone "+" give
    // nothing.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    // A value beyond 64 bits shows up in ec, and trailing text such as in "42abc" leaves end short
    // of the last character; both are refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// What the callbacks of one transfer share.
struct Fetch {
    explicit Fetch(const MapDlJob& j) : job(j) {}

    // A reference, so the job has to outlive the transfer; fetch_body keeps the Fetch on its own
    // stack.
    const MapDlJob& job;
    int status = 0;  // of the last status line
    std::optional<std::uint64_t> content_length;
    bool headers_done = false;
    std::uint64_t size = 0;  // the announced size, else the row's, else 0
    std::vector<std::uint8_t> body;
    // Set by a callback just before it stops the transfer; fetch_body reports it in preference to
    // curl's own error.
    std::optional<Failure> failure;
};

// Headers of every response come here, redirects included; a status line starts a response.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    Fetch& fetch = *static_cast<Fetch*>(user);
    // The data has no terminating zero, so its length comes from the two counts. Returning
    // anything other than n makes curl end the transfer.
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        const std::size_t space = line.find(' ');
        int status = 0;
        if (space != std::string_view::npos) {
            // Takes the number after the first space: 200 from "HTTP/1.1 200 OK" as well as from
            // "HTTP/2 200". If none can be read the status stays 0, which is treated like any
            // other non-200.
            std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
        }
        fetch.status = status;
        // A redirect's length must not be taken for that of the response that follows it.
        fetch.content_length.reset();
        fetch.headers_done = false;
        return n;
    }
    if (line.empty()) {
        // The end of a response's headers: the body of a 200 is next, so the cap comes first.
        if (fetch.status != 200 || fetch.headers_done) return n;
        // Keeps a later blank line of the same response from running this step again.
        fetch.headers_done = true;
        // A Content-Length that is missing or unreadable falls back to the row's size; 0 means
        // that the total is unknown.
        fetch.size = fetch.content_length.value_or(fetch.job.entry.expected_size.value_or(0));
        if (fetch.size > kMapDlCap) {
            fetch.failure =
                fmt::format("Content-Length {} dépasse le plafond {} bytes", fetch.size, kMapDlCap);
            // The blank line counts at least one byte, so 0 differs from n and curl stops before
            // any of the body is taken.
            return 0;
        }
        try {
            // The announced size is only a claim, so the memory set aside for it has its own
            // limit; a larger body grows the vector as it arrives.
            fetch.body.reserve(
                static_cast<std::size_t>(std::min<std::uint64_t>(fetch.size, kMapDlMaxReserve)));
        } catch (const std::bad_alloc&) {
            fetch.failure = "read: out of memory";
            return 0;
        }
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && common::ascii_lower(line.substr(0, colon)) == "content-length") {
        fetch.content_length = parse_content_length(line.substr(colon + 1));
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    Fetch& fetch = *static_cast<Fetch*>(user);
    const std::size_t n = size * count;
    // An error page, say that of a 404, ends the transfer at its first chunk and is never stored
    // as a map.
    if (fetch.status != 200) {
        fetch.failure = fmt::format("HTTP status {}", fetch.status);
        return CURL_WRITEFUNC_ERROR;
    }
    // Counts the bytes that really arrive, because the announced size may be absent or too small.
    if (fetch.body.size() + n > kMapDlCap) {
        fetch.failure = fmt::format("payload dépasse cap {} bytes (serveur mensonge ?)", kMapDlCap);
        return CURL_WRITEFUNC_ERROR;
    }
    try {
        // Callbacks run inside a C library, so an exception may not pass through; running out of
        // memory becomes a failure text.
        fetch.body.insert(fetch.body.end(), data, data + n);
    } catch (const std::bad_alloc&) {
        fetch.failure = "read: out of memory";
        return CURL_WRITEFUNC_ERROR;
    }
    // Publishes progress after each chunk: the bytes so far and the total, 0 if unknown.
    set_state(fetch.job, map_dl::Downloading{fetch.job.entry.id, fetch.body.size(), fetch.size});
    return n;
}

// A non-zero return makes curl give up the transfer. A job without an abort flag runs to its end.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    const auto* abort = static_cast<const std::atomic<bool>*>(user);
    return abort != nullptr && abort->load() ? 1 : 0;
}

// Curl's detailed message comes first. With an empty buffer, as when an option was refused, the
// general text for the code is used.
Failure http_error(CURLcode code, const char* error_buffer) {
    std::string_view text = error_buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) text = curl_easy_strerror(code);
    return fmt::format("HTTP error: {}", text);
}

// The GET of steps 2 to 4: the whole body of a 200 response, or the failure text.
Outcome<std::vector<std::uint8_t>> fetch_body(const MapDlJob& job) {
    std::unique_ptr<CURL, CurlEasyCloser> easy(curl_easy_init());
    std::unique_ptr<CURLM, CurlMultiCloser> multi(curl_multi_init());
    if (!easy || !multi) return Failure("HTTP error: " + std::string(curl_easy_strerror(CURLE_FAILED_INIT)));

    Fetch fetch(job);
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    CURL* h = easy.get();
    // The first failure sticks and the remaining options are skipped, so one check after the list
    // is enough.
    CURLcode set = CURLE_OK;
    const auto option = [&](CURLoption opt, auto value) {
        // curl_easy_setopt is variadic and converts nothing: numeric options must arrive as long,
        // hence the L suffixes and the casts below.
        if (set == CURLE_OK) set = curl_easy_setopt(h, opt, value);
    };
    option(CURLOPT_ERRORBUFFER, error_buffer.data());
    option(CURLOPT_URL, job.entry.url.c_str());
    // HTTPS only, redirects included; peer and host checks stay at curl's default (on).
    option(CURLOPT_PROTOCOLS_STR, "https");
    option(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    option(CURLOPT_FOLLOWLOCATION, 1L);
    option(CURLOPT_MAXREDIRS, 5L);
    option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(job.settings.connect_timeout.count()));
    // Limits the whole transfer, whereas the connect time-out above covers only the connection
    // phase.
    option(CURLOPT_TIMEOUT_MS, static_cast<long>(job.settings.timeout.count()));
    option(CURLOPT_BUFFERSIZE, 65536L);
    option(CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: this is not the main thread
    // Replaces curl's default CA bundle for this transfer; the checks themselves stay on.
    if (job.settings.ca_file) option(CURLOPT_CAINFO, job.settings.ca_file->c_str());
    option(CURLOPT_HEADERFUNCTION, &on_header);
    option(CURLOPT_HEADERDATA, &fetch);
    option(CURLOPT_WRITEFUNCTION, &on_body);
    option(CURLOPT_WRITEDATA, &fetch);
    // Curl calls the progress function only when NOPROGRESS is 0.
    option(CURLOPT_NOPROGRESS, 0L);
    option(CURLOPT_XFERINFOFUNCTION, &on_progress);
    option(CURLOPT_XFERINFODATA, job.abort);
    if (set != CURLE_OK) return Failure(http_error(set, ""));

    // Driven by hand rather than curl_easy_perform, so an abort is seen within a poll.
    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
        return Failure(http_error(CURLE_FAILED_INIT, ""));
    }
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        CURLMcode step = curl_multi_perform(multi.get(), &running);
        // With a single transfer added, no running handle means that it has ended, well or badly;
        // its result waits in the message queue.
        if (step == CURLM_OK && running == 0) {
            int left = 0;
            // Stands as the result if the queue holds no final message, so a missing one is not
            // taken for success.
            result = CURLE_FAILED_INIT;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            }
            break;
        }
        // Waits for socket activity for at most 100 ms. The code goes back into step, so both
        // multi calls share the error branch below.
        if (step == CURLM_OK) step = curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
        if (step != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            // Multi errors have codes of their own, which curl_easy_strerror would misread; their
            // text goes through the buffer that http_error prefers.
            std::snprintf(error_buffer.data(), error_buffer.size(), "%s", curl_multi_strerror(step));
            break;
        }
        if (job.abort != nullptr && job.abort->load()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    // The easy handle has to leave the multi handle before either is cleaned up, whichever way the
    // loop ended.
    curl_multi_remove_handle(multi.get(), h);

    // Checked before the result: when a callback stops the transfer, curl reports just a general
    // write error, while this text names the cause.
    if (fetch.failure) return Failure(std::move(*fetch.failure));
    if (result != CURLE_OK) return Failure(http_error(result, error_buffer.data()));
    // Needed besides the check in on_body, which is not called for a response without a body, such
    // as an empty 404.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return Failure(fmt::format("HTTP status {}", status));
    return std::move(fetch.body);
}

// ---- checks and install ----

bool same_digest(std::string_view computed, std::string_view expected) {
    return computed.size() == expected.size() &&
           common::ascii_lower(computed) == common::ascii_lower(expected);
}

constexpr std::array<std::uint8_t, 4> kZipMagic{0x50, 0x4B, 0x03, 0x04};
constexpr std::array<std::uint8_t, 4> kBspMagic{'I', 'B', 'S', 'P'};

// Writes the body beside its final name, syncs it and renames it into place; the partial file
// goes on every failure.
Outcome<void> install_pk3(const std::filesystem::path& folder, const std::filesystem::path& path,
                          std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Failure(fmt::format("create_dir_all: {}", os_error_text(ec.value())));

    // The same folder means the same filesystem, which rename needs. A name ending in .pk3.part is
    // also no .pk3 if a crash leaves it behind.
    std::filesystem::path part = path;
    part += ".part";
    // The code is passed by value, so the unlink cannot overwrite the errno being reported.
    const auto fail = [&](int code) {
        ::unlink(part.c_str());
        return Failure(fmt::format("write: {}", os_error_text(code)));
    };
    // O_TRUNC clears whatever an interrupted earlier run left under this name.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno);
    std::size_t written = 0;
    // A write may accept fewer bytes than offered, so the loop carries on from where it stopped.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and would repeat for ever; it is reported as EIO.
        if (n <= 0) {
            // Saved first, as close may change errno.
            const int code = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(code);
        }
        written += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the final name exists; otherwise a crash after the rename
    // could leave a truncated file that looks complete.
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    // Some filesystems report a failed write only at close, so this too counts as a failure.
    if (::close(fd) != 0) return fail(errno);
    // Replaces an older file of that name in one step: a reader finds either the old archive or
    // the new one.
    if (::rename(part.c_str(), path.c_str()) != 0) return fail(errno);
    return outcome::success();
}

struct Installed {
    std::filesystem::path path;
    std::size_t bytes = 0;
};

// Runs the steps in order, and the first failure returns its text unchanged. If the row has a
// digest, it is compared before the ZIP reader parses a single byte.
Outcome<Installed> download_and_install(const MapDlJob& job) {
    const std::string& id = job.entry.id;
    KR_TRY(std::vector<std::uint8_t> body, fetch_body(job));
    set_state(job, map_dl::Verifying{id});
    KR_TRYV(verify_body(body, job.entry.sha256));
    set_state(job, map_dl::Extracting{id});
    const std::string file_name = id + ".pk3";
    // The body moves into the archive, which owns it from here on; that is why the install below
    // writes archive->bytes().
    KR_TRY(auto archive, open_map_archive(std::move(body), file_name));
    Installed installed{pk3_path(job.dest_dir, file_name), archive->bytes().size()};
    KR_TRYV(install_pk3(job.dest_dir, installed.path, archive->bytes()));
    return installed;
}

void map_download_thread(const MapDlJob& job) {
    try {
        run_map_download(job);
    } catch (const std::exception& e) {
        // Nothing may leave the thread; the job still ends in a state the frame can show.
        KR_WARN(kTarget, "mapdl: échec `{}`: {}", job.entry.id, e.what());
        set_state(job, map_dl::Error{job.entry.id, e.what()});
    }
}

}  // namespace

MapDlTransfer::~MapDlTransfer() {
    // The flag goes up before the join, so a fetch ends at its next check instead of running to
    // its time-out. A job past the fetch finishes its install first. The join is required: the
    // thread reads this object's flag, and destroying a joinable std::thread terminates the
    // program.
    abort.store(true);
    if (thread.joinable()) thread.join();
}

MapDownloader::MapDownloader(std::vector<MapEntry> entries_in, std::filesystem::path dest_dir_in,
                             MapDlSettings settings_in)
    : dest_dir(std::move(dest_dir_in)), entries(std::move(entries_in)), settings(std::move(settings_in)) {}

MapDownloader::~MapDownloader() = default;

bool MapDownloader::start(const std::string& id) {
    {
        // Checking and claiming happen under one lock, so two calls cannot both find the state
        // free. From here each early return has to replace Downloading, or later starts would be
        // refused.
        std::lock_guard lock(state->mutex);
        if (map_dl_active(state->state)) {
            KR_WARN(kTarget, "mapdl: job déjà actif, attente terminée requise");
            return false;
        }
        state->state = map_dl::Downloading{id, 0, 0};
    }
    // The id becomes a file name: a row whose id is not a plain name is unknown.
    const auto row =
        std::find_if(entries.begin(), entries.end(), [&](const MapEntry& e) { return e.id == id; });
    if (row == entries.end() || !valid_map_id(id)) {
        {
            std::lock_guard lock(state->mutex);
            state->state = map_dl::Idle{};
        }
        KR_WARN(kTarget, "mapdl: id inconnu `{}` (utilise `mapdl list`)", id);
        return false;
    }

    transfer_.reset();  // the previous job's thread, already past its last state change
    // On the heap, so the flag's address given to the job stays valid when the pointer moves into
    // transfer_ below.
    auto transfer = std::make_unique<MapDlTransfer>();
    MapDlJob job{*row, dest_dir, state, settings, &transfer->abort};
    try {
        transfer->thread = std::thread([job = std::move(job)] { map_download_thread(job); });
    } catch (const std::system_error& e) {
        const std::string message = fmt::format("thread spawn: {}", os_error_text(e.code().value()));
        {
            // No thread will ever publish an end for this job, so it is done here.
            std::lock_guard lock(state->mutex);
            state->state = map_dl::Error{id, message};
        }
        KR_WARN(kTarget, "mapdl: spawn thread KO `{}`: {}", id, os_error_text(e.code().value()));
        return false;
    }
    pthread_setname_np(transfer->thread.native_handle(), map_dl_thread_name(id).c_str());
    transfer_ = std::move(transfer);
    KR_INFO(kTarget, "mapdl: download `{}` lancé", id);
    return true;
}

std::filesystem::path pk3_path(const std::filesystem::path& folder, std::string_view name) {
    return folder / name;
}

std::string map_dl_thread_name(std::string_view id) {
    std::string name = fmt::format("mapdl-{}", id);
    // Linux takes thread names of at most 15 characters and refuses longer ones outright. After
    // "mapdl-" there is room for 9: "longmapname" is shown as "mapdl-longmapna".
    if (name.size() > 15) name.resize(15);
    return name;
}

void run_map_download(const MapDlJob& job) {
    const std::string& id = job.entry.id;
    // Repeats the state set by start, now with the row's size, so a total can be shown before the
    // headers arrive.
    set_state(job, map_dl::Downloading{id, 0, job.entry.expected_size.value_or(0)});
    auto installed = download_and_install(job);
    if (!installed) {
        // Logged before the state is published, as on success: whoever sees the end sees its line.
        KR_WARN(kTarget, "mapdl: échec `{}`: {}", id, installed.error());
        set_state(job, map_dl::Error{id, installed.error()});
        return;
    }
    KR_INFO(kTarget, "mapdl: `{}` téléchargé OK ({} bytes) → {}", id, installed.value().bytes,
            installed.value().path.string());
    set_state(job, map_dl::Done{id, installed.value().path});
}

// Gives 64 small hex digits, or an empty string if the digest could not be computed.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    std::string out;
    out.reserve(2 * length);
    constexpr char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

Result<void, std::string> verify_body(std::span<const std::uint8_t> body,
                                      const std::optional<std::string>& sha256) {
    if (sha256) {
        const std::string computed = sha256_hex(body);
        if (!same_digest(computed, *sha256)) {
            return Failure(fmt::format("SHA256 mismatch (got {}, expected {})", computed, *sha256));
        }
    }
    // The size is tested first because the comparison reads four bytes of the body.
    if (body.size() < kZipMagic.size() || !std::equal(kZipMagic.begin(), kZipMagic.end(), body.begin())) {
        // A body shorter than four bytes shows what it has. The values print in decimal: a web
        // page starting "<!DO" gives [60, 33, 68, 79].
        const auto head = body.first(std::min(body.size(), kZipMagic.size()));
        return Failure(fmt::format("Pas un fichier ZIP/PK3 valide (magic = [{}])", fmt::join(head, ", ")));
    }
    return outcome::success();
}

Result<std::unique_ptr<filesystem::ZipReader>, std::string> open_map_archive(std::vector<std::uint8_t> body,
                                                                             std::string_view display_name) {
    auto reader = filesystem::ZipReader::open(std::move(body), display_name);
    if (!reader) return Failure(fmt::format("zip parse: {}", reader.error().text()));
    const filesystem::ZipReader& archive = *reader.value();
    // members() leaves out what cannot be opened (encrypted, unknown methods).
    for (const filesystem::ZipMember& member : archive.members(kMapDlMaxEntries)) {
        // Capitals count as well, so "maps/A.BSP" is looked at.
        if (!common::ascii_lower(member.name).ends_with(".bsp")) continue;
        // Asks for the first four bytes alone, enough to tell a map without unpacking all of it.
        auto head = archive.read_head(member.index, kBspMagic.size(), display_name, member.name);
        // A member that cannot be read is passed over; another .bsp in the archive may still do.
        if (!head) continue;
        // With both ends given, std::equal compares lengths too, so a member shorter than the
        // magic does not match.
        if (std::equal(head.value().begin(), head.value().end(), kBspMagic.begin(), kBspMagic.end())) {
            // One real map is enough. The reader goes to the caller together with the bytes it
            // holds.
            return std::move(reader).value();
        }
    }
    return Failure("PK3 valide mais aucun BSP IBSP trouvé");
}

}  // namespace kr::engine
