#pragma once
// The level assets the App keeps: the one player model that bots and remote players share,
// with its named animation ranges, and the memory of a search for it that failed. Plain data;
// level/assets.hpp loads them.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "game/arena_bot.hpp"

namespace kr::engine {

// A range of frames of one animation: [first, end), played at `fps`.
struct AnimRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;  // exclusive: first + frame count
    float fps = 15.0f;
    bool looping = false;
};

// The three parts of one character folder and its animation.cfg; `animations` is empty when
// the folder has no usable animation.cfg. Names are exact ("LEGS_RUN").
struct PlayerRig {
    game::ModelHandle lower;
    game::ModelHandle upper;
    game::ModelHandle head;
    std::map<std::string, AnimRange, std::less<>> animations;
};

// A rig search that found no complete folder. The file system does not change after start, so
// the search is not repeated before the next level, unless it failed only because the
// renderer could not load MD3 models yet.
struct RigMiss {
    bool md3_unavailable = false;
};

}  // namespace kr::engine
