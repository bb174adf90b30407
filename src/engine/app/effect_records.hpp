#pragma once
// What the App's effects ask of the renderer's queues: a dynamic light, a surface decal (timed,
// or for this frame only), a smoke particle. The App builds these and hands each to one push
// function, which forwards it while a renderer exists; the renderer owns the entry from then on.
// The caller picks each decal's pattern.
#include <algorithm>
#include <optional>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "game/items.hpp"
#include "renderer/decals.hpp"

namespace kr::engine {

struct LightRequest {
    glm::vec3 position{0.0f};
    float radius = 0.0f;
    glm::vec3 colour{1.0f};
    float intensity = 0.0f;
    float spawn_time = 0.0f;
    float life = 0.0f;
};

struct DecalRequest {
    glm::vec4 colour{1.0f};
    glm::vec3 position{0.0f};
    glm::vec3 normal{0.0f, 0.0f, 1.0f};
    float size = 0.0f;
    float spawn_time = 0.0f;
    float life = 0.0f;
    renderer::DecalPattern pattern = renderer::DecalPattern::BulletHole;
};

// The mark a weapon's shot leaves on the level: scars for the rail and the lightning gun,
// holes for the rest.
inline renderer::DecalPattern hole_pattern(game::Weapon weapon) {
    switch (weapon) {
        case game::Weapon::Lightninggun:
            return renderer::DecalPattern::LightningBurn;
        case game::Weapon::Railgun:
            return renderer::DecalPattern::RailScar;
        default:
            return renderer::DecalPattern::BulletHole;
    }
}

// The mark an explosion of a weapon's projectile leaves.
inline renderer::DecalPattern explosion_pattern(game::Weapon weapon) {
    switch (weapon) {
        case game::Weapon::Rocketlauncher:
        case game::Weapon::Grenadelauncher:
            return renderer::DecalPattern::Scorch;
        case game::Weapon::Plasmagun:
            return renderer::DecalPattern::PlasmaBurn;
        default:
            return renderer::DecalPattern::BulletHole;
    }
}

struct SmokeRequest {
    glm::vec3 colour{1.0f};
    float alpha = 1.0f;
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
    float size_start = 0.0f;
    float size_end = 0.0f;
    float spawn_time = 0.0f;
    float life = 0.0f;
};

// The darkness of a blob shadow whose downward trace stopped at `fraction` of its drop on a
// surface with normal z `normal_z`: fading with the square of the height, none on steep ground
// (beyond 60 degrees), with no hit, or when too faint to see.
inline std::optional<float> ground_shadow_alpha(float fraction, float normal_z, float alpha) {
    if (!(fraction < 1.0f) || !(normal_z >= 0.5f)) return std::nullopt;
    const float f = std::clamp(fraction, 0.0f, 1.0f);
    const float a = alpha * (1.0f - f) * (1.0f - f);
    if (!(a >= 0.02f)) return std::nullopt;
    return a;
}

}  // namespace kr::engine
