#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/match/test_util.hpp"
#include "support/sound_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

TEST(LoadSound, ReadsRegistersAndKeepsOneHandlePerPath) {
    testsupport::TempTree tree;
    tree.write("data/sound/a.wav", testsupport::write_sine(testsupport::SoundFormat::Wav));
    tree.write("data/sound/b.ogg", testsupport::write_sine(testsupport::SoundFormat::Ogg));
    tree.write("data/sound/bad.wav", "RIFF, but not really");
    auto vfs = std::make_shared<filesystem::Vfs>();
    ASSERT_TRUE(vfs->mount(tree.path("data")));
    auto app = testing_match::make_solo_app();
    app->vfs = vfs;

    EXPECT_FALSE(app->load_sound("sound/a.wav")) << "no sound system";
    app->sound = sound::SoundSystem::create(64, {.loopback = true}).value();
    const auto a = app->load_sound("sound/a.wav");
    ASSERT_TRUE(a);
    EXPECT_EQ(app->load_sound("sound/a.wav").value(), a.value());
    EXPECT_NE(app->load_sound("sound/b.ogg").value(), a.value());
    EXPECT_EQ(app->sound->bank_size(), 2u);

    EXPECT_FALSE(app->load_sound("sound/missing.wav"));
    const auto bad = app->load_sound("sound/bad.wav");
    ASSERT_FALSE(bad);
    EXPECT_EQ(to_string(bad.error()),
              "parse: audio: décodage de 'sound/bad.wav' échoué: Format not recognised.");
    EXPECT_EQ(app->sound->bank_size(), 2u);
}

}  // namespace
}  // namespace kr::engine
