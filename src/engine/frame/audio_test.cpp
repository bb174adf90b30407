/*
 * Runs App::update_audio on a solo app with a loopback sound system and checks what reaches that
 * system. One test reads back the volumes after cvar and water changes; the other renders samples
 * and measures how a sound placed beside the player is split between the two channels.
 */
#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/match/test_util.hpp"
#include "support/sound_writer.hpp"

namespace kr::engine {
namespace {

// The steps share one app, so a value set in one row holds in later rows: 0.3 set in the second is
// still the base for 0.3 * 0.45 = 0.135 under water.
TEST(UpdateAudio, ChangedVolumesApplyAtTheNextFrame) {
    auto app = testing_match::make_solo_app();
    testing_match::give_loopback_sound(*app);
    struct Step {
        const char* what;
        std::optional<const char*> s_volume;
        std::optional<const char*> s_musicvolume;
        bool underwater;
        float master;
        float music;
    };
    const Step steps[] = {
        {"the saved values", std::nullopt, std::nullopt, false, 0.8f, 0.25f},
        {"volume lowered", "0.3", std::nullopt, false, 0.3f, 0.25f},
        {"under water", std::nullopt, std::nullopt, true, 0.3f * 0.45f, 0.25f},
        {"music raised under water", std::nullopt, "0.6", true, 0.3f * 0.45f, 0.6f},
        {"out again", std::nullopt, std::nullopt, false, 0.3f, 0.6f},
        {"past the range", "4", "-1", false, 1.0f, 0.0f},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // An empty optional leaves the cvar untouched, so its modification count does not move and
        // only the water flag can trigger an update.
        if (step.s_volume) {
            ASSERT_TRUE(app->cvars->set("s_volume", *step.s_volume));
        }
        if (step.s_musicvolume) {
            ASSERT_TRUE(app->cvars->set("s_musicvolume", *step.s_musicvolume));
        }
        app->underwater = step.underwater;
        app->update_audio();
        EXPECT_FLOAT_EQ(app->sound->master_volume(), step.master);
        EXPECT_FLOAT_EQ(app->sound->music_volume(), step.music);
    }
}

TEST(UpdateAudio, TheListenerIsThePlayerAndItsRightVector) {
    auto app = testing_match::make_solo_app();
    const sound::SoundHandle sine = testing_match::give_loopback_sound(*app);
    app->sound->set_master_volume(1.0f);
    // Marks the current s_volume as already applied; otherwise update_audio would see a new count
    // and replace the master volume of 1 set above.
    app->applied_volumes.master_count = app->cvars->get("s_volume")->modification_count;
    // Facing +y, so +x is to the right; the sound is 50 units that way.
    app->player_move.origin = {100, 0, 0};
    app->player_move.angles = {0, 90, 0};
    app->update_audio();
    ASSERT_TRUE(app->play_sound(sine, {150, 0, 0}, 3));
    // The channel on the sound's side peaks at twice the level of the other, 0.5 against 0.25.
    const auto peaks = testsupport::channel_peaks(app->sound->render(4800), 2);
    EXPECT_NEAR(peaks[0], 0.25f, 1e-3f);
    EXPECT_NEAR(peaks[1], 0.5f, 1e-3f);
}

}  // namespace
}  // namespace kr::engine
