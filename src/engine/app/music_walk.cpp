/*
 * Searches the music folders on a worker thread and hands the finished list to the menu. A start
 * claims the job under the mutex, the walk itself runs unlocked, and its result is stored under
 * the mutex until a poll moves it out.
 */
#include "engine/app/music_walk.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "engine/app/app.hpp"
#include "engine/app/music_search.hpp"

namespace kr::engine {

namespace {

std::vector<std::filesystem::path> walk(const std::vector<std::filesystem::path>& roots,
                                        const std::atomic<bool>& cancel) {
    MusicScan scan;
    scan.cancel = &cancel;
    return walk_music_roots(roots, scan);
}

}  // namespace

MusicTrackWalk::~MusicTrackWalk() {
    // The flag goes up before the join; the other way round, the join would wait for the whole
    // walk.
    shared_->cancel = true;
    if (thread_.joinable()) thread_.join();
}

bool MusicTrackWalk::start(std::vector<std::filesystem::path> roots) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->running) return false;
        shared_->running = true;
        shared_->tracks.reset();
    }
    // The previous walk has ended: only its thread object is left.
    if (thread_.joinable()) thread_.join();
    try {
        // The lambda copies roots instead of moving it, since the catch below still needs the list
        // when no thread can be created.
        thread_ = std::thread([shared = shared_, roots] {
            pthread_setname_np(pthread_self(), "kr-music-scan");
            auto tracks = walk(roots, shared->cancel);
            std::lock_guard lock(shared->mutex);
            shared->tracks = std::move(tracks);
            shared->running = false;
        });
    } catch (const std::system_error&) {
        // No thread to be had: the walk runs here, and the menu still gets its list.
        auto tracks = walk(roots, shared_->cancel);
        std::lock_guard lock(shared_->mutex);
        shared_->tracks = std::move(tracks);
        shared_->running = false;
    }
    return true;
}

std::optional<std::vector<std::filesystem::path>> MusicTrackWalk::take() {
    std::lock_guard lock(shared_->mutex);
    // The exchange leaves the optional empty; a plain move would leave it holding a moved-from
    // vector, which the next call would deliver.
    return std::exchange(shared_->tracks, std::nullopt);
}

bool MusicTrackWalk::running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
}

void App::start_music_walk() {
    const std::string setting = cvars->get_string("s_musicpath").value_or("");
    music_walk.start(music_search_roots(music_path_folders(setting), env));
}

void App::poll_music_walk() {
    // An empty list is handed over too: the test is for presence, not size.
    if (auto tracks = music_walk.take()) menu.set_tracks(std::move(*tracks));
}

}  // namespace kr::engine
