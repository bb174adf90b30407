/*
 * Parses a map's entity text and turns each parsed entity into a MapEntity, in text order.
 * read_map_entities drives the work: read_entity fills one record, then the same loop copies its
 * placement into the spawn lists and counts its classname for the log. Unreadable values are
 * skipped, so a field keeps the default it was constructed with. Inline model names are resolved
 * against the map's model table to fetch bounds.
 */
#include "game/map_entity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>

#include "bsp/entity.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace kr::game {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Must stay in step with the keys read_entity reads: one missing here would show up both in its
// field and in `extra`.
constexpr std::string_view kReservedKeys[] = {"classname",  "origin", "angle",
                                              "targetname", "target", "model"};

bool is_reserved(std::string_view key) {
    return std::find(std::begin(kReservedKeys), std::end(kReservedKeys), key) != std::end(kReservedKeys);
}

bool is_finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Copies the value so the record doesn't depend on the parsed entity. A present but empty value
// gives an empty string, not nullopt.
std::optional<std::string> text_of(const bsp::BspEntity& entity, std::string_view key) {
    if (auto value = entity.get(key)) return std::string(*value);
    return std::nullopt;
}

MapEntity read_entity(const bsp::BspEntity& entity, std::uint32_t index, const bsp::Bsp& map) {
    MapEntity out;
    out.index = index;
    out.entity_class = classify_entity(entity.get("classname").value_or(std::string_view{}));
    // The number syntax admits nan and inf; a position made of them is as unreadable as text.
    if (auto origin = bsp::entity_vec3(entity, "origin"); origin && is_finite(*origin)) out.origin = *origin;
    if (auto angle_text = entity.get("angle")) {
        if (auto angle = common::parse_f32(*angle_text); angle && std::isfinite(*angle))
            out.angles = glm::vec3(0.0f, *angle, 0.0f);
    }
    out.targetname = text_of(entity, "targetname");
    out.target = text_of(entity, "target");
    out.model = text_of(entity, "model");
    if (out.model) {
        // The name is kept even when it resolves to no model; the bounds then stay the
        // constructor's empty box.
        if (auto model = inline_model_index(*out.model, map.models.size())) {
            out.bounds_mins = map.models[*model].mins;
            out.bounds_maxs = map.models[*model].maxs;
        }
    }
    // Repeats of a reserved key are dropped here too, so a second "origin" reaches neither the
    // field nor `extra`.
    for (const auto& [key, value] : entity.pairs)
        if (!is_reserved(key)) out.extra.emplace_back(key, value);
    return out;
}

}  // namespace

// Inverted on purpose: mins above maxs on every axis marks a box that holds no point, unlike a
// zero-sized box at the origin.
MapEntity::MapEntity() : bounds_mins(kInf), bounds_maxs(-kInf) {}

std::optional<std::size_t> inline_model_index(std::string_view model, std::size_t model_count) {
    if (!model.starts_with('*')) return std::nullopt;
    std::string_view digits = model.substr(1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Without this, "*" and "*+" would fall through the loop with value 0 and name model 0.
    if (digits.empty()) return std::nullopt;
    std::size_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tests before multiplying, since unsigned arithmetic would wrap silently: with a 64-bit
        // size_t, "*18446744073709551617" would come out as 1.
        const auto digit = static_cast<std::size_t>(c - '0');
        // Anything that would not fit is past every model anyway.
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value >= model_count) return std::nullopt;
    return value;
}

MapEntities read_map_entities(const bsp::Bsp& map) {
    const std::vector<bsp::BspEntity> parsed = bsp::parse_entities(map.entity_text);
    KR_INFO("kr_game::world", "world: {} entities dans la BSP", parsed.size());

    MapEntities out;
    out.entities.reserve(parsed.size());
    std::map<std::string, std::size_t> class_counts;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const auto index =
            static_cast<std::uint32_t>(std::min<std::size_t>(i, std::numeric_limits<std::uint32_t>::max()));
        MapEntity entity = read_entity(parsed[i], index, map);
        ++class_counts[std::string(parsed[i].get("classname").value_or(std::string_view{}))];
        const EntityClassKind kind = entity.entity_class.kind;
        // Taken before the entity is moved into the list below.
        const SpawnPoint point{entity.origin, entity.angles};
        if (kind == EntityClassKind::PlayerDeathmatch) out.spawn_points.push_back(point);
        if ((kind == EntityClassKind::PlayerStart || kind == EntityClassKind::PlayerDeathmatch) &&
            !out.player_start)
            out.player_start = point;
        out.entities.push_back(std::move(entity));
    }

    // The views point into class_counts, which must outlive `ranked`. The map iterates in name
    // order and the sort is stable, so equal counts stay alphabetical.
    std::vector<std::pair<std::string_view, std::size_t>> ranked(class_counts.begin(), class_counts.end());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < ranked.size() && i < 8; ++i)
        KR_DEBUG("kr_game::world", "world entity: {:<28} ×{}", ranked[i].first, ranked[i].second);

    const glm::vec3 start = out.player_start ? out.player_start->origin : glm::vec3(0.0f);
    KR_INFO("kr_game::world", "world: {} spawn points DM, player_start = ({}, {}, {})",
            out.spawn_points.size(), start.x, start.y, start.z);
    return out;
}

}  // namespace kr::game
