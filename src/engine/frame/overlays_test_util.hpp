#pragma once
// A windowless App with every overlay of the 2-D phase showing at once, for the vertex-budget
// test and the phase's benchmark: low health outside a shrinking zone, zoomed railgun, nine bots
// without a rig, full feeds, waiting major items, the start countdown, the frame-time, editor
// (200 placed props) and statistics panels and the quick-chat wheel.
#include <memory>
#include <string>

#include "engine/frame/overlays.hpp"
#include "engine/match/test_util.hpp"
#include "engine/ui/hud_test_util.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::engine::testing_overlays {

inline std::unique_ptr<App> make_busy_app() {
    auto app = testing_match::make_solo_app();
    App& a = *app;
    a.game_clock = 8.5;
    a.game_time = 8.5f;
    a.match_start = 10.0f;
    a.health.current = 20;
    a.weapon = game::Weapon::Railgun;
    a.held.zoom = true;
    a.held.scoreboard = true;
    a.vr_requested = true;
    a.following = true;
    a.followed_slot = 3;
    net_mode::DemoPlayback demo;
    demo.path = "demos/busy.krdemo";
    a.net_mode = std::move(demo);

    terrain::Heightmap island = testsupport::make_heightmap({});
    island.meta.pois = terrain::default_pois();
    a.terrain = std::make_shared<terrain::Heightmap>(std::move(island));
    terrain::BrZone zone;
    zone.phases = {{60.0f, 3000.0f, 1000.0f, 1.0f, 2}, {30.0f, 1000.0f, 200.0f, 2.0f, 3}};
    zone.start_center = {4000.0f, 0.0f, 0.0f};
    zone.end_center = {4000.0f, 0.0f, 0.0f};
    zone.elapsed = 55.0f;
    a.zone = zone;

    for (int i = 0; i < 9; ++i) testing_match::add_bot(a, "bot" + std::to_string(i));
    const testing_hud::BusyHud busy;
    a.kill_feed = busy.feed;
    a.damage_numbers = busy.numbers;
    for (int i = 0; i < 4; ++i) a.push_chat("Visor", std::string(120, 'x'), 5.0f);
    for (int i = 0; i < 4; ++i)
        a.pickup_messages.push_back({"Quad Damage", {0.55f, 0.4f, 1.0f, 1.0f}, 10.0f, 2.5f});

    for (int i = 0; i < 8; ++i) {
        game::MapPickup p;
        p.kind = game::PickupKind::Powerup;
        p.sub_kind = static_cast<std::uint8_t>(i % 6);
        p.respawn_at = a.game_time + 0.5f + 0.5f * static_cast<float>(i);
        p.position = {200.0f + 40.0f * static_cast<float>(i), 0.0f, 0.0f};
        a.pickups.push_back(p);
    }
    a.frame_time_overlay = true;
    for (std::size_t i = 0; i < a.frame_times.size(); ++i)
        a.frame_times[i] = 0.01f + 0.0001f * static_cast<float>(i);
    a.stats_panel = true;
    a.editor_on = true;
    for (int i = 0; i < 5; ++i) a.prop_scales.emplace("prop" + std::to_string(i), 1.0f);
    a.active_prop = "prop2";
    for (int i = 0; i < 200; ++i) {
        PlacedProp p;
        p.name = "a_prop_with_a_long_name_" + std::to_string(i);
        p.position = {10.0f * static_cast<float>(i), -5.0f * static_cast<float>(i), 0.0f};
        a.placed_props.push_back(p);
    }
    a.selected_prop = 1;
    a.quick_chat_open = true;
    a.quick_chat_opened_at = 8.45f;
    return app;
}

}  // namespace kr::engine::testing_overlays
