/*
 * Turns JSON text into a list of places, picks spawn positions from such a list and tells where
 * the shrinking circle is and how much it hurts. A parse goes from the document to the list and
 * then, place by place, to the fields; the first error ends it. The zone queries work out their
 * result afresh from the phases, the current index and the elapsed time. They change none of
 * these, so the caller has to advance the zone.
 */
#include "terrain/zone.hpp"

#include <array>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "terrain/json_record.hpp"

namespace kr::terrain {

namespace {

// The index is the enum value: kind_from_name casts it to PoiKind and to_string goes the other
// way, so the order must match the enum.
constexpr std::array<std::string_view, 9> kPoiKindNames = {
    "City", "Town", "Beach", "Volcano", "Peak", "Cirque", "Forest", "Industrial", "Airport",
};

// The order sets the indices used in read_poi, and it is also the order of a place written as a
// JSON array.
constexpr std::array<std::string_view, 6> kPoiFields = {"name", "kind", "x", "y", "radius", "tier"};

Result<PoiKind, JsonError> kind_from_name(const std::string& name) {
    for (std::size_t k = 0; k < kPoiKindNames.size(); ++k) {
        if (name == kPoiKindNames[k]) return static_cast<PoiKind>(k);
    }
    // The names are spelled out a second time here, so a new kind has to be added to this text as
    // well as to the table.
    return JsonError{
        fmt::format("unknown variant `{}`, expected one of `City`, `Town`, `Beach`, `Volcano`, "
                    "`Peak`, `Cirque`, `Forest`, `Industrial`, `Airport`",
                    name)};
}

// "City", or {"City": null}.
Result<PoiKind, JsonError> read_kind(const json_record::Json& value) {
    if (value.is_string()) return kind_from_name(value.get_ref<const std::string&>());
    // An object with no key or with several falls through to the type error at the end.
    if (value.is_object() && value.size() == 1) {
        const auto& [name, payload] = *value.get_ptr<const json_record::Json::object_t*>()->begin();
        // The name is checked before the payload, so {"city": 1} reports the unknown variant and
        // not the integer.
        KR_TRY(auto kind, kind_from_name(name));
        if (!payload.is_null()) return json_record::invalid_type(payload, "unit variant");
        return kind;
    }
    return json_record::invalid_type(value, "enum PoiKind");
}

Result<Poi, JsonError> read_poi(const json_record::Document& doc, const json_record::Json& value) {
    // The values come back in the order of kPoiFields, whatever their order in the text. A missing
    // field is an error here, so the pointers below can be followed.
    KR_TRY(auto fields, json_record::open_record(doc, value, "struct Poi", kPoiFields));
    Poi poi;
    KR_TRY(poi.name, json_record::read_string(*fields[0]));
    KR_TRY(poi.kind, read_kind(*fields[1]));
    KR_TRY(poi.x, json_record::read_f32(*fields[2]));
    KR_TRY(poi.y, json_record::read_f32(*fields[3]));
    KR_TRY(poi.radius, json_record::read_f32(*fields[4]));
    KR_TRY(poi.tier, json_record::read_u8(*fields[5]));
    return poi;
}

float distance_2d(glm::vec3 center, float x, float y) {
    const float dx = x - center.x;
    const float dy = y - center.y;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

std::string_view to_string(PoiKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    // A value cast from outside the enum gives "?" instead of an access past the table.
    return index < kPoiKindNames.size() ? kPoiKindNames[index] : std::string_view("?");
}

Result<std::vector<Poi>, JsonError> json_record::read_pois(const Document& doc, const Json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<Poi> places;
    places.reserve(value.size());
    for (const Json& element : *value.get_ptr<const Json::array_t*>()) {
        // One bad place discards those already read; an empty array gives an empty list.
        KR_TRY(auto poi, read_poi(doc, element));
        places.push_back(std::move(poi));
    }
    return places;
}

Result<std::vector<Poi>, JsonError> parse_poi(std::string_view json_text) {
    // The places own their names, so they outlive the document, which is dropped on return.
    KR_TRY(auto doc, json_record::parse_document(json_text));
    return json_record::read_pois(doc, doc.root);
}

namespace {

// Progress through the running phase, 0..1; a zero duration gives NaN or inf, which the clamp turns
// into 0 or 1 (fmax drops NaN).
float phase_progress(const BrZone& zone) {
    // The index is not checked here: callers test running() first.
    const ZonePhase& phase = zone.phases[zone.current];
    // fmax has to be the inner call: with fmin inside, a NaN would become 1 instead of 0.
    return std::fmin(std::fmax(zone.elapsed / phase.duration, 0.0f), 1.0f);
}

// Also false for an empty list, so code for the finished case must test for empty before it calls
// back().
bool running(const BrZone& zone) { return zone.current < zone.phases.size(); }

}  // namespace

glm::vec3 BrZone::center() const {
    // With no phase running the circle rests at start_center, and end_center is not read.
    if (!running(*this)) return start_center;
    const float t = phase_progress(*this);
    return start_center * (1.0f - t) + end_center * t;
}

float BrZone::radius() const {
    if (!running(*this)) return phases.empty() ? 0.0f : phases.back().radius_end;
    const ZonePhase& phase = phases[current];
    // From 100 to 50 with 5 of 10 s gone: 100 + (50 - 100) · 0.5 = 75.
    return phase.radius_start + (phase.radius_end - phase.radius_start) * phase_progress(*this);
}

bool BrZone::contains(float x, float y) const { return distance_2d(center(), x, y) <= radius(); }

float BrZone::damage_outside(float x, float y, float amount) const {
    const float r = radius();
    const float dist = distance_2d(center(), x, y);
    // The same comparison as in contains(), so a point that counts as inside takes no damage.
    if (dist <= r) return 0.0f;
    // How far past the edge, in radii: at radius 75 and distance 150 this is 75 / 75 = 1, factor
    // 2. Below radius 1 the divisor stays 1, which also covers radius 0.
    const float excess = (dist - r) / std::fmax(r, 1.0f);
    const float factor = std::fmax(1.0f + std::fmin(excess, 2.0f), 1.0f);
    float rate = 0.0f;
    if (running(*this)) {
        rate = phases[current].damage;
    } else if (!phases.empty()) {
        rate = phases.back().damage;
    }
    return amount * rate * factor;
}

glm::vec3 pick_spawn_poi(const std::vector<Poi>& places, std::uint8_t tier, float a, float b) {
    std::vector<const Poi*> candidates;
    for (const Poi& poi : places) {
        // The pointers refer into places, which stays unchanged during the call.
        if (poi.tier >= tier) candidates.push_back(&poi);
    }
    if (!candidates.empty()) {
        const float v = a * 7.0f + b * 31.0f;
        // The float's bit pattern serves as the hash. For a = 0 and b = 1, v is 31.0, or
        // 0x41F80000 = 1106771968, which gives index 1 among three candidates.
        std::uint64_t k = std::bit_cast<std::uint32_t>(v);
        if (k >= candidates.size()) k %= candidates.size();
        return {candidates[k]->x, candidates[k]->y, 0.0f};
    }
    // Tier 0 stays 0, as the subtraction would wrap round to 255.
    const std::uint8_t lower = tier == 0 ? 0 : static_cast<std::uint8_t>(tier - 1);
    float sum_x = 0.0f;
    float sum_y = 0.0f;
    std::size_t count = 0;
    for (const Poi& poi : places) {
        // No place reaches tier itself at this point, so those that pass have exactly the lower
        // tier.
        if (poi.tier < lower) continue;
        sum_x += poi.x;
        sum_y += poi.y;
        ++count;
    }
    // No place at all (or none even one tier lower): the origin, never 0/0.
    if (count == 0) return glm::vec3(0.0f);
    const auto n = static_cast<float>(count);
    return {sum_x / n, sum_y / n, 0.0f};
}

std::vector<Poi> default_pois() {
    using enum PoiKind;
    // Each row follows the member order of Poi: name, kind, x, y, radius, tier.
    return {
        {"Saint-Denis", City, -3655.3755f, 10508.608f, 600.0f, 4},
        {"Saint-Pierre", City, -2409.2246f, -10107.856f, 500.0f, 4},
        {"Saint-Paul", City, -11049.203f, 4719.968f, 450.0f, 3},
        {"Le Tampon", Town, -872.3055f, -7258.064f, 380.0f, 3},
        {"Saint-Benoit", Town, 7352.289f, 3606.768f, 380.0f, 3},
        {"Saint-Louis", Town, -5150.7563f, -7614.288f, 320.0f, 3},
        {"Saint-Joseph", Town, 3364.607f, -11888.976f, 300.0f, 2},
        {"Saint-André", Town, 4818.449f, 6857.312f, 300.0f, 2},
        {"Saint-Leu", Town, -10135.359f, -2493.568f, 280.0f, 2},
        {"Saint-Gilles-les-Bains", Beach, -13043.044f, 2449.04f, 400.0f, 4},
        {"L'Hermitage", Beach, -12710.737f, 1424.896f, 300.0f, 3},
        {"Boucan Canot", Beach, -12835.353f, 3206.016f, 220.0f, 3},
        {"L'Étang-Salé", Beach, -7933.826f, -6679.2f, 280.0f, 3},
        {"Piton de la Fournaise", Volcano, 7144.597f, -5744.112f, 450.0f, 4},
        {"Piton des Neiges", Peak, -2450.763f, 712.448f, 350.0f, 4},
        {"Maïdo", Peak, -6479.984f, 1914.704f, 280.0f, 3},
        {"Le Dimitile", Peak, -1370.7657f, -4675.44f, 200.0f, 2},
        {"Mafate", Cirque, -4735.3726f, 1959.232f, 600.0f, 4},
        {"Cilaos", Cirque, -2699.9932f, -890.56f, 480.0f, 3},
        {"Salazie", Cirque, 124.615074f, 3784.88f, 500.0f, 3},
        {"Hell-Bourg", Town, -623.0754f, 2270.928f, 200.0f, 2},
        {"Forêt de Bélouve", Forest, 789.22876f, 1914.704f, 400.0f, 2},
        {"Forêt de Bébour", Forest, 498.4603f, -44.528f, 380.0f, 2},
        {"Plaine des Cafres", Forest, 1827.6877f, -5120.72f, 350.0f, 2},
        {"Plaine des Palmistes", Forest, 5067.6797f, -890.56f, 320.0f, 2},
        {"Le Port", Industrial, -10176.897f, 7792.4f, 380.0f, 4},
        {"Aéroport Merlanges", Airport, -1079.9973f, 10196.912f, 350.0f, 4},
        {"Aéroport de Pierrefonds", Airport, -4486.1426f, -9261.824f, 220.0f, 3},
        {"Cap Méchant", Beach, 4901.526f, -12512.368f, 180.0f, 2},
        {"Anse des Cascades", Beach, 12295.354f, -3695.824f, 200.0f, 2},
        {"Grand Bassin", Cirque, 332.30685f, -4363.744f, 200.0f, 2},
        {"Trou de Fer", Peak, 1952.3027f, 1424.896f, 220.0f, 3},
    };
}

}  // namespace kr::terrain
