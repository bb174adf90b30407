/*
 * Checks the map download job end to end against local HTTPS and plain HTTP servers, and its pure
 * helpers without a network. The network tests share one path: a route is set on a server, a
 * MapDownloader gets a small catalogue pointing at it and a temporary destination folder, start
 * launches the job, and polling status tells the outcome. They then compare the final state, the
 * captured log texts and the names left in the folder, where a leftover partial file would show as
 * an extra name. Servers and folders belong to single tests, while the proxy variable and
 * libcurl's global state are process-wide.
 */
#include "engine/net/map_download.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "support/https_server.hpp"
#include "support/log_capture.hpp"
#include "support/pk3_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using common::LogLevel;
using testsupport::HttpFraming;
using testsupport::HttpReply;
using testsupport::HttpsTestServer;
using testsupport::LogCapture;
using testsupport::Pk3Compression;
using testsupport::Pk3Writer;
using testsupport::TempTree;

class MapDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("no_proxy", "127.0.0.1", 1);
        // libcurl's global set-up has to come before the download threads exist, so it cannot be
        // left to the jobs.
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }
};

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
// The span borrows the text's storage, so the text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The explicit length 8 keeps the three NUL bytes, which would otherwise end the literal early.
// The result is 208 bytes long: 8 of header and 200 of filler.
std::string bsp_bytes() { return std::string("IBSP\x2e\0\0\0", 8) + std::string(200, 'm'); }

// A pk3 whose map entry has an upper-case name and is deflated.
std::string map_pk3() {
    return text_of(Pk3Writer()
                       .add("textures/wall.tga", "not really a picture", Pk3Compression::Stored)
                       .add("maps/X.BSP", bsp_bytes())
                       .bytes());
}

MapEntry row(std::string id, std::string url, std::optional<std::string> sha256 = std::nullopt) {
    MapEntry entry;
    entry.id = std::move(id);
    entry.title = "Test map";
    entry.url = std::move(url);
    entry.sha256 = std::move(sha256);
    return entry;
}

// Makes the given server's authority the one the downloader trusts. A URL on another HTTPS test
// server therefore fails the certificate check.
MapDlSettings settings_for(const HttpsTestServer& server, std::chrono::milliseconds timeout = 10s) {
    return {1s, timeout, server.ca_file()};
}

// The state once the job has ended (bounded wait).
MapDlState wait_finished(const MapDownloader& downloader) {
    // 3000 polls of 10 ms give at least 30 s, well beyond the default 10 s timeout. A job that is
    // still active after that is returned as it stands, so the caller's assertion fails instead of
    // the test hanging.
    for (int i = 0; i < 3000; ++i) {
        MapDlState state = downloader.status();
        if (!map_dl_active(state)) return state;
        std::this_thread::sleep_for(10ms);
    }
    return downloader.status();
}

// With the error code overload a missing folder gives an empty set rather than an exception. The
// failure tests rely on this, since a failed job may never have created its destination. The set
// also makes comparisons independent of directory order.
std::set<std::string> folder_names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Binary mode keeps the bytes comparable with the served body. A file that cannot be opened reads
// as an empty string.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(MapDownload, OutcomeOfEachReply) {
    HttpsTestServer server;
    HttpsTestServer plain(HttpsTestServer::Mode::Plain);
    HttpsTestServer stranger;  // signed by an authority the downloader does not trust
    const std::string pk3 = map_pk3();
    // The three servers offer the same good archive, so a failure on `plain` or `stranger` comes
    // from the scheme or the certificate and not from the body.
    for (HttpsTestServer* s : {&server, &plain, &stranger}) s->route("/good.pk3", {.body = pk3});
    const std::string sha = sha256_hex(bytes_of(pk3));
    const std::string encrypted = text_of(Pk3Writer().add_encrypted("maps/a.bsp", bsp_bytes()).bytes());

    // The defaults describe a successful download of /case.pk3, so a row names only what differs
    // from it.
    struct Case {
        std::string what;
        HttpReply reply{};  // served at /case.pk3 unless `url` is given
        std::string url{};
        std::optional<std::string> sha256{};
        std::string want{};  // the Error message; empty for Done
        bool whole = true;   // false: `want` starts the message
        std::chrono::milliseconds timeout = 10s;
    };
    // The messages are matched as written, French text included. The HTML row expects the body's
    // first four bytes as decimals: "<htm" is 60, 104, 116, 109. The oversized announcement is
    // 104857600 + 1 and stalls before any body, so the header alone must cause the refusal. The
    // chunked row announces nothing and sends 4 magic bytes plus 104857600 of filler, which passes
    // the cap by 4. The 63-digit checksum is a true prefix of the right one, so a comparison of
    // prefixes would wrongly accept it.
    const Case cases[] = {
        {"a map", {.body = pk3}, "", std::nullopt, ""},
        {"redirected",
         {.status = 302, .headers = {{"Location", server.url("/good.pk3")}}},
         "",
         std::nullopt,
         ""},
        {"checksum in upper case", {.body = pk3}, "", common::unicode_upper(sha), ""},
        {"not found", {.status = 404, .body = "gone"}, "", std::nullopt, "HTTP status 404"},
        {"an HTML page",
         {.body = "<html><body>maintenance</body></html>"},
         "",
         std::nullopt,
         "Pas un fichier ZIP/PK3 valide (magic = [60, 104, 116, 109])"},
        {"announced past the cap",
         {.content_length = kMapDlCap + 1, .stall_after = 0},
         "",
         std::nullopt,
         "Content-Length 104857601 dépasse le plafond 104857600 bytes"},
        {"announced at the cap, short body",
         {.body = pk3, .content_length = kMapDlCap},
         "",
         std::nullopt,
         "HTTP error: ",
         false},
        {"unannounced body past the cap",
         {.body = "PK\x03\x04", .framing = HttpFraming::Chunked, .filler = kMapDlCap},
         "",
         std::nullopt,
         "payload dépasse cap 104857600 bytes (serveur mensonge ?)"},
        {"checksum of 63 digits",
         {.body = pk3},
         "",
         sha.substr(0, 63),
         "SHA256 mismatch (got " + sha + ", expected " + sha.substr(0, 63) + ")"},
        {"only encrypted maps",
         {.body = encrypted},
         "",
         std::nullopt,
         "PK3 valide mais aucun BSP IBSP trouvé"},
        {"magic without an archive",
         {.body = "PK\x03\x04 and then nothing of a zip archive"},
         "",
         std::nullopt,
         "zip parse: ",
         false},
        {"redirect to http",
         {.status = 302, .headers = {{"Location", plain.url("/good.pk3")}}},
         "",
         std::nullopt,
         "HTTP error: ",
         false},
        {"an http URL", {}, plain.url("/good.pk3"), std::nullopt, "HTTP error: ", false},
        {"untrusted certificate", {}, stranger.url("/good.pk3"), std::nullopt, "HTTP error: ", false},
        {"stalled body",
         {.body = pk3, .stall_after = 10},
         "",
         std::nullopt,
         "HTTP error: Operation timed out",
         false,
         1s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for every case, so the folder checks below see this job's files only.
        TempTree tree;
        server.route("/case.pk3", c.reply);
        const std::string url = c.url.empty() ? server.url("/case.pk3") : c.url;
        MapDownloader downloader({row("m", url, c.sha256)}, tree.path("basekr"),
                                 settings_for(server, c.timeout));
        // The capture has to exist before start, or the job's first lines could be missed.
        LogCapture capture(LogLevel::Info);
        ASSERT_TRUE(downloader.start("m"));
        const MapDlState state = wait_finished(downloader);
        const auto installed = tree.path("basekr") / "m.pk3";
        if (c.want.empty()) {
            ASSERT_EQ(state, MapDlState(map_dl::Done{"m", installed})) << to_debug_string(state);
            // The exact set also proves that m.pk3.part was renamed and not copied or left over.
            EXPECT_EQ(folder_names(tree.path("basekr")), std::set<std::string>{"m.pk3"});
            EXPECT_EQ(file_text(installed), pk3);
            EXPECT_TRUE(capture.contains(
                LogLevel::Info,
                fmt::format("mapdl: `m` téléchargé OK ({} bytes) → {}", pk3.size(), installed.string())));
            continue;
        }
        const auto* error = std::get_if<map_dl::Error>(&state);
        ASSERT_NE(error, nullptr) << to_debug_string(state);
        EXPECT_EQ(error->id, "m");
        if (c.whole) {
            EXPECT_EQ(error->message, c.want);
        } else {
            // Only the start is compared where the rest of the text comes from a library, such as
            // libcurl's own error description.
            EXPECT_TRUE(error->message.starts_with(c.want)) << error->message;
        }
        // Nothing waits between the final state and this check, so the job has to log its failure
        // before it publishes the Error state.
        EXPECT_TRUE(capture.contains(LogLevel::Warn, "mapdl: échec `m`: " + error->message));
        // Holds both for a folder that was never created and for one that was created and left
        // empty.
        EXPECT_EQ(folder_names(tree.path("basekr")), std::set<std::string>{});
    }
}

TEST_F(MapDownload, InstallFailuresLeaveNoFile) {
    HttpsTestServer server;
    const std::string pk3 = map_pk3();
    server.route("/good.pk3", {.body = pk3});
    struct Case {
        std::string what;
        std::string dest;
        std::string want;
    };
    // Each message ends in the system's error. In the first case a path component is a regular
    // file, which gives error 20 when the folder is created. In the second m.pk3 is a directory,
    // so the finished file cannot be renamed over it, which gives error 21.
    const Case cases[] = {
        {"folder below a file", "file/basekr", "create_dir_all: Not a directory (os error 20)"},
        {"a folder in the file's place", "basekr", "write: Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        // Both obstacles are set up in both cases, so the folder checks at the end of the loop
        // apply to either.
        tree.write("file", "x");
        tree.write("basekr/m.pk3/keep", "x");
        MapDownloader downloader({row("m", server.url("/good.pk3"))}, tree.path(c.dest),
                                 settings_for(server));
        ASSERT_TRUE(downloader.start("m"));
        EXPECT_EQ(wait_finished(downloader), MapDlState(map_dl::Error{"m", c.want}));
        // An m.pk3.part left by the failed rename would appear here as a second name.
        EXPECT_EQ(folder_names(tree.path("basekr")), std::set<std::string>{"m.pk3"});
        EXPECT_TRUE(std::filesystem::is_directory(tree.path("basekr/m.pk3")));
    }
}

TEST_F(MapDownload, SecondStartWhileActiveIsRefused) {
    HttpsTestServer server;
    // The reply stops after 10 bytes, which keeps the job active while the refusals are checked.
    server.route("/slow.pk3", {.body = map_pk3(), .stall_after = 10});
    TempTree tree;
    MapDownloader downloader({row("m", server.url("/slow.pk3")), row("n", server.url("/slow.pk3"))},
                             tree.path("basekr"), settings_for(server));
    LogCapture capture(LogLevel::Info);
    ASSERT_TRUE(downloader.start("m"));
    EXPECT_TRUE(capture.contains(LogLevel::Info, "mapdl: download `m` lancé"));
    // The running id and another valid id are both refused, and neither attempt may disturb the
    // running job's state. No wait follows start, so Downloading must be set before start returns.
    for (const char* id : {"m", "n"}) {
        EXPECT_FALSE(downloader.start(id)) << id;
        const MapDlState state = downloader.status();
        const auto* downloading = std::get_if<map_dl::Downloading>(&state);
        ASSERT_NE(downloading, nullptr);
        EXPECT_EQ(downloading->id, "m");
    }
    // One line for the launch and one for each of the two refusals.
    EXPECT_EQ(capture.texts("kr::map_dl").size(), 3u);
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "mapdl: job déjà actif, attente terminée requise"));
}

TEST_F(MapDownload, UnknownOrMalformedIdsStayIdle) {
    HttpsTestServer server;
    server.route("/good.pk3", {.body = map_pk3()});
    TempTree tree;
    const std::string url = server.url("/good.pk3");
    // Rows a data-driven catalogue might bring: their ids must not name files.
    MapDownloader downloader({row("m", url), row("../escape", url), row("Upper", url), row("a b", url),
                              row(std::string(33, 'a'), url), row("", url)},
                             tree.path("basekr"), settings_for(server));
    // "nope" and "M" have no row, the latter because ids are matched with their case. The others
    // do have rows and are refused for their form: 33 letters is one above the limit, and
    // "../escape" under basekr would name escape.pk3 in the tree's root.
    const std::string ids[] = {"nope", "M", "../escape", "Upper", "a b", std::string(33, 'a'), ""};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        LogCapture capture(LogLevel::Info);
        EXPECT_FALSE(downloader.start(id));
        EXPECT_EQ(downloader.status(), MapDlState(map_dl::Idle{}));
        EXPECT_EQ(capture.texts("kr::map_dl"),
                  std::vector<std::string>{fmt::format("mapdl: id inconnu `{}` (utilise `mapdl list`)", id)});
    }
    // The refusal has to come before any network access.
    EXPECT_TRUE(server.requests().empty());
    // Looking at the root and not at basekr catches a file written outside the destination, and a
    // destination folder created too early.
    EXPECT_EQ(folder_names(tree.root()), std::set<std::string>{});
}

TEST_F(MapDownload, DefaultCatalogRowsAreHttpsAndNameFiles) {
    const auto catalogue = default_catalog();
    // Pins the number of built-in rows, so a change to the catalogue has to change this line too.
    ASSERT_EQ(catalogue.size(), 5u);
    for (const MapEntry& entry : catalogue) {
        EXPECT_TRUE(valid_map_id(entry.id)) << entry.id;
        EXPECT_TRUE(entry.url.starts_with("https://")) << entry.url;
        EXPECT_NE(entry.url.find("/maps/downloads/"), std::string::npos) << entry.url;
        EXPECT_TRUE(entry.url.ends_with(".pk3")) << entry.url;
    }
    struct Case {
        std::string id;
        bool valid;
    };
    // The length limit is tested on both sides, 32 accepted and 33 refused. Dots and slashes are
    // refused because the id becomes a file name, and the last row is a UTF-8 letter outside
    // ASCII.
    const Case cases[] = {
        {"a", true},         {"krctf_twinforts", true},
        {"a-b_9", true},     {std::string(32, 'z'), true},
        {"", false},         {std::string(33, 'z'), false},
        {"A", false},        {"a.b", false},
        {"../x", false},     {"a/b", false},
        {"\xc3\xa9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_map_id(c.id), c.valid) << c.id;
}

TEST_F(MapDownload, StartAfterDoneOverwritesTheFile) {
    HttpsTestServer server;
    TempTree tree;
    MapDownloader downloader({row("m", server.url("/m.pk3"))}, tree.path("basekr"), settings_for(server));
    const std::string first = map_pk3();
    const std::string second = text_of(Pk3Writer()
                                           .add("maps/second.bsp", bsp_bytes(), Pk3Compression::Stored)
                                           .add("readme.txt", "v2")
                                           .bytes());
    // The second pass starts from Done with m.pk3 already present, so it covers both the reuse of
    // the downloader and the rename over an existing file. The two archives differ, so a stale
    // file would fail the comparison.
    for (const std::string& body : {first, second}) {
        server.route("/m.pk3", {.body = body});
        ASSERT_TRUE(downloader.start("m"));
        ASSERT_TRUE(std::holds_alternative<map_dl::Done>(wait_finished(downloader)));
        EXPECT_EQ(file_text(tree.path("basekr/m.pk3")), body);
    }
    // Two requests show that the second start downloads again even though the file exists.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(folder_names(tree.path("basekr")), std::set<std::string>{"m.pk3"});
}

// The names of this process's threads.
std::set<std::string> thread_names() {
    std::set<std::string> names;
    std::error_code ec;
    // Linux lists one folder per thread here, and its comm file holds the name followed by a
    // newline. A thread that ends during the walk merely adds an empty name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::string name = file_text(task.path() / "comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        names.insert(name);
    }
    return names;
}

TEST_F(MapDownload, StatusShowsProgressOfASlowTransfer) {
    HttpsTestServer server;
    std::string filler(64 << 10, '\0');
    // Gives varied bytes without a random source: index 1 yields 7919 >> 5 = 247. The entry is
    // stored, so the archive keeps the full 65536 bytes.
    for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>(i * 7919 >> 5);
    const std::string pk3 = text_of(Pk3Writer()
                                        .add("maps/slow.bsp", bsp_bytes())
                                        .add("textures/noise.raw", filler, Pk3Compression::Stored)
                                        .bytes());
    // More than 16 pieces of 4096 bytes with 40 ms pauses stretch the transfer to over half a
    // second, long enough for the 5 ms polls to see several values.
    server.route("/slow.pk3", {.body = pk3, .piece = 4096, .pause = 40ms});
    TempTree tree;
    MapDownloader downloader({row("krctf_twinforts", server.url("/slow.pk3"))}, tree.path("basekr"),
                             settings_for(server));
    ASSERT_TRUE(downloader.start("krctf_twinforts"));
    std::vector<std::uint64_t> seen;
    bool named = false;
    for (int i = 0; i < 2000; ++i) {
        const MapDlState state = downloader.status();
        if (!map_dl_active(state)) break;
        if (const auto* d = std::get_if<map_dl::Downloading>(&state); d && d->received > 0) {
            EXPECT_EQ(d->total, pk3.size());
            // Only changes are recorded, so repeated polls of one value do not count as progress.
            // A value that went down would be recorded too and would fail the sorted check.
            if (seen.empty() || seen.back() != d->received) seen.push_back(d->received);
            // "mapdl-" takes 6 of the 15 bytes, which leaves 9 for the id: "krctf_twi". The name
            // is looked up during the transfer because it goes with the thread.
            named = named || thread_names().contains("mapdl-krctf_twi");
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(std::holds_alternative<map_dl::Done>(downloader.status()))
        << to_debug_string(downloader.status());
    EXPECT_GE(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(named);
}

TEST_F(MapDownload, DestroyingTheDownloaderStopsTheTransfer) {
    HttpsTestServer server;
    server.route("/stall.pk3", {.body = map_pk3(), .stall_after = 10});
    TempTree tree;
    // The 60 s timeout is far above the 1 s allowed below, so a quick end can only come from the
    // abort.
    auto downloader = std::make_unique<MapDownloader>(std::vector{row("m", server.url("/stall.pk3"))},
                                                      tree.path("basekr"), settings_for(server, 60s));
    ASSERT_TRUE(downloader->start("m"));
    for (int i = 0; i < 1000; ++i) {
        const MapDlState state = downloader->status();
        const auto* d = std::get_if<map_dl::Downloading>(&state);
        // Waits until the 10 bytes have arrived, so the destruction hits a transfer that is
        // stalled and not one still connecting.
        if (d && d->received == 10) break;
        std::this_thread::sleep_for(5ms);
    }
    // Keeps the shared state alive past the downloader, so that the outcome of the aborted job can
    // be read.
    const auto shared = downloader->state;
    const auto before = std::chrono::steady_clock::now();
    downloader.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // The destructor has waited for the thread, so nothing writes this state any more and it can
    // be read directly.
    const auto* error = std::get_if<map_dl::Error>(&shared->state);
    ASSERT_NE(error, nullptr) << to_debug_string(shared->state);
    EXPECT_TRUE(error->message.starts_with("HTTP error: ")) << error->message;
    EXPECT_EQ(folder_names(tree.path("basekr")), std::set<std::string>{});
}

TEST(MapDlState, DebugForm) {
    struct Case {
        MapDlState state;
        std::string want;
    };
    // The Error row checks that quotes inside a message are escaped, and the Downloading row shows
    // a total of 0 as a plain number.
    const Case cases[] = {
        {map_dl::Idle{}, "Idle"},
        {map_dl::Downloading{"a", 3, 0}, R"(Downloading { id: "a", received: 3, total: 0 })"},
        {map_dl::Verifying{"a"}, R"(Verifying { id: "a" })"},
        {map_dl::Extracting{"a"}, R"(Extracting { id: "a" })"},
        {map_dl::Done{"a", "basekr/a.pk3"}, R"(Done { id: "a", path: "basekr/a.pk3" })"},
        {map_dl::Error{"a", "say \"no\""}, R"(Error { id: "a", message: "say \"no\"" })"},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt::format("{}", c.state), c.want);
}

TEST(MapDlChecks, Sha256AndThreadName) {
    // "abc" and the empty input have well-known SHA-256 values, so the digest is checked
    // independently of the code.
    EXPECT_EQ(sha256_hex(bytes_of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(map_dl_thread_name("krdm_foundry"), "mapdl-krdm_foun");
    EXPECT_EQ(map_dl_thread_name("a"), "mapdl-a");
    EXPECT_EQ(pk3_path("basekr", "a.pk3"), std::filesystem::path("basekr/a.pk3"));
}

}  // namespace
}  // namespace kr::engine
