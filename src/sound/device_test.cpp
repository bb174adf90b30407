// The default-device path, in child processes with their own OpenAL drivers.
#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/sound_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::sound {
namespace {

// The wave driver writes the mix to a file in place of a sound card, so the test can measure what
// the probe played.
TEST(DefaultDevice, PlaysIntoTheWaveBackEnd) {
    testsupport::TempTree tree;
    const auto sine = tree.write("sine.wav", testsupport::write_sine(testsupport::SoundFormat::Wav));
    const auto out = tree.path("out.wav");
    const auto conf = tree.write("alsoft.conf",
                                 "[general]\nchannels=stereo\nsample-type=int16\nfrequency=48000\n"
                                 "[wave]\nfile=" +
                                     out.string() + "\n");
    const auto run = testsupport::run_process(KR_SOUND_DEVICE_PROBE, {sine.string()},
                                              {{"ALSOFT_DRIVERS", "wave"}, {"ALSOFT_CONF", conf.string()}});
    // Stops on failure, since the checks below read the file the child writes.
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "played=1\n");
    const auto wave = testsupport::read_wave_file(out);
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->channels, 2);
    EXPECT_EQ(wave->sample_rate, 48000);
    // At the listener: 0.75 of the half-scale sine on each ear.
    const auto peaks = testsupport::channel_peaks(wave->samples, 2);
    EXPECT_NEAR(peaks[0], 0.375f, 2e-3f);
    EXPECT_NEAR(peaks[1], 0.375f, 2e-3f);
}

// No driver has the name given, so the device fails to open and the probe exits with 1 before it
// reads its sound file; the missing path plays no part.
TEST(DefaultDevice, NamesTheFailingCall) {
    const auto run =
        testsupport::run_process(KR_SOUND_DEVICE_PROBE, {"/nonexistent"}, {{"ALSOFT_DRIVERS", "nosuch"}});
    EXPECT_EQ(run.exit_code, 1);
    // rfind with a start of 0 can only match at the beginning, so this is a prefix test that
    // leaves the reason after it open.
    EXPECT_EQ(run.out.rfind("audio: init échouée (alcOpenDevice: ", 0), 0u) << run.out;
}

}  // namespace
}  // namespace kr::sound
