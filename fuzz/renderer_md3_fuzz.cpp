// MD3 files from pk3s, through the reader into the renderer's surface builder: every kept index
// stays inside its surface's vertices, every frame and uv the upload reads exists, and the same
// bytes read as a skin never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "model/md3.hpp"
#include "renderer/md3.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [surface, shader] : kr::renderer::parse_md3_skin(text))
        if (surface.empty() || shader.empty()) std::abort();

    auto parsed = kr::model::parse_md3(std::span(data, size));
    if (!parsed) return 0;
    for (const kr::model::Md3Surface& surface : parsed.value().surfaces) {
        const kr::renderer::Md3SurfaceBuild build = kr::renderer::build_md3_surface(surface);
        if (!build.data) continue;
        const kr::renderer::Md3SurfaceData& s = *build.data;
        if (s.vertex_count == 0 || s.frame_count == 0 || s.indices.empty() || s.indices.size() % 3 != 0)
            std::abort();
        if (s.frames.size() != s.vertex_count * s.frame_count || s.uvs.size() != s.vertex_count) std::abort();
        if (s.indices.size() / 3 + build.dropped_triangles != surface.triangles.size()) std::abort();
        for (std::uint32_t index : s.indices)
            if (index >= s.vertex_count) std::abort();
    }
    return 0;
}
