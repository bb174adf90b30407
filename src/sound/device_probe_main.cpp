// A tiny program the device tests run in a child process: OpenAL reads its driver and config
// variables once, at its first call, so each back end needs a fresh process.
//   kr-sound-device-probe <sound file>   plays it once at the listener, waits for it, exits
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "sound/sound.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    auto created = kr::sound::SoundSystem::create(64);
    if (!created) {
        std::printf("%s\n", kr::common::to_string(created.error()).c_str());
        return 1;
    }
    auto sound = created.value();
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto handle = sound->register_sound(argv[1], bytes);
    if (!handle) {
        std::printf("%s\n", kr::common::to_string(handle.error()).c_str());
        return 1;
    }
    sound->set_listener({0, 0, 0}, {0, -1, 0});
    const bool played = sound->play_3d(handle.value(), {{0, 0, 0}, 64, 2048, 1.0f, 5});
    std::printf("played=%d\n", played ? 1 : 0);
    // The device plays at wall-clock rate.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    return 0;
}
