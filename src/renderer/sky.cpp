/*
 * Loads a skybox of six images into a cube texture and draws the sky as one full-screen triangle,
 * from that cube or from a procedural program. load_sky_cubemap checks every face before it
 * creates a texture and touches no renderer state, so a failed load leaves the current sky as it
 * was. The cube then goes to set_cubemap, which wraps it in a bind group, and draw picks its
 * pipeline by whether that group exists. create has to come first, since set_cubemap needs the
 * device and layout it stores.
 */
#include "renderer/sky.hpp"

#include <fmt/format.h>

#include "common/log.hpp"

namespace kr::renderer {

namespace {

constexpr std::string_view kTarget = "kr_renderer";

common::EngineError face_error(std::string_view text) {
    return common::EngineError::renderer(std::string(text));
}

// Both sky pipelines: no vertex buffer, HDR colour replaced, depth tested (<=) but not written.
BuiltPipeline sky_pipeline(gpu::Device& device, const PipelineProgram& program) {
    // LessEqual matters because the triangle lies at depth 1, the same value an untouched depth
    // texel holds; a strict Less would reject the sky everywhere. With culling off, the winding of
    // the triangle has no effect.
    return build_pipeline(
        device, program,
        {.target = {gpu::TextureFormat::Rgba16Float, std::nullopt},
         .primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::None},
         .depth = gpu::DepthState{.format = gpu::TextureFormat::Depth32Float,
                                  .write = false,
                                  .compare = gpu::CompareFunction::LessEqual}});
}

}  // namespace

Result<std::shared_ptr<const SkyCubemap>> load_sky_cubemap(gpu::Device& device,
                                                           const image::ImageCache& images,
                                                           std::string_view name) {
    // The decoded faces are held here until all six have passed.
    std::array<std::shared_ptr<const image::DecodedImage>, 6> faces;
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const std::string face = fmt::format("{}{}", name, kSkyFaceSuffixes[i]);
        auto loaded = images.load(face);
        if (!loaded) return face_error(fmt::format("cubemap: face '{}' KO: {}", face, loaded.error()));
        const image::DecodedImage& image = *loaded.value();
        // The cache only keeps whole images; an empty or short one would be read past its end.
        if (image.width == 0 || image.pixels.size() < std::uint64_t{4} * image.width * image.height)
            return face_error(fmt::format("cubemap: face '{}' KO: image vide ou tronquée ({}x{})", face,
                                          image.width, image.height));
        if (image.width != image.height)
            return face_error(
                fmt::format("cubemap: face '{}' non carrée ({}x{})", face, image.width, image.height));
        // The first face sets the size for the rest: if _rt is 512 wide and _lf 256, the load
        // stops at _lf with "fait 256, attendu 512".
        if (i == 0) size = image.width;
        if (image.width != size)
            return face_error(fmt::format("cubemap: face '{}' fait {}, attendu {}", face, image.width, size));
        faces[i] = std::move(loaded).value();
    }
    auto cube = std::make_shared<SkyCubemap>();
    cube->name = std::string(name);
    cube->face_size = size;
    cube->texture = device.create_texture({.label = "sky-cubemap",
                                           .width = size,
                                           .height = size,
                                           .layers = 6,
                                           .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                           .usage = gpu::kTextureCopyDst | gpu::kTextureBinding});
    for (std::uint32_t i = 0; i < 6; ++i) {
        // Rows are tightly packed RGBA8, so a 512-texel face has 2048 bytes per row. Face i goes
        // to layer i, which ties the order of kSkyFaceSuffixes to the cube directions.
        device.queue()->write_texture({.texture = cube->texture, .layer = i}, faces[i]->pixels,
                                      {.bytes_per_row = 4 * size, .rows_per_image = size}, {size, size, 1});
    }
    // The Cube dimension lets a shader sample the six layers by direction.
    cube->view =
        cube->texture->create_view({.label = "sky-cubemap-view", .dimension = gpu::ViewDimension::Cube});
    cube->sampler = device.create_sampler({.label = "sky-cubemap-sampler"});
    KR_DEBUG(kTarget, "cubemap: '{}' chargée ({}×{} × 6 faces)", cube->name, size, size);
    return std::shared_ptr<const SkyCubemap>(std::move(cube));
}

SkyRenderer SkyRenderer::create(std::shared_ptr<gpu::Device> device, const PipelineProgram& procedural,
                                const PipelineProgram& cubemap) {
    SkyRenderer out;
    out.procedural_pipeline = sky_pipeline(*device, procedural);
    out.cubemap_pipeline = sky_pipeline(*device, cubemap);
    out.cubemap_bgl = cubemap.groups.at(1);
    // Moved last, because both pipeline builds above still dereference the pointer.
    out.device = std::move(device);
    return out;
}

void SkyRenderer::set_cubemap(std::shared_ptr<const SkyCubemap> new_cubemap) {
    if (!new_cubemap) {
        cubemap_bg.reset();
        cubemap.reset();
        return;
    }
    // The group is built while new_cubemap still holds the cube; after the move below it would be
    // null. Bindings 0 and 1 must agree with cubemap_bgl.
    cubemap_bg = device->create_bind_group("sky-cubemap-bg", cubemap_bgl,
                                           {{0, new_cubemap->view}, {1, new_cubemap->sampler}});
    cubemap = std::move(new_cubemap);
}

void SkyRenderer::draw(gpu::RenderPass& pass, const std::shared_ptr<gpu::BindGroup>& camera_bg) const {
    pass.set_bind_group(0, camera_bg);
    if (cubemap_bg) {
        pass.set_pipeline(cubemap_pipeline.pipeline);
        pass.set_bind_group(1, cubemap_bg);
    } else {
        pass.set_pipeline(procedural_pipeline.pipeline);
    }
    // No vertex buffer is bound, so the vertex shader has to derive the three corners from the
    // vertex index.
    pass.draw(3);
}

}  // namespace kr::renderer
