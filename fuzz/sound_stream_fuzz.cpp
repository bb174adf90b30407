// Any bytes given to the music decoder stream cleanly: three passes with a return to the first
// frame between them, as the endless repeat reads a track, never crash or hang. Each pass reads
// at most a budget that grows with the input, since a few bytes of FLAC may announce minutes of
// silence.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/music.hpp"

namespace {
constexpr std::size_t kFramesPerByte = 64;
constexpr std::size_t kMinFrames = 1 << 16;
constexpr std::size_t kChunkFrames = 4096;
}  // namespace

// libsndfile 1.2.0 leaks libvorbis's header state when an Ogg stream ends inside its headers: a
// few kilobytes per refused file, not ours to mend.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto opened = kr::sound::MusicDecoder::open(std::vector<std::uint8_t>(data, data + size));
    if (!opened) return 0;
    auto& decoder = opened.value();
    const std::size_t budget = kMinFrames + size * kFramesPerByte;
    std::vector<std::int16_t> chunk(kChunkFrames * 2);
    for (int pass = 0; pass < 3; ++pass) {
        std::size_t frames = 0;
        while (frames < budget) {
            const std::size_t got = decoder.read(chunk);
            if (got == 0) break;
            if (got > kChunkFrames) __builtin_trap();
            frames += got;
        }
        if (!decoder.rewind()) break;
    }
    return 0;
}
