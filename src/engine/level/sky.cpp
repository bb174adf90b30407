// The sky a BSP level asks for: the r_skybox override, else the map's own sky shader, else the
// procedural sky.
#include "common/log.hpp"
#include "common/text.hpp"
#include "engine/level/level.hpp"

namespace kr::engine {

namespace {
constexpr std::string_view kTarget = "kr::app";
}  // namespace

// Walks the map's shader records in file order and returns the first one that the registry defines
// as a sky with a usable far box. The result owns its strings, so it does not depend on the
// registry afterwards.
std::optional<SkyShader> map_sky_shader(std::span<const bsp::BspShader> shaders,
                                        const shader::ShaderMap& registry) {
    for (const bsp::BspShader& record : shaders) {
        // The registry is searched by exact key, so the name is lowered first.
        std::string name = common::ascii_lower(bsp::BspShader::name_text(record.name));
        const auto found = registry.find(name);
        if (found == registry.end() || !found->second || !found->second->sky) continue;
        const auto& far_box = found->second->sky->far_box;
        // A far box of "-" names no images. Such a sky is passed over and the search goes on with
        // the next record.
        if (far_box && *far_box != "-") return SkyShader{std::move(name), *far_box};
    }
    return std::nullopt;
}

void choose_sky(const std::optional<std::string>& r_skybox, std::span<const bsp::BspShader> shaders,
                const shader::ShaderMap* registry, const SetSkyCubemap& set_cubemap) {
    if (r_skybox) {
        const std::string_view forced = common::trim_unicode(*r_skybox);
        // A value of only white space counts as unset and goes straight to the map's sky.
        if (!forced.empty()) {
            KR_INFO(kTarget, "sky: cubemap forcée via r_skybox = '{}'", forced);
            const auto done = set_cubemap(forced);
            // Only success ends the function here. A failed override falls through to the map's
            // own sky.
            if (done) return;
            KR_WARN(kTarget, "sky cubemap '{}' KO: {} — essai BSP fallback", forced, done.error());
        }
    }
    // The map's own sky needs the materials' shader definitions.
    if (!registry) return;
    const auto sky = map_sky_shader(shaders, *registry);
    if (!sky) {
        KR_INFO(kTarget, "sky: aucune cubemap déclarée — ciel procédural");
        return;
    }
    KR_INFO(kTarget, "sky shader '{}' → cubemap '{}'", sky->shader, sky->far_box);
    if (const auto done = set_cubemap(sky->far_box); !done) {
        KR_WARN(kTarget, "sky cubemap '{}' KO: {} — fallback procédural", sky->far_box, done.error());
    }
}

}  // namespace kr::engine
