#pragma once
// Reads .shader scripts into ShaderDef records (global parameters and rendering stages), keyed
// by lower-cased name. The parser is tolerant: it never fails, skips what it does not know and
// warns only about nameless blocks and names not followed by a brace.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace kr::shader {

enum class WaveFunc : std::uint8_t { Sin, Triangle, Square, Sawtooth, InverseSawtooth, Noise };

struct Wave {
    WaveFunc func = WaveFunc::Sin;
    float base = 0, amplitude = 0, phase = 0, frequency = 0;
    bool operator==(const Wave&) const = default;
};

namespace deform {
struct Wave {
    float spread;
    shader::Wave wave;
    bool operator==(const Wave&) const = default;
};
struct Normal {
    float a, b;
    bool operator==(const Normal&) const = default;
};
struct Bulge {
    float width, height, speed;
    bool operator==(const Bulge&) const = default;
};
struct Move {
    std::array<float, 3> offset;
    shader::Wave wave;
    bool operator==(const Move&) const = default;
};
struct AutoSprite {
    bool operator==(const AutoSprite&) const = default;
};
struct AutoSprite2 {
    bool operator==(const AutoSprite2&) const = default;
};
}  // namespace deform
using Deform = std::variant<deform::Wave, deform::Normal, deform::Bulge, deform::Move, deform::AutoSprite,
                            deform::AutoSprite2>;

enum class CullMode : std::uint8_t { Front, Back, TwoSided };

struct SkyParms {
    std::optional<std::string> far_box;
    std::optional<std::string> near_box;
    float cloud_height = 512.0f;
    bool operator==(const SkyParms&) const = default;
};

struct FogParms {
    std::array<float, 3> color;
    float distance;
    bool operator==(const FogParms&) const = default;
};

namespace stage_map {
struct Image {
    std::string path;
    bool operator==(const Image&) const = default;
};
struct Lightmap {
    bool operator==(const Lightmap&) const = default;
};
struct WhiteImage {
    bool operator==(const WhiteImage&) const = default;
};
struct AnimMap {
    float frequency;
    std::vector<std::string> frames;
    bool operator==(const AnimMap&) const = default;
};
}  // namespace stage_map
using StageMap = std::variant<stage_map::Image, stage_map::Lightmap, stage_map::WhiteImage, stage_map::AnimMap>;

namespace tc_mod {
struct Rotate {
    float speed;
    bool operator==(const Rotate&) const = default;
};
struct Scroll {
    float s, t;
    bool operator==(const Scroll&) const = default;
};
struct Scale {
    float s, t;
    bool operator==(const Scale&) const = default;
};
struct Stretch {
    Wave wave;
    bool operator==(const Stretch&) const = default;
};
struct Turb {
    float base, amplitude, phase, frequency;
    bool operator==(const Turb&) const = default;
};
struct Transform {
    float m00, m01, m10, m11, t0, t1;
    bool operator==(const Transform&) const = default;
};
}  // namespace tc_mod
using TcMod = std::variant<tc_mod::Rotate, tc_mod::Scroll, tc_mod::Scale, tc_mod::Stretch, tc_mod::Turb,
                           tc_mod::Transform>;

namespace tc_gen {
struct Base {
    bool operator==(const Base&) const = default;
};
struct Lightmap {
    bool operator==(const Lightmap&) const = default;
};
struct Environment {
    bool operator==(const Environment&) const = default;
};
struct Vector {
    std::array<float, 3> s, t;
    bool operator==(const Vector&) const = default;
};
}  // namespace tc_gen
using TcGen = std::variant<tc_gen::Base, tc_gen::Lightmap, tc_gen::Environment, tc_gen::Vector>;

// The generators without data are plain kinds; Wave and Const carry their values.
enum class RgbGenKind : std::uint8_t {
    Wave, Identity, IdentityLighting, Entity, OneMinusEntity, Vertex, ExactVertex, LightingDiffuse, Const
};
struct RgbGen {
    RgbGenKind kind = RgbGenKind::Identity;
    Wave wave;                             // Wave
    std::array<float, 3> color{0, 0, 0};   // Const
    bool operator==(const RgbGen&) const = default;
};

enum class AlphaGenKind : std::uint8_t {
    Wave, Identity, Const, Entity, OneMinusEntity, Vertex, LightingSpecular, Portal
};
struct AlphaGen {
    AlphaGenKind kind = AlphaGenKind::Identity;
    Wave wave;         // Wave
    float value = 0;   // Const: the alpha; Portal: the range
    bool operator==(const AlphaGen&) const = default;
};

enum class AlphaFunc : std::uint8_t { Gt0, Lt128, Ge128 };

enum class BlendFactor : std::uint8_t {
    Zero, One, SrcColor, OneMinusSrcColor, DstColor, OneMinusDstColor, SrcAlpha, OneMinusSrcAlpha,
    DstAlpha, OneMinusDstAlpha, SrcAlphaSaturate
};

struct ShaderStage {
    std::optional<StageMap> map;
    std::vector<TcMod> tc_mods;
    std::optional<TcGen> tc_gen;
    std::optional<AlphaGen> alpha_gen;
    std::optional<RgbGen> rgb_gen;
    std::optional<std::pair<BlendFactor, BlendFactor>> blend;
    bool depth_equal = false;
    bool detail = false;
    bool clamp = false;
    std::optional<bool> depth_write;
    std::optional<AlphaFunc> alpha_func;
    bool operator==(const ShaderStage&) const = default;
};

struct ShaderDef {
    std::string name;
    std::vector<ShaderStage> stages;
    std::vector<Deform> deforms;
    std::optional<std::string> light_image;
    std::optional<std::string> editor_image;
    std::optional<SkyParms> sky;
    std::optional<float> sort;
    std::vector<std::string> surface_params;
    std::optional<FogParms> fog;
    bool polygon_offset = false;
    bool no_mipmaps = false;
    bool no_picmip = false;
    bool portal = false;
    bool is_sky = false;
    CullMode cull = CullMode::Front;
};

// Lower-case name to its definition, shared by every holder.
using ShaderMap = std::unordered_map<std::string, std::shared_ptr<const ShaderDef>>;

// Parses one script into `shaders` (a later definition of a name replaces the earlier one) and
// returns how many definitions this call stored. `file_name` is only used in messages.
std::size_t parse_shader_file(ShaderMap& shaders, std::string_view text, std::string_view file_name);

}  // namespace kr::shader
