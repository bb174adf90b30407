/*
 * Defines the requests as small value structs, joins them in one variant and passes them along
 * through a mutex-guarded queue. A producer builds a struct and pushes it; the consumer takes the
 * whole batch and dispatches on the alternative held. The structs carry data only, so checking
 * names, slots or indices is left to whoever runs them. Defaulted equality lets whole commands be
 * compared.
 */
#pragma once
// AppCommand: one console request. Command handlers push them onto the App's queue; the
// executor takes the whole queue once a frame and runs the requests in order.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "game/items.hpp"

namespace kr::engine {

namespace app_command {
// As the first alternative, this is what a default-constructed AppCommand holds, so never use an
// empty AppCommand to mean "nothing".
struct Quit {
    bool operator==(const Quit&) const = default;
};
struct Map {
    std::string name;
    bool operator==(const Map&) const = default;
};
struct AddBot {
    std::string name;
    // Unset and negative stay distinct values here: nullopt does not compare equal to -1.
    std::optional<std::int32_t> skill;  // signed: a negative skill picks the default tier
    bool operator==(const AddBot&) const = default;
};
struct ClearBots {
    bool operator==(const ClearBots&) const = default;
};
struct Kick {
    // Holds 0 to 255; a larger number must be rejected before it is stored, or it wraps, 256
    // becoming slot 0.
    std::uint8_t slot;
    bool operator==(const Kick&) const = default;
};
struct Say {
    std::string text;
    bool operator==(const Say&) const = default;
};
struct Restart {
    bool operator==(const Restart&) const = default;
};
struct GivePowerup {
    game::Powerup powerup;
    bool operator==(const GivePowerup&) const = default;
};
struct UseHoldable {
    bool operator==(const UseHoldable&) const = default;
};
struct GiveHoldable {
    game::Holdable holdable;
    bool operator==(const GiveHoldable&) const = default;
};
struct MusicPlay {
    std::string path;
    bool operator==(const MusicPlay&) const = default;
};
struct MusicStop {
    bool operator==(const MusicStop&) const = default;
};
struct MapDlList {
    bool operator==(const MapDlList&) const = default;
};
struct MapDlGet {
    std::string id;
    bool operator==(const MapDlGet&) const = default;
};
struct MapDlStatus {
    bool operator==(const MapDlStatus&) const = default;
};
struct EdLoadGlb {
    std::string prop;
    std::string path;
    bool operator==(const EdLoadGlb&) const = default;
};
struct EdSpawn {
    std::string prop;
    std::optional<float> scale;
    bool operator==(const EdSpawn&) const = default;
};
struct EdSelect {
    std::uint64_t index;
    bool operator==(const EdSelect&) const = default;
};
struct EdPick {
    bool operator==(const EdPick&) const = default;
};
struct EdMove {
    // No default initialisers: EdMove{} zeroes all three, but a plain "EdMove m;" leaves them
    // indeterminate.
    float dx, dy, dz;
    bool operator==(const EdMove&) const = default;
};
struct EdScale {
    float factor;
    bool operator==(const EdScale&) const = default;
};
struct EdRotate {
    // Same payload type as EdScale, yet EdScale{2} and EdRotate{2} differ as AppCommands, because
    // variant equality compares the alternative first.
    float degrees;
    bool operator==(const EdRotate&) const = default;
};
struct EdAlign {
    bool operator==(const EdAlign&) const = default;
};
struct EdDelete {
    bool operator==(const EdDelete&) const = default;
};
struct EdList {
    bool operator==(const EdList&) const = default;
};
// No name: the level's default edits name, resolved when the request runs.
struct EdSave {
    std::optional<std::string> name;
    bool operator==(const EdSave&) const = default;
};
struct EdLoad {
    std::optional<std::string> name;
    bool operator==(const EdLoad&) const = default;
};
struct EditorToggle {
    bool operator==(const EditorToggle&) const = default;
};
}  // namespace app_command

// The alternatives are in the order of their discriminants 0..27.
using AppCommand =
    std::variant<app_command::Quit, app_command::Map, app_command::AddBot, app_command::ClearBots,
                 app_command::Kick, app_command::Say, app_command::Restart, app_command::GivePowerup,
                 app_command::UseHoldable, app_command::GiveHoldable, app_command::MusicPlay,
                 app_command::MusicStop, app_command::MapDlList, app_command::MapDlGet,
                 app_command::MapDlStatus, app_command::EdLoadGlb, app_command::EdSpawn,
                 app_command::EdSelect, app_command::EdPick, app_command::EdMove, app_command::EdScale,
                 app_command::EdRotate, app_command::EdAlign, app_command::EdDelete, app_command::EdList,
                 app_command::EdSave, app_command::EdLoad, app_command::EditorToggle>;
// Catches an alternative added or dropped without updating the count, but not two that swap
// places.
static_assert(std::variant_size_v<AppCommand> == 28);

// Shared between the command handlers (which push) and the executor (which takes all).
class CommandQueue {
public:
    // Taken by value and moved in, so the caller builds its strings before the lock is held.
    void push(AppCommand command) {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    // Returns the commands oldest first, or an empty vector when none wait. After pushes of Map
    // and AddBot, one call yields both in that order and the next yields nothing. The lock is
    // released on return, so a command that pushes another while the batch runs cannot deadlock;
    // the new one waits for the next call.
    std::vector<AppCommand> take_all() {
        std::lock_guard lock(mutex_);
        // Moves the vector out and leaves an empty one behind in one locked step, so no push can
        // fall between reading and clearing.
        return std::exchange(commands_, {});
    }

private:
    // Makes the queue neither copyable nor movable, so sharers must hold a reference or pointer to
    // one instance.
    std::mutex mutex_;
    std::vector<AppCommand> commands_;
};

}  // namespace kr::engine
