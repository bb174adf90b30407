// Any bytes given to the sound decoder must decode within the frame cap or fail cleanly, never
// crash, hang or allocate without bound. The cap is lowered so that a header claiming minutes of
// audio is refused quickly (the real cap has unit tests).
#include <cstddef>
#include <cstdint>
#include <span>

#include "sound/decode.hpp"

namespace {
constexpr std::uint64_t kMaxFuzzFrames = 1 << 18;
}

// libsndfile 1.2.0 leaks libvorbis's header state when an Ogg stream ends inside its headers: a
// few kilobytes per refused file, not ours to mend.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto mono =
        kr::sound::decode_mono(std::span<const std::uint8_t>(data, size), "fuzz", kMaxFuzzFrames);
    if (mono && (mono.value().samples.size() > kMaxFuzzFrames || mono.value().sample_rate < 1))
        __builtin_trap();
    return 0;
}
