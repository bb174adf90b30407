#pragma once
// The menu's track list, searched off the main thread: opening the menu starts a walk of the
// music folders (music_search.hpp) on a thread of its own, and the frame hands the list to the
// menu once it is there. One walk at a time; the job state sits behind one mutex.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kr::engine {

class MusicTrackWalk {
public:
    MusicTrackWalk() = default;
    // A walk still running stops at its next folder entry and is joined.
    ~MusicTrackWalk();
    MusicTrackWalk(const MusicTrackWalk&) = delete;
    MusicTrackWalk& operator=(const MusicTrackWalk&) = delete;

    // Starts a walk over `roots`. While one runs nothing new starts (false): its list is the
    // one to come.
    bool start(std::vector<std::filesystem::path> roots);
    // The list of the walk that finished, once; none while it runs or when it was taken.
    std::optional<std::vector<std::filesystem::path>> take();
    bool running() const;

private:
    struct Shared {
        std::mutex mutex;
        bool running = false;
        std::optional<std::vector<std::filesystem::path>> tracks;
        std::atomic<bool> cancel{false};
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
};

}  // namespace kr::engine
