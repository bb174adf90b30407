#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "common/text.hpp"
#include "engine/ui/status_overlays.hpp"

namespace kr::engine {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
}

TEST(ChatFeed, CutsByCharactersWithAnEllipsis) {
    // W = 1280: n = 97. "ab: " is 4 characters.
    struct Case {
        float width;
        std::string text;
        std::string shown;
    };
    const std::string accents = repeat("é", 93);  // 97 characters with the name: no cut
    const Case cases[] = {
        {1280.0f, accents, "ab: " + accents},
        {1280.0f, accents + "x", "ab: " + repeat("é", 92) + "…"},
        {1280.0f, repeat("€", 200), "ab: " + repeat("€", 92) + "…"},
        // A bad byte is one U+FFFD, never half a character.
        {1280.0f, repeat("a", 91) + "\xff\xfe" + "zz", "ab: " + repeat("a", 91) + "\xef\xbf\xbd" + "…"},
        {1280.0f, "\xc3", "ab: \xef\xbf\xbd"},
        // Narrow windows: at least 8 characters stay uncut; below n = 2 only the ellipsis.
        {200.0f, "hello", "ab: hello"},
        {30.0f, "hello", "…"},
        {30.0f, "hi", "ab: hi"},
        {0.0f, "hello world", "…"},
    };
    for (const Case& c : cases) {
        const std::vector<ChatLine> lines = {{"ab", c.text, 10.0f, 10.0f}};
        const Layout2d out = chat_feed(lines, c.width, 720.0f, 0.0f);
        const auto texts = out.texts();
        ASSERT_EQ(texts.size(), 2u) << c.text;
        EXPECT_EQ(texts[1].text, c.shown) << c.width;
        EXPECT_TRUE(common::is_valid_utf8(texts[1].text));
        const auto rects = out.rects();
        EXPECT_FLOAT_EQ(rects[0].w, 12.8f * static_cast<float>(common::utf8_length(c.shown)) + 10.24f);
    }
}

TEST(ChatFeed, NewestLowestAndStopsAtTheTop) {
    std::vector<ChatLine> lines;
    for (int i = 0; i < 10; ++i) lines.push_back({"p", std::to_string(i), 10.0f, 10.0f});
    const Layout2d out = chat_feed(lines, 1280.0f, 100.0f, 0.0f);  // first top at 2.4: one line fits
    const auto texts = out.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].text, "p: 9");
    EXPECT_FLOAT_EQ(texts[1].y, 100.0f - 97.6f + 2.4f);
}

TEST(FeedAlpha, FadesInTheLastQuarter) {
    struct Case {
        float f;
        float alpha;
    };
    for (const Case& c :
         {Case{1.0f, 1.0f}, Case{0.3f, 1.0f}, Case{0.2f, 0.8f}, Case{0.1f, 0.4f}, Case{0.0f, 0.0f}}) {
        EXPECT_NEAR(feed_alpha(c.f * 2.0f, 2.0f, 0.0f), c.alpha, 1e-6f) << c.f;
    }
    EXPECT_EQ(feed_alpha(1.0f, 0.0f, 0.0f), 1.0f);  // no life: no division by zero
    const std::vector<TimedMessage> messages = {{"+25 Health", {1, 0, 0, 1}, 0.25f, 2.5f}};
    const auto rects = pickup_messages(messages, 1280, 720, 0.0f).rects();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_NEAR(rects[1].colour.a, 0.4f, 1e-6f);
    EXPECT_FLOAT_EQ(rects[0].w, 16.0f * 10.0f + 19.2f);
    EXPECT_FLOAT_EQ(rects[0].y, 0.68f * 720.0f - 24.0f);
}

game::MapPickup waiting(float respawn_at, glm::vec3 at = {0, 0, 0}) {
    game::MapPickup p;
    p.kind = game::PickupKind::Powerup;
    p.respawn_at = respawn_at;
    p.position = at;
    return p;
}

TEST(RespawnLabels, FadePulseAndCulling) {
    // The camera at the origin looks along +x; a pickup 500 ahead, 24 below the eye line.
    const glm::mat4 view_proj = glm::perspective(glm::radians(90.0f), 1280.0f / 720.0f, 1.0f, 10000.0f) *
                                glm::lookAt(glm::vec3(0, 0, 0), glm::vec3(1, 0, 0), glm::vec3(0, 0, 1));
    const ViewInput view{1280.0f, 720.0f, 0.0f, {0, 0, 0}, view_proj};
    auto alpha_at = [&](float remaining, glm::vec3 at, float t) -> std::optional<float> {
        ViewInput v = view;
        v.t = t;
        const std::vector<game::MapPickup> pickups = {waiting(t + remaining, at)};
        const auto texts = respawn_labels(pickups, v).texts();
        if (texts.empty()) return std::nullopt;
        return texts[1].colour.a;
    };
    const glm::vec3 ahead{500.0f, 0.0f, -24.0f};
    // 0.5 s left pulses with |sin(6 pi t)|: 0.6 at t = 0, 1 at t = 1/12.
    EXPECT_NEAR(*alpha_at(0.5f, ahead, 0.0f), 0.6f, 1e-4f);
    EXPECT_NEAR(*alpha_at(0.5f, ahead, 1.0f / 12.0f), 1.0f, 1e-4f);
    EXPECT_NEAR(*alpha_at(4.5f, ahead, 0.0f), 0.5f, 1e-4f);
    EXPECT_NEAR(*alpha_at(2.0f, {1660.0f, 0.0f, -24.0f}, 0.0f), 0.5f, 1e-3f);  // (2000 - 1660) / 680
    EXPECT_FALSE(alpha_at(2.0f, {-500.0f, 0.0f, -24.0f}, 0.0f));               // behind
    EXPECT_FALSE(alpha_at(2.0f, {100.0f, 500.0f, 0.0f}, 0.0f));                // far off to the side
    EXPECT_FALSE(alpha_at(2.0f, {2100.0f, 0.0f, -24.0f}, 0.0f));               // too far
    EXPECT_FALSE(alpha_at(5.5f, ahead, 0.0f));
    EXPECT_FALSE(alpha_at(0.0f, ahead, 0.0f));
    const std::vector<game::MapPickup> one = {waiting(2.3f, ahead)};
    const auto texts = respawn_labels(one, view).texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].text, "2.3");
    EXPECT_NEAR(texts[1].x, 640.0f - 18.0f, 0.01f);
    EXPECT_NEAR(texts[1].y, 360.0f - 6.0f, 0.01f);
}

TEST(ItemTimers, FiveSoonestInTwoFormats) {
    EXPECT_EQ(item_timer_text(3.5f), " 3.5s");
    EXPECT_EQ(item_timer_text(75.2f), "01:16");
    EXPECT_EQ(item_timer_text(10.0f), "00:10");
    EXPECT_EQ(item_timer_text(1e30f), "71582788:15");  // saturates

    std::vector<game::MapPickup> pickups;
    auto add = [&](game::PickupKind kind, std::int32_t amount, std::int32_t cap, std::uint8_t sub, float at) {
        game::MapPickup p;
        p.kind = kind;
        p.amount = amount;
        p.cap = cap;
        p.sub_kind = sub;
        p.respawn_at = at;
        pickups.push_back(p);
    };
    using game::PickupKind;
    add(PickupKind::Health, 100, 200, 0, 30.0f);  // MH
    add(PickupKind::Armor, 50, 0, 0, 5.0f);       // YA
    add(PickupKind::Armor, 100, 0, 0, 75.2f);     // RA, last: not shown
    add(PickupKind::Powerup, 0, 0, 0, 3.5f);      // QUAD
    add(PickupKind::Powerup, 0, 0, 5, 20.0f);     // FLIGHT
    add(PickupKind::Powerup, 0, 0, 2, 12.0f);     // REGEN
    add(PickupKind::Health, 25, 100, 0, 1.0f);    // not a major item
    add(PickupKind::Armor, 5, 0, 0, 1.0f);        // nor a shard
    pickups.push_back(game::MapPickup{});         // present
    const Layout2d out = item_timers(pickups, 0.0f);
    std::vector<std::string> labels;
    for (const Text2d& t : out.texts()) {
        if (t.x == 20.0f) labels.push_back(t.text);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"QUAD", "YA", "REGEN", "FLIGHT", "MH"}));
    EXPECT_FLOAT_EQ(out.rects()[0].h, 18.0f * 5.0f + 16.0f);
    ASSERT_NE(out.find_text(" 3.5s"), nullptr);
    EXPECT_EQ(out.find_text(" 3.5s")->y, 88.0f);
    EXPECT_EQ(out.find_text("QUAD")->colour, glm::vec4(0.55f, 0.4f, 1.0f, 1.0f));
    EXPECT_EQ(out.find_text("REGEN")->colour, glm::vec4(0.4f, 0.85f, 1.0f, 1.0f));
    EXPECT_TRUE(item_timers({}, 0.0f).items.empty());
}

TEST(MatchCountdown, NumberAndColour) {
    struct Case {
        float left;
        glm::vec4 colour;
    };
    for (const Case& c : {Case{2.7f, {1.0f, 0.6f, 0.26f, 1.0f}}, Case{2.3f, {1.0f, 0.9f, 0.5f, 1.0f}}}) {
        const Layout2d out = match_countdown(1280, 720, 10.0f - c.left, 10.0f, false);
        const Text2d* number = out.find_text("3");
        ASSERT_NE(number, nullptr) << c.left;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(number->colour[i], c.colour[i], 1e-3f) << c.left;
        EXPECT_FLOAT_EQ(number->x, (1280.0f - 80.0f) / 2.0f);
    }
    EXPECT_NE(match_countdown(1280, 720, 9.9f, 10.0f, false).find_text("1"), nullptr);
    EXPECT_TRUE(match_countdown(1280, 720, 10.0f, 10.0f, false).items.empty());
    EXPECT_TRUE(match_countdown(1280, 720, 5.0f, 10.0f, true).items.empty());
}

TEST(NetworkStatus, LinesByModeAndTheVrTag) {
    struct Case {
        NetLine line;
        std::optional<std::string_view> text;
    };
    const Case cases[] = {
        {std::monostate{}, std::nullopt},
        {net_line::Host{"0.0.0.0:27960"}, "HOST 0.0.0.0:27960"},
        {net_line::Client{"10.0.0.2:27960", 42}, "NET  10.0.0.2:27960  42ms"},
        {net_line::Client{"10.0.0.2:27960", std::nullopt}, "NET  10.0.0.2:27960  --ms"},
        {net_line::Demo{"demos/duel.krdemo"}, "DEMO  duel.krdemo"},
        {net_line::Demo{""}, "DEMO  demo"},
        {net_line::Demo{"demos/\xff.krdemo"}, "DEMO  demo"},
    };
    for (const Case& c : cases) {
        const Layout2d out = network_status(c.line, true);
        const auto texts = out.texts();
        const Text2d* vr = out.find_text("VR");
        ASSERT_NE(vr, nullptr);
        if (!c.text) {
            EXPECT_EQ(texts.size(), 2u);
            EXPECT_EQ(vr->y, 16.0f);
            continue;
        }
        ASSERT_NE(out.find_text(*c.text), nullptr) << *c.text;
        EXPECT_FLOAT_EQ(out.rects()[0].w, 16.0f * static_cast<float>(c.text->size()) + 16.0f);
        EXPECT_EQ(vr->y, 44.0f);
    }
    EXPECT_TRUE(network_status(std::monostate{}, false).items.empty());
}

TEST(RigWarning, OnlyWithBotsAndNoRig) {
    EXPECT_TRUE(rig_warning(1280, 0, false).items.empty());
    EXPECT_TRUE(rig_warning(1280, 3, true).items.empty());
    const Layout2d out = rig_warning(1280, 3, false);
    const std::string_view text = "WARNING: rig MD3 manquant — bots dessinés en fallback beam (3)";
    ASSERT_NE(out.find_text(text), nullptr);
    const float w = 16.0f * static_cast<float>(common::utf8_length(text));
    EXPECT_FLOAT_EQ(out.find_text(text)->x, (1280.0f - w) / 2.0f);
}

}  // namespace
}  // namespace kr::engine
