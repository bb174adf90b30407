// Shader scripts from pk3s, through the parser into what the material cache and the fog volumes
// hand the GPU: every material's parameters and fog values are finite, its blend mode is one
// of the four, whatever numbers the script holds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "common/text.hpp"
#include "renderer/fog.hpp"
#include "renderer/material.hpp"

namespace {

bool finite(const float (&v)[4]) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // The registry skips files that are not UTF-8.
    if (kr::common::validate_utf8(bytes)) return 0;
    kr::renderer::ShaderRegistry registry;
    kr::shader::parse_shader_file(registry, std::string_view(reinterpret_cast<const char*>(data), size),
                                  "fuzz");
    for (const auto& [name, def] : registry) {
        const auto plan = kr::renderer::plan_material(kr::renderer::material_key(name), registry);
        if (plan) {
            const kr::renderer::MaterialParams& p = plan->params;
            for (const auto* v : {&p.anim, &p.rgb_info, &p.rgb_wave, &p.rgb_const, &p.deform_info,
                                  &p.deform_dir, &p.deform_wave})
                if (!finite(*v)) std::abort();
            if (static_cast<std::size_t>(plan->blend) >= kr::renderer::kBlendModeCount) std::abort();
            (void)kr::renderer::cut_image_extension(plan->image);
        }
        if (def && def->fog) {
            const glm::vec4 fog = kr::renderer::fog_colour_distance(*def->fog);
            for (int i = 0; i < 4; ++i)
                if (!std::isfinite(fog[i])) std::abort();
        }
    }
    return 0;
}
