#pragma once
// The sky: whatever the world left at the far plane, filled by one full-screen triangle drawn
// at depth 1 with less-or-equal testing. By default a procedural sky (gradient, haze, sun,
// drifting clouds); once a level names a skybox that loads, its six-face cubemap.
//
//   KR_TRY(auto cube, load_sky_cubemap(device, images, "env/clouds"));  // env/clouds_rt ... _bk
//   sky.set_cubemap(cube);     // or nullptr: the procedural sky again
//   sky.draw(pass, camera_bg); // in the frame's "sky-pass"
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "gpu/gpu.hpp"
#include "image/image_cache.hpp"
#include "renderer/programs.hpp"

namespace kr::renderer {

// Layer i of the cube is the skybox name followed by suffix i.
inline constexpr std::array<std::string_view, 6> kSkyFaceSuffixes = {"_rt", "_lf", "_up",
                                                                     "_dn", "_ft", "_bk"};

struct SkyCubemap {
    std::string name;
    std::shared_ptr<gpu::Texture> texture;   // "sky-cubemap", 6 layers, Rgba8UnormSrgb
    std::shared_ptr<gpu::TextureView> view;  // "sky-cubemap-view", cube
    std::shared_ptr<gpu::Sampler> sampler;   // "sky-cubemap-sampler"
    std::uint32_t face_size = 0;
};

// The six faces of `name` through the image cache, in layer order. Fails with the Renderer
// texts "cubemap: face '{}' KO: {}" (the face's load error), "cubemap: face '{}' non carrée
// ({}x{})" and "cubemap: face '{}' fait {}, attendu {}" (a size other than the first face's).
Result<std::shared_ptr<const SkyCubemap>> load_sky_cubemap(gpu::Device& device,
                                                           const image::ImageCache& images,
                                                           std::string_view name);

class SkyRenderer {
public:
    // "sky-procedural-pipeline" and "sky-cubemap-pipeline" from their program-table entries
    // (the latter's group 1 is "sky-cubemap-bgl"); no cubemap.
    static SkyRenderer create(std::shared_ptr<gpu::Device> device, const PipelineProgram& procedural,
                              const PipelineProgram& cubemap);

    // With a cubemap: its group "sky-cubemap-bg", replacing the previous one. Without: the
    // procedural sky again.
    void set_cubemap(std::shared_ptr<const SkyCubemap> cubemap);

    // Camera as group 0, then the cubemap pipeline and group, or the procedural pipeline; 3
    // vertices.
    void draw(gpu::RenderPass& pass, const std::shared_ptr<gpu::BindGroup>& camera_bg) const;

    std::shared_ptr<gpu::Device> device;
    BuiltPipeline procedural_pipeline;
    BuiltPipeline cubemap_pipeline;
    std::shared_ptr<gpu::BindGroupLayout> cubemap_bgl;  // "sky-cubemap-bgl"
    std::shared_ptr<gpu::BindGroup> cubemap_bg;         // "sky-cubemap-bg", with a cubemap only
    std::shared_ptr<const SkyCubemap> cubemap;
};

}  // namespace kr::renderer
