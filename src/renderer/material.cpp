/*
 * Turns a material name into GPU state in two halves: a pure one that picks a script stage and
 * reduces it to a MaterialPlan, and one that loads the image, uploads it with its mips and binds
 * it. MaterialCache::get lowers the name, plans it against the registry, passes the plan to build
 * and stores the outcome, the shared fallback included, so a cached key is not planned again.
 * MaterialCache::create must come first, because get starts from the fallback made there. An image
 * has to pass check_diffuse_image before upload_diffuse, which slices its pixels without testing
 * their size.
 */
#include "renderer/material.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>
#include <variant>

#include "common/bytes.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "filesystem/vfs.hpp"

namespace kr::renderer {

namespace {

constexpr std::string_view kTarget = "kr_renderer::material";
// pi / 180: a tcmod rotate speed of 90 ends up as about 1.5708 in anim[2].
constexpr float kDegreesToRadians = 0.017453292f;

// "nan" and "inf" are numbers to the script parser; the GPU must never see them.
float finite_or_zero(float value) { return std::isfinite(value) ? value : 0.0f; }

// Each number is filtered on its own, so one infinite value zeroes its slot and leaves the other
// three. The kind is the enumerator's own number, which makes the order of the wave function
// enumerators part of the uniform's contents.
void set_wave(float (&out)[4], std::uint32_t& kind, const shader::Wave& wave) {
    out[0] = finite_or_zero(wave.base);
    out[1] = finite_or_zero(wave.amplitude);
    out[2] = finite_or_zero(wave.phase);
    out[3] = finite_or_zero(wave.frequency);
    kind = static_cast<std::uint32_t>(wave.func);
}

// Compares bytes exactly, so callers lower the text first.
bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// Testing raw bytes works because the ten 16-byte members fill the 160 bytes without padding. A
// -0.0 counts as set, since its sign bit makes a byte nonzero. The answer only selects which log
// line build writes.
bool any_params(const MaterialParams& params) {
    const auto bytes = common::bytes_of(params);
    return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
}

}  // namespace

// The result is borrowed from the registry's own smart pointer: it must not outlive that entry. A
// key that is not valid UTF-8 skips the Unicode pass and is looked up with its ASCII letters
// lowered only.
const shader::ShaderDef* find_shader(const ShaderRegistry& registry, std::string_view name) {
    const std::string key = material_key(name);
    const auto found = registry.find(common::is_valid_utf8(key) ? common::unicode_lower(key) : key);
    return found == registry.end() ? nullptr : found->second.get();
}

ShaderRegistry load_shader_registry(const filesystem::Vfs& vfs) {
    ShaderRegistry registry;
    const std::vector<std::string> files = vfs.list_with_suffix(".shader");
    std::size_t total = 0;
    for (const std::string& path : files) {
        auto bytes = vfs.read(path);
        if (!bytes) {
            KR_WARN(kTarget, "shader '{}' KO: {}", path, bytes.error());
            continue;
        }
        // This span and the text view below borrow `bytes`, which is destroyed at the end of the
        // iteration, so nothing may hold on to them after the parse.
        const std::span<const std::uint8_t> data(bytes.value());
        // A value here means failure: the optional carries the fault and is empty for well-formed
        // text.
        if (const auto bad = common::validate_utf8(data)) {
            KR_WARN(kTarget, "shader '{}' non-UTF8: {}", path, *bad);
            continue;
        }
        const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
        total += shader::parse_shader_file(registry, text, path);
    }
    // files.size() includes the files skipped above, so it can exceed the number parsed.
    KR_DEBUG(kTarget, "shader registry : {} shaders chargés depuis {} fichiers", total, files.size());
    return registry;
}

std::string_view to_string(BlendMode mode) {
    switch (mode) {
        case BlendMode::Opaque:
            return "Opaque";
        case BlendMode::AlphaTest:
            return "AlphaTest";
        case BlendMode::AlphaBlend:
            return "AlphaBlend";
        case BlendMode::Additive:
            return "Additive";
    }
    // Reached only by a value outside the enumerators. Leaving out a default label lets compilers
    // warn when a new mode has no case.
    return "Opaque";
}

BlendMode blend_mode_of(const std::optional<shader::AlphaFunc>& alpha_func,
                        const std::optional<std::pair<shader::BlendFactor, shader::BlendFactor>>& blend) {
    using F = shader::BlendFactor;
    // Tested before the blend, so a stage with an alphafunc is AlphaTest even if its blendfunc is
    // One, One.
    if (alpha_func) return BlendMode::AlphaTest;
    if (!blend) return BlendMode::Opaque;
    const auto [src, dst] = *blend;
    // The multiply ("filter") forms darken what the lightmap already lit: drawn as opaque.
    if ((src == F::One && dst == F::Zero) || (src == F::Zero && dst == F::SrcColor) ||
        (src == F::DstColor && dst == F::Zero))
        return BlendMode::Opaque;
    if (src == F::One && dst == F::One) return BlendMode::Additive;
    // Also takes half-matches of the forms above: DstColor with One is neither a multiply form nor
    // an add, so it blends.
    return BlendMode::AlphaBlend;
}

MaterialParams MaterialParams::from_stage(const shader::ShaderStage& stage,
                                          std::span<const shader::Deform> deforms) {
    // Zeroing everything is what makes "vertex colour" and "no deform" the defaults, and it keeps
    // the slots no branch writes at a fixed 0.
    MaterialParams p{};
    // Repeated mods add up whatever their order: scrolls of (0.5, 0) and (0.25, 0.1) give (0.75,
    // 0.1). Kinds of tcmod other than scroll and rotate contribute nothing.
    float scroll_s = 0.0f, scroll_t = 0.0f, rotate = 0.0f;
    for (const shader::TcMod& mod : stage.tc_mods) {
        if (const auto* scroll = std::get_if<shader::tc_mod::Scroll>(&mod)) {
            scroll_s += finite_or_zero(scroll->s);
            scroll_t += finite_or_zero(scroll->t);
        } else if (const auto* turn = std::get_if<shader::tc_mod::Rotate>(&mod)) {
            rotate += finite_or_zero(turn->speed) * kDegreesToRadians;
        }
    }
    // Finite rates can still sum past the float range.
    p.anim[0] = finite_or_zero(scroll_s);
    p.anim[1] = finite_or_zero(scroll_t);
    p.anim[2] = finite_or_zero(rotate);

    // An rgbgen of another kind, or none, leaves rgb_info[0] at 0. The wave and const values have
    // separate slots, and the selector tells which one applies.
    if (stage.rgb_gen && stage.rgb_gen->kind == shader::RgbGenKind::Wave) {
        p.rgb_info[0] = 1.0f;
        set_wave(p.rgb_wave, p.wave_kind[0], stage.rgb_gen->wave);
    } else if (stage.rgb_gen && stage.rgb_gen->kind == shader::RgbGenKind::Const) {
        p.rgb_info[0] = 2.0f;
        for (int i = 0; i < 3; ++i) p.rgb_const[i] = finite_or_zero(stage.rgb_gen->color[i]);
    }

    // Deforms of other kinds are passed over until a wave or a move turns up. Both write
    // deform_wave and deform_kind, so the loop stops at the first; going on would mix two deforms
    // in one set of slots.
    for (const shader::Deform& deform : deforms) {
        if (const auto* wave = std::get_if<shader::deform::Wave>(&deform)) {
            p.deform_info[0] = 1.0f;
            p.deform_info[1] = finite_or_zero(wave->spread);
            set_wave(p.deform_wave, p.deform_kind[0], wave->wave);
            break;
        }
        if (const auto* move = std::get_if<shader::deform::Move>(&deform)) {
            // A move leaves the spread in deform_info[1] at 0, just as a wave leaves deform_dir at
            // 0.
            p.deform_info[0] = 2.0f;
            for (int i = 0; i < 3; ++i) p.deform_dir[i] = finite_or_zero(move->offset[i]);
            set_wave(p.deform_wave, p.deform_kind[0], move->wave);
            break;
        }
    }
    return p;
}

// Letters outside ASCII keep their case here, while find_shader lowers them as well. Two spellings
// that differ only in the case of an accented letter can thus share a definition yet hold separate
// cache entries.
std::string material_key(std::string_view name) { return common::ascii_lower(name); }

std::string cut_image_extension(std::string_view image) {
    const std::size_t dot = image.rfind('.');
    // The length counts the dot: ".tga" is 4 and ".jpeg" is 5, so both are cut, while ".shader" is
    // 7 and stays.
    if (dot != std::string_view::npos && image.size() - dot < 6) return std::string(image.substr(0, dot));
    return std::string(image);
}

bool is_water_material(std::string_view material_name, std::string_view image_name) {
    const std::string name = common::ascii_lower(material_name);
    const std::string image = common::ascii_lower(image_name);
    const bool watery = contains(name, "water") || contains(name, "fluid") || contains(name, "liquid") ||
                        contains(image, "water");
    if (!watery) return false;
    // A veto over the match above: "textures/liquids/lava1" is watery through "liquid" and is
    // refused here for "lava".
    for (std::string_view hot : {"lava", "hell", "slime"})
        if (contains(name, hot) || contains(image, hot)) return false;
    return true;
}

std::optional<MaterialPlan> plan_material(std::string_view key, const ShaderRegistry& registry) {
    MaterialPlan plan;
    const shader::ShaderStage no_stage{};
    // Points into the registry's definition, so the registry must stay unchanged until the plan is
    // filled. Null after the loop selects the path that uses the key itself.
    const shader::ShaderStage* chosen = nullptr;
    const shader::ShaderDef* def = find_shader(registry, key);
    if (def) {
        for (const shader::ShaderStage& stage : def->stages) {
            if (!stage.map) continue;
            if (const auto* image = std::get_if<shader::stage_map::Image>(&*stage.map)) {
                plan.image = image->path;
            } else if (const auto* anim = std::get_if<shader::stage_map::AnimMap>(&*stage.map)) {
                // Ends the whole plan, even if a later stage has a usable image; get then keeps
                // the fallback without calling build.
                if (anim->frames.empty()) return std::nullopt;
                plan.image = anim->frames.front();
            } else {
                continue;  // $lightmap, $whiteimage
            }
            chosen = &stage;
            break;
        }
    }
    // `def` cannot be null here, since `chosen` is only set while walking its stages.
    if (chosen) {
        plan.name = def->name;
        plan.clamp = chosen->clamp;
        plan.params = MaterialParams::from_stage(*chosen, def->deforms);
        plan.blend = blend_mode_of(chosen->alpha_func, chosen->blend);
    } else {
        // A definition without an image stage lands here too, and its name and deforms are then
        // ignored. Clamp stays false and blend stays Opaque.
        plan.name = std::string(key);
        plan.image = std::string(key);
        plan.params = MaterialParams::from_stage(no_stage, {});
    }
    // Has to follow both branches: it judges the final name and image, and from_stage replaces the
    // whole of params, which would erase a flag set earlier.
    plan.water = is_water_material(plan.name, plan.image);
    if (plan.water) plan.params.flags[0] |= kMaterialFlagWater;
    return plan;
}

std::uint32_t mip_level_count(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t side = std::max(width, height);
    // bit_width(0) is 0, which would mean no level at all. For 300 x 200 the larger side is 300,
    // whose bit width is 9: sides 300, 150, 75, 37, 18, 9, 4, 2, 1.
    if (side == 0) return 1;
    return static_cast<std::uint32_t>(std::bit_width(side));
}

// Entry i of the result is mip level i + 1, each level being made from the one before it. An empty
// image has a count of 1, so the loop never runs and h - 1 and w - 1 below cannot wrap.
std::vector<MipLevel> build_mip_chain(const image::DecodedImage& image) {
    std::vector<MipLevel> levels;
    const std::uint32_t count = mip_level_count(image.width, image.height);
    std::uint32_t w = image.width, h = image.height;
    const std::uint8_t* source = image.pixels.data();
    for (std::uint32_t level = 1; level < count; ++level) {
        MipLevel next;
        // The shorter side stops at 1 while the longer goes on halving: 8 x 2 gives 4 x 1, 2 x 1,
        // 1 x 1.
        next.width = std::max(w / 2, 1u);
        next.height = std::max(h / 2, 1u);
        next.pixels.resize(std::size_t{next.width} * next.height * 4);
        for (std::uint32_t y = 0; y < next.height; ++y) {
            // The clamp only acts when the source is one row high, where row 0 is then averaged
            // with itself. With an odd height the last row is left out: 5 rows give 2, from rows
            // 0-1 and 2-3. Columns work the same way.
            const std::uint32_t y0 = 2 * y, y1 = std::min(2 * y + 1, h - 1);
            for (std::uint32_t x = 0; x < next.width; ++x) {
                const std::uint32_t x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
                const auto at = [&](std::uint32_t sx, std::uint32_t sy) {
                    return source + (std::size_t{sy} * w + sx) * 4;
                };
                const std::uint8_t *a = at(x0, y0), *b = at(x1, y0), *c = at(x0, y1), *d = at(x1, y1);
                std::uint8_t* out = next.pixels.data() + (std::size_t{y} * next.width + x) * 4;
                // The bytes are promoted to int before adding, so the largest sum, 1020, fits. The
                // shift rounds down: 255, 255, 255, 254 sum to 1019 and give 254. Alpha is
                // averaged like the colours.
                for (int i = 0; i < 4; ++i)
                    out[i] = static_cast<std::uint8_t>((a[i] + b[i] + c[i] + d[i]) >> 2);
            }
        }
        // `next` is empty after the move, so the size and source pointer are taken from the stored
        // level. Growth of `levels` moves the pixel vectors without moving their heap storage, so
        // `source` stays valid through the next round.
        levels.push_back(std::move(next));
        w = levels.back().width;
        h = levels.back().height;
        source = levels.back().pixels.data();
    }
    return levels;
}

image::DecodedImage fallback_checkerboard() {
    image::DecodedImage out{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)};
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Bright where the block column and block row have the same parity: texel (5, 2) is in
            // block (1, 0) and comes out dark.
            const bool bright = (x / 4) % 2 == (y / 4) % 2;
            const std::array<std::uint8_t, 4> texel = bright ? std::array<std::uint8_t, 4>{255, 64, 255, 255}
                                                             : std::array<std::uint8_t, 4>{32, 16, 32, 255};
            std::copy(texel.begin(), texel.end(), out.pixels.begin() + (y * 16 + x) * 4);
        }
    }
    return out;
}

Result<void> check_diffuse_image(const image::DecodedImage& image) {
    if (image.width == 0 || image.height == 0)
        return common::EngineError::renderer(fmt::format("image vide ({}x{})", image.width, image.height));
    // Widened before multiplying: 65536 x 65536 would already wrap to 0 in 32 bits. A buffer
    // longer than needed passes, and upload_diffuse uses only its leading part.
    const std::uint64_t need = std::uint64_t{image.width} * image.height * 4;
    if (image.pixels.size() < need)
        return common::EngineError::renderer(fmt::format("image tronquée ({} octets pour {}x{})",
                                                         image.pixels.size(), image.width, image.height));
    return kr::ok();
}

DiffuseTexture upload_diffuse(gpu::Device& device, gpu::Queue& queue, const image::DecodedImage& image,
                              bool clamp) {
    // build_mip_chain derives its length from the same function, so level 0 plus the chain fills
    // exactly the levels the texture is created with.
    const std::uint32_t levels = mip_level_count(image.width, image.height);
    DiffuseTexture out;
    out.texture = device.create_texture({.label = "material-diffuse",
                                         .width = image.width,
                                         .height = image.height,
                                         .mip_levels = levels,
                                         .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                         .usage = gpu::kTextureCopyDst | gpu::kTextureBinding});
    // Rows are tightly packed, 4 * w bytes each. first() requires the span to hold at least w * h
    // * 4 bytes and does not report a shorter one.
    const auto write = [&](std::uint32_t level, std::uint32_t w, std::uint32_t h,
                           std::span<const std::uint8_t> pixels) {
        queue.write_texture({.texture = out.texture, .mip = level}, pixels.first(std::size_t{w} * h * 4),
                            {.offset = 0, .bytes_per_row = 4 * w, .rows_per_image = h}, {w, h, 1});
    };
    write(0, image.width, image.height, image.pixels);
    const std::vector<MipLevel> chain = build_mip_chain(image);
    for (std::size_t i = 0; i < chain.size(); ++i)
        write(static_cast<std::uint32_t>(i + 1), chain[i].width, chain[i].height, chain[i].pixels);
    out.view = out.texture->create_view();
    // The lod_max of 32 never cuts a chain short: a 32-bit side gives at most 32 levels, so the
    // highest index is 31.
    out.sampler =
        device.create_sampler({.label = "material-sampler",
                               .address = clamp ? gpu::AddressMode::ClampToEdge : gpu::AddressMode::Repeat,
                               .mag = gpu::FilterMode::Linear,
                               .min = gpu::FilterMode::Linear,
                               .mipmap = gpu::FilterMode::Linear,
                               .lod_min = 0.0f,
                               .lod_max = 32.0f,
                               .max_anisotropy = 16});
    return out;
}

MaterialCache MaterialCache::create(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Queue> queue,
                                    ShaderRegistry registry, image::ImageCache images,
                                    std::shared_ptr<gpu::BindGroupLayout> material_bgl) {
    // The arguments are moved into the cache from here on, so the code below must go through the
    // cache's members: `device` and `queue` themselves are empty after their moves.
    MaterialCache cache(std::move(images));
    cache.device = std::move(device);
    cache.queue = std::move(queue);
    cache.registry = std::move(registry);
    cache.material_bgl = std::move(material_bgl);

    // Its params stay at their zero defaults and its blend at Opaque, yet it still gets a uniform
    // buffer, because its bind group fills the same three bindings as any built material.
    auto fallback = std::make_shared<GpuMaterial>();
    fallback->name = "__fallback";
    fallback->diffuse = upload_diffuse(*cache.device, *cache.queue, fallback_checkerboard(), false);
    fallback->params_buffer =
        cache.device->create_buffer({.label = "material-params-ubuf",
                                     .size = sizeof(MaterialParams),
                                     .usage = gpu::kBufferUniform | gpu::kBufferCopyDst});
    cache.queue->write_buffer(*fallback->params_buffer, 0, common::bytes_of(fallback->params));
    fallback->bind_group = cache.device->create_bind_group(
        "fallback-material-bg", cache.material_bgl,
        {{0, fallback->diffuse.view}, {1, fallback->diffuse.sampler}, {2, fallback->params_buffer}});
    cache.fallback = std::move(fallback);
    return cache;
}

std::shared_ptr<const GpuMaterial> MaterialCache::get(std::string_view name) {
    std::string key = material_key(name);
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    // Stays in place when there is no plan or the build fails; only a successful build replaces
    // it.
    std::shared_ptr<const GpuMaterial> material = fallback;
    if (const std::optional<MaterialPlan> plan = plan_material(key, registry)) {
        // The error is dropped here because build has already logged it.
        auto built = build(key, *plan);
        if (built) material = std::move(built).value();
    }
    // Must come after build, which reads `key` by reference, since the move empties it. The
    // material is copied because it is also returned, so the cache and the caller share ownership.
    cache.emplace(std::move(key), material);
    return material;
}

Result<std::shared_ptr<const GpuMaterial>> MaterialCache::build(const std::string& key,
                                                                const MaterialPlan& plan) {
    // 1-2. The image, loaded under its cut name.
    auto loaded = images.load(cut_image_extension(plan.image));
    // An image that loads but fails the check overwrites `loaded` with its error, so both kinds of
    // failure leave through the single warning below, before any GPU object is created.
    if (loaded) {
        if (auto usable = check_diffuse_image(*loaded.value()); !usable) loaded = std::move(usable).error();
    }
    if (!loaded) {
        KR_WARN(kTarget, "material '{}' : image '{}' KO ({})", key, plan.image, loaded.error());
        return std::move(loaded).error();
    }
    auto material = std::make_shared<GpuMaterial>();
    material->name = plan.name;
    // 3-4.
    material->diffuse = upload_diffuse(*device, *queue, *loaded.value(), plan.clamp);
    material->params = plan.params;
    // 5.
    if (plan.water) KR_DEBUG(kTarget, "material '{}' marqué WATER (shader='{}')", key, plan.name);
    // 6.
    material->params_buffer = device->create_buffer({.label = "material-params-ubuf",
                                                     .size = sizeof(MaterialParams),
                                                     .usage = gpu::kBufferUniform | gpu::kBufferCopyDst});
    // Copies params as they are now, so they must be complete by this point; a later change to the
    // struct would not reach the buffer.
    queue->write_buffer(*material->params_buffer, 0, common::bytes_of(material->params));
    // Binding numbers match the fallback's: 0 the view, 1 the sampler, 2 the uniform buffer. Both
    // groups use material_bgl, so a draw can swap one for the other.
    material->bind_group = device->create_bind_group(
        "material-bg", material_bgl,
        {{0, material->diffuse.view}, {1, material->diffuse.sampler}, {2, material->params_buffer}});
    // 7-8.
    material->blend = plan.blend;
    // Points inside the material, so it may only be used before the return hands the object over.
    const float* anim = material->params.anim;
    if (any_params(material->params))
        KR_DEBUG(kTarget, "material '{}' → {}, tex='{}', anim=[{}, {}, {}, {}]", key, to_string(plan.blend),
                 plan.image, anim[0], anim[1], anim[2], anim[3]);
    else
        KR_DEBUG(kTarget, "material '{}' → {}, tex='{}'", key, to_string(plan.blend), plan.image);
    // Becomes const on the way out: cache users share one object and cannot alter it through this
    // pointer.
    return std::shared_ptr<const GpuMaterial>(std::move(material));
}

}  // namespace kr::renderer
