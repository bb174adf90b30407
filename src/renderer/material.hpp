#pragma once
// The world's materials. Every .shader script of the file system is parsed once into the
// ShaderRegistry; the MaterialCache turns a material name into a GpuMaterial on first use (an
// sRGB diffuse texture with CPU box-filter mips, the 160-byte MaterialParams, their bind group
// and a BlendMode) and keeps it; a name that cannot be built gets the shared "__fallback"
// checkerboard, once, with a warning. WorldPipelines holds one "world-material-pipeline" per
// blend mode over "world-material-shader" (waves, deforms, scrolls, sun shadow, lights, fog,
// haze, water). attach_materials gives a Renderer all three.
//
//   attach_materials(renderer, load_shader_registry(*vfs), image::ImageCache(vfs));
//   std::shared_ptr<const GpuMaterial> wall = renderer.material_cache->get("textures/base/wall");
//
// The pure half (plan_material, MaterialParams::from_stage, the mip chain) needs no GPU, so the
// tests and the fuzzer run it on scripts alone. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "gpu/gpu.hpp"
#include "image/image.hpp"
#include "image/image_cache.hpp"
#include "shader/shader.hpp"

namespace kr::filesystem {
class Vfs;
}

namespace kr::renderer {

class Renderer;

// Lower-case shader name to its definition; built once, read-only afterwards.
using ShaderRegistry = shader::ShaderMap;

// The definition of a material or fog name: ASCII-lowered, then lower-cased as the registry's
// keys are; null when there is none.
const shader::ShaderDef* find_shader(const ShaderRegistry& registry, std::string_view name);

// Every "*.shader" path of the file system in sorted order, parsed into one registry (a later
// definition of a name replaces an earlier one). An unreadable or non-UTF-8 file is skipped with
// its warning; this never fails.
ShaderRegistry load_shader_registry(const filesystem::Vfs& vfs);

enum class BlendMode : std::uint8_t { Opaque = 0, AlphaTest = 1, AlphaBlend = 2, Additive = 3 };
inline constexpr std::size_t kBlendModeCount = 4;
std::string_view to_string(BlendMode mode);

// Any alphafunc: AlphaTest; no blendfunc or a multiply form: Opaque; add: Additive; the rest
// AlphaBlend.
BlendMode blend_mode_of(const std::optional<shader::AlphaFunc>& alpha_func,
                        const std::optional<std::pair<shader::BlendFactor, shader::BlendFactor>>& blend);

// Group 2, binding 2 of the world pipelines (std140).
struct MaterialParams {
    float anim[4];       // scroll s, t per second; rotation in radians per second
    float rgb_info[4];   // x: 0 vertex colour, 1 rgbgen wave, 2 rgbgen const
    float rgb_wave[4];   // base, amplitude, phase, frequency
    float rgb_const[4];  // r, g, b
    std::uint32_t wave_kind[4];
    float deform_info[4];  // x: 0 none, 1 wave, 2 move; y: spread
    float deform_dir[4];
    float deform_wave[4];
    std::uint32_t deform_kind[4];
    std::uint32_t flags[4];  // x bit 0: water

    // From the stage's tcmods and rgbgen and the definition's first wave or move deform. Script
    // numbers that are not finite ("nan" and "inf" parse) become 0: they must not reach the GPU.
    static MaterialParams from_stage(const shader::ShaderStage& stage,
                                     std::span<const shader::Deform> deforms);
    bool operator==(const MaterialParams&) const = default;
};
static_assert(sizeof(MaterialParams) == 160);
static_assert(offsetof(MaterialParams, wave_kind) == 64 && offsetof(MaterialParams, deform_info) == 80 &&
              offsetof(MaterialParams, deform_kind) == 128 && offsetof(MaterialParams, flags) == 144);
inline constexpr std::uint32_t kMaterialFlagWater = 1;

// The cache key of a material name: ASCII A-Z lowered.
std::string material_key(std::string_view name);

// The name handed to the image cache: from the last '.', fewer than 6 bytes are cut off.
std::string cut_image_extension(std::string_view image);

// "water", "fluid" or "liquid" in the material name, or "water" in the image name, and none of
// "lava", "hell", "slime" in either (both compared lower-cased).
bool is_water_material(std::string_view material_name, std::string_view image_name);

// What building a material will do, decided from the registry alone.
struct MaterialPlan {
    std::string name;   // the definition's name, else the key
    std::string image;  // the chosen stage's image, before the extension cut
    bool clamp = false;
    bool water = false;
    MaterialParams params{};  // water flag included
    BlendMode blend = BlendMode::Opaque;
};

// The first stage with an image (map, clampmap, or an animmap's first frame) decides; $lightmap
// and $whiteimage stages are passed over. Without a definition or an image stage, the key is
// both name and image. None: an animmap without frames, which gets the fallback.
std::optional<MaterialPlan> plan_material(std::string_view key, const ShaderRegistry& registry);

// The level count of an image: floor(log2(max side)) + 1; 1 for an empty image.
std::uint32_t mip_level_count(std::uint32_t width, std::uint32_t height);

// Levels 1 and up of `image`, each byte the floored mean of its 2 x 2 source block (edges
// clamped). `image` must hold width x height RGBA8 pixels.
struct MipLevel {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};
std::vector<MipLevel> build_mip_chain(const image::DecodedImage& image);

// The 16 x 16 magenta and dark-purple checkerboard of 4-pixel blocks, block (0, 0) magenta.
image::DecodedImage fallback_checkerboard();

// Fails for an image with a zero side or fewer bytes than its size needs.
Result<void> check_diffuse_image(const image::DecodedImage& image);

// "material-diffuse" (Rgba8UnormSrgb, every level written) and "material-sampler" (trilinear,
// anisotropy 16, clamp-to-edge for a clampmap stage, else repeat). The image must pass
// check_diffuse_image.
struct DiffuseTexture {
    std::shared_ptr<gpu::Texture> texture;
    std::shared_ptr<gpu::TextureView> view;
    std::shared_ptr<gpu::Sampler> sampler;
};
DiffuseTexture upload_diffuse(gpu::Device& device, gpu::Queue& queue, const image::DecodedImage& image,
                              bool clamp);

struct GpuMaterial {
    std::string name;  // "__fallback" for the fallback
    DiffuseTexture diffuse;
    std::shared_ptr<gpu::Buffer> params_buffer;  // "material-params-ubuf"
    std::shared_ptr<gpu::BindGroup> bind_group;  // "material-bg" or "fallback-material-bg"
    MaterialParams params{};
    BlendMode blend = BlendMode::Opaque;
};

class MaterialCache {
public:
    // Builds the fallback; `material_bgl` is the renderer's "material-bgl".
    static MaterialCache create(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Queue> queue,
                                ShaderRegistry registry, image::ImageCache images,
                                std::shared_ptr<gpu::BindGroupLayout> material_bgl);

    // Never fails: the cached material of the name's key, built now on a miss; a failed build
    // caches the fallback under the key, so a bad name is reported once.
    std::shared_ptr<const GpuMaterial> get(std::string_view name);

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Queue> queue;
    ShaderRegistry registry;
    image::ImageCache images;
    std::shared_ptr<gpu::BindGroupLayout> material_bgl;
    std::unordered_map<std::string, std::shared_ptr<const GpuMaterial>> cache;
    std::shared_ptr<const GpuMaterial> fallback;

private:
    MaterialCache(image::ImageCache images) : images(std::move(images)) {}
    Result<std::shared_ptr<const GpuMaterial>> build(const std::string& key, const MaterialPlan& plan);
};

// The four world pipelines over one module and one seven-group layout, each built on first use.
class WorldPipelines {
public:
    // `water`: the material has the water flag; the others get the twin built without the
    // water path, which draws the same.
    const std::shared_ptr<gpu::RenderPipeline>& get(BlendMode mode, bool water = true);

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::ShaderModule> shader;    // "world-material-shader"
    std::shared_ptr<gpu::PipelineLayout> layout;  // "world-material-pipeline-layout"
    std::unordered_map<std::uint8_t, std::shared_ptr<gpu::RenderPipeline>> pipelines;
    gpu::TextureFormat format = gpu::TextureFormat::Rgba16Float;
};

// Builds the MaterialCache (with its fallback), "world-material-shader" and its layout, and
// WorldPipelines; each replaces the renderer's previous one. A world already uploaded gets its
// draw lists now.
void attach_materials(Renderer& renderer, ShaderRegistry registry, image::ImageCache images);

}  // namespace kr::renderer
