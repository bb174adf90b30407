/*
 * Turns the fog records of a map into boxes with fog settings and picks one GPU state per frame
 * from the eye position. Boxes and settings are separate steps: a volume is kept even when its
 * name has no fog definition, so a later resolve can fill it in without the map. FogSet owns the
 * uniform buffer that the chosen state is written to.
 */
#include "renderer/fog.hpp"

#include <cmath>

#include "collision/collision.hpp"
#include "common/bytes.hpp"
#include "common/log.hpp"

namespace kr::renderer {

namespace {

constexpr std::string_view kTarget = "kr_renderer::fog";

// Sets has_fogparms and colour_distance from the registry; true when the volume has fog.
bool resolve(FogVolume& volume, const ShaderRegistry& registry) {
    const shader::ShaderDef* def = find_shader(registry, volume.name);
    if (def && def->fog) {
        volume.has_fogparms = 1;
        volume.colour_distance = fog_colour_distance(*def->fog);
        return true;
    }
    volume.has_fogparms = 0;
    // Clears what an earlier resolve may have left, so a volume without fog compares equal to a
    // freshly built one.
    volume.colour_distance = glm::vec4(0.0f);
    return false;
}

}  // namespace

glm::vec4 fog_colour_distance(const shader::FogParms& fog) {
    glm::vec4 out;
    // Each component is replaced on its own: (nan, 0.25, inf) becomes (0.5, 0.25, 0.5).
    for (int i = 0; i < 3; ++i) out[i] = std::isfinite(fog.color[i]) ? fog.color[i] : 0.5f;
    out.w = std::isfinite(fog.distance) ? fog.distance : kDefaultFogDistance;
    return out;
}

std::vector<FogVolume> build_fog_volumes(const bsp::Bsp& bsp, const ShaderRegistry* registry) {
    std::vector<FogVolume> volumes;
    std::size_t with_fog = 0;
    for (const bsp::BspFog& record : bsp.fogs) {
        const auto bounds = collision::brush_bounds(bsp, record.brush);
        // A skipped record leaves no gap, so an index into the volumes is not an index into the
        // map's fog records.
        if (!bounds) continue;
        FogVolume volume;
        volume.name = material_key(bsp::BspShader::name_text(record.shader));
        volume.mins = bounds->mins;
        volume.maxs = bounds->maxs;
        if (registry && resolve(volume, *registry)) ++with_fog;
        volumes.push_back(std::move(volume));
    }
    KR_DEBUG(kTarget, "fog: {} volumes construits ({} avec fogparms)", volumes.size(), with_fog);
    return volumes;
}

void resolve_fog_volumes(std::vector<FogVolume>& volumes, const ShaderRegistry& registry) {
    std::size_t with_fog = 0;
    for (FogVolume& volume : volumes) with_fog += resolve(volume, registry) ? 1 : 0;
    KR_DEBUG(kTarget, "fog: re-résolution, {} / {} volumes ont maintenant un fogparms", with_fog,
             volumes.size());
}

FogState select_fog_state(const std::vector<FogVolume>& volumes, const glm::vec3& eye) {
    for (const FogVolume& volume : volumes) {
        const bool inside = volume.mins.x <= eye.x && eye.x <= volume.maxs.x && volume.mins.y <= eye.y &&
                            eye.y <= volume.maxs.y && volume.mins.z <= eye.z && eye.z <= volume.maxs.z;
        if (!inside) continue;
        // Returns instead of looking further: a box without fog hides a fogged one that overlaps
        // it later in the list.
        if (!volume.has_fogparms) return kFogOff;
        const glm::vec4& c = volume.colour_distance;
        return {{c.r, c.g, c.b, c.a}, {1, 0, 0, 0}};
    }
    return kFogOff;
}

FogSet FogSet::create(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Queue> queue,
                      std::shared_ptr<gpu::BindGroupLayout> fog_bgl) {
    FogSet set;
    set.queue = std::move(queue);
    set.bgl = std::move(fog_bgl);
    // Starting with fog off makes the bind group usable before the first write. The copy usage is
    // what allows write to update the buffer.
    set.buffer = device->create_buffer_init(
        {.label = "fog-ubuf", .size = sizeof(FogState), .usage = gpu::kBufferUniform | gpu::kBufferCopyDst},
        common::bytes_of(kFogOff));
    set.bind_group = device->create_bind_group("fog-bg", set.bgl, {{0, set.buffer}});
    return set;
}

void FogSet::write(const FogState& state) const { queue->write_buffer(*buffer, 0, common::bytes_of(state)); }

}  // namespace kr::renderer
