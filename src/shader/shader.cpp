/*
 * Turns shader script text into ShaderDef objects stored in a map under their lowercased names.
 * parse_shader_file reads a name and an opening brace, then gives the block to parse_body, which
 * in turn gives each nested brace to parse_stage; both return once they have taken their own
 * closing brace or the text ends. They share one ShaderLexer, so the number of tokens a helper
 * takes decides what its caller sees next. The read helpers return nullopt for a missing or
 * unknown word or a bad number and do not give back what they took. Words left over then go
 * through the block loop like any others, where an unknown one drops the rest of its line.
 */
#include "shader/shader.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "shader/tokenizer.hpp"

namespace kr::shader {
namespace {

using Token = std::optional<std::string_view>;

std::string lower(std::string_view s) { return common::unicode_lower(s); }
std::string upper(std::string_view s) { return common::unicode_upper(s); }

// An empty token means the text has ended, so end of input and a word that is not a number reach
// the callers the same way, as no value.
std::optional<float> number(const Token& token) {
    if (!token) return std::nullopt;
    return common::parse_f32(*token);
}

std::optional<float> next_number(ShaderLexer& lex) { return number(lex.next()); }

// Case does not matter here, but the whole word must match: an unknown name gives nullopt, which
// makes read_wave fail before it takes any of the four numbers.
std::optional<WaveFunc> wave_func(std::string_view name) {
    const std::string l = lower(name);
    if (l == "sin") return WaveFunc::Sin;
    if (l == "triangle") return WaveFunc::Triangle;
    if (l == "square") return WaveFunc::Square;
    if (l == "sawtooth") return WaveFunc::Sawtooth;
    if (l == "inversesawtooth") return WaveFunc::InverseSawtooth;
    if (l == "noise") return WaveFunc::Noise;
    return std::nullopt;
}

// A function name then base, amplitude, phase and frequency.
std::optional<Wave> read_wave(ShaderLexer& lex) {
    const Token name = lex.next();
    if (!name) return std::nullopt;
    const auto func = wave_func(*name);
    if (!func) return std::nullopt;
    Wave wave{*func};
    // The order of these pointers is the order of the numbers in the script: "sin 0 1 0 0.5" gives
    // base 0, amplitude 1, phase 0 and frequency 0.5. A bad number discards the whole wave, so no
    // half-filled one gets out.
    for (float* field : {&wave.base, &wave.amplitude, &wave.phase, &wave.frequency}) {
        const auto v = next_number(lex);
        if (!v) return std::nullopt;
        *field = *v;
    }
    return wave;
}

// "( x y z )": the parentheses are taken unchecked.
std::optional<std::array<float, 3>> read_vector(ShaderLexer& lex) {
    // Takes five tokens on success, and drops the first and the last whatever they are. It
    // therefore fits only where the syntax has parentheses; bare triples, as in the "move" deform,
    // go through read_numbers<3>.
    lex.next();
    std::array<float, 3> v{};
    for (float& component : v) {
        const auto n = next_number(lex);
        if (!n) return std::nullopt;
        component = *n;
    }
    lex.next();
    return v;
}

// Reads exactly N bare numbers in script order, and is all or nothing: the first bad one ends the
// read, with that token and the earlier ones already taken.
template <std::size_t N>
std::optional<std::array<float, N>> read_numbers(ShaderLexer& lex) {
    std::array<float, N> out{};
    for (float& v : out) {
        const auto n = next_number(lex);
        if (!n) return std::nullopt;
        v = *n;
    }
    return out;
}

// The table holds the OpenGL constant names in upper case, so the word is raised to match and
// "gl_one" works as well as "GL_ONE".
std::optional<BlendFactor> blend_factor(std::string_view name) {
    static const std::pair<std::string_view, BlendFactor> kFactors[] = {
        {"GL_ZERO", BlendFactor::Zero},
        {"GL_ONE", BlendFactor::One},
        {"GL_SRC_COLOR", BlendFactor::SrcColor},
        {"GL_ONE_MINUS_SRC_COLOR", BlendFactor::OneMinusSrcColor},
        {"GL_DST_COLOR", BlendFactor::DstColor},
        {"GL_ONE_MINUS_DST_COLOR", BlendFactor::OneMinusDstColor},
        {"GL_SRC_ALPHA", BlendFactor::SrcAlpha},
        {"GL_ONE_MINUS_SRC_ALPHA", BlendFactor::OneMinusSrcAlpha},
        {"GL_DST_ALPHA", BlendFactor::DstAlpha},
        {"GL_ONE_MINUS_DST_ALPHA", BlendFactor::OneMinusDstAlpha},
        {"GL_SRC_ALPHA_SATURATE", BlendFactor::SrcAlphaSaturate},
    };
    const std::string u = upper(name);
    for (const auto& [text, factor] : kFactors) {
        if (u == text) return factor;
    }
    return std::nullopt;
}

// Tells parse_stage where the frame list of an animmap ends. The list must hold the same keywords
// that parse_stage handles: one missing here would be swallowed as a frame name. The argument must
// already be lowercase.
bool is_stage_keyword(std::string_view lowered) {
    static constexpr std::string_view kStageKeywords[] = {
        "map",     "tcgen",    "tcmod",     "rgbgen",    "detail",    "animmap",
        "clampmap", "alphagen", "blendfunc", "alphafunc", "depthfunc", "depthwrite",
    };
    for (auto k : kStageKeywords) {
        if (lowered == k) return true;
    }
    return false;
}

std::optional<Deform> read_deform(ShaderLexer& lex) {
    const Token word = lex.next();
    if (!word) return std::nullopt;
    const std::string w = lower(*word);
    // The spread comes before the wave: "wave 100 sin 0 3 0 0.5" gives spread 100 and a sine of
    // amplitude 3.
    if (w == "wave") {
        const auto spread = next_number(lex);
        if (!spread) return std::nullopt;
        const auto wave = read_wave(lex);
        if (!wave) return std::nullopt;
        return deform::Wave{*spread, *wave};
    }
    if (w == "normal") {
        const auto n = read_numbers<2>(lex);
        if (!n) return std::nullopt;
        return deform::Normal{(*n)[0], (*n)[1]};
    }
    if (w == "bulge") {
        const auto n = read_numbers<3>(lex);
        if (!n) return std::nullopt;
        return deform::Bulge{(*n)[0], (*n)[1], (*n)[2]};
    }
    // Three bare numbers and then a wave, eight tokens after the word "move": "move 0 0 8 sin 0 1
    // 0 0.25" gives the vector 0 0 8 and a sine of frequency 0.25.
    if (w == "move") {
        const auto n = read_numbers<3>(lex);
        if (!n) return std::nullopt;
        const auto wave = read_wave(lex);
        if (!wave) return std::nullopt;
        return deform::Move{*n, *wave};
    }
    if (w == "autosprite") return deform::AutoSprite{};
    if (w == "autosprite2") return deform::AutoSprite2{};
    return std::nullopt;
}

std::optional<TcMod> read_tc_mod(ShaderLexer& lex) {
    const Token word = lex.next();
    if (!word) return std::nullopt;
    const std::string w = lower(*word);
    if (w == "rotate") {
        const auto n = next_number(lex);
        if (!n) return std::nullopt;
        return tc_mod::Rotate{*n};
    }
    // Both take two numbers, so they share the read and differ only in the type built from it:
    // "scroll 0.5 0" becomes Scroll{0.5, 0}.
    if (w == "scroll" || w == "scale") {
        const auto n = read_numbers<2>(lex);
        if (!n) return std::nullopt;
        if (w == "scroll") return tc_mod::Scroll{(*n)[0], (*n)[1]};
        return tc_mod::Scale{(*n)[0], (*n)[1]};
    }
    if (w == "stretch") {
        const auto wave = read_wave(lex);
        if (!wave) return std::nullopt;
        return tc_mod::Stretch{*wave};
    }
    if (w == "turb") {
        const auto n = read_numbers<4>(lex);
        if (!n) return std::nullopt;
        return tc_mod::Turb{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
    }
    if (w == "transform") {
        const auto n = read_numbers<6>(lex);
        if (!n) return std::nullopt;
        return tc_mod::Transform{(*n)[0], (*n)[1], (*n)[2], (*n)[3], (*n)[4], (*n)[5]};
    }
    return std::nullopt;
}

std::optional<TcGen> read_tc_gen(ShaderLexer& lex) {
    const Token word = lex.next();
    if (!word) return std::nullopt;
    const std::string w = lower(*word);
    if (w == "base" || w == "texture") return tc_gen::Base{};
    if (w == "lightmap") return tc_gen::Lightmap{};
    if (w == "environment") return tc_gen::Environment{};
    // Two parenthesised vectors, s first and then t, as in "vector ( 1 0 0 ) ( 0 1 0 )". If either
    // fails, the whole generator is dropped.
    if (w == "vector") {
        const auto s = read_vector(lex);
        if (!s) return std::nullopt;
        const auto t = read_vector(lex);
        if (!t) return std::nullopt;
        return tc_gen::Vector{*s, *t};
    }
    return std::nullopt;
}

std::optional<RgbGen> read_rgb_gen(ShaderLexer& lex) {
    const Token word = lex.next();
    if (!word) return std::nullopt;
    const std::string w = lower(*word);
    RgbGen gen;
    if (w == "wave") {
        const auto wave = read_wave(lex);
        if (!wave) return std::nullopt;
        gen.kind = RgbGenKind::Wave;
        gen.wave = *wave;
        return gen;
    }
    if (w == "const") {
        const auto color = read_vector(lex);
        if (!color) return std::nullopt;
        gen.kind = RgbGenKind::Const;
        gen.color = *color;
        return gen;
    }
    // The kinds that take no argument. Only the kind is set for them; wave and color keep their
    // defaults. "wave" and "const" are handled above because they must read more tokens.
    static const std::pair<std::string_view, RgbGenKind> kNamed[] = {
        {"identity", RgbGenKind::Identity},     {"identitylighting", RgbGenKind::IdentityLighting},
        {"entity", RgbGenKind::Entity},         {"oneminusentity", RgbGenKind::OneMinusEntity},
        {"vertex", RgbGenKind::Vertex},         {"exactvertex", RgbGenKind::ExactVertex},
        {"lightingdiffuse", RgbGenKind::LightingDiffuse},
    };
    for (const auto& [name, kind] : kNamed) {
        if (w == name) {
            gen.kind = kind;
            return gen;
        }
    }
    return std::nullopt;
}

std::optional<AlphaGen> read_alpha_gen(ShaderLexer& lex) {
    const Token word = lex.next();
    if (!word) return std::nullopt;
    const std::string w = lower(*word);
    AlphaGen gen;
    if (w == "wave") {
        const auto wave = read_wave(lex);
        if (!wave) return std::nullopt;
        gen.kind = AlphaGenKind::Wave;
        gen.wave = *wave;
        return gen;
    }
    // Both forms carry one number in the same field, so a reader of value must look at kind to
    // know which it is.
    if (w == "const" || w == "portal") {
        const auto n = next_number(lex);
        if (!n) return std::nullopt;
        gen.kind = w == "const" ? AlphaGenKind::Const : AlphaGenKind::Portal;
        gen.value = *n;
        return gen;
    }
    static const std::pair<std::string_view, AlphaGenKind> kNamed[] = {
        {"identity", AlphaGenKind::Identity}, {"entity", AlphaGenKind::Entity},
        {"oneminusentity", AlphaGenKind::OneMinusEntity}, {"vertex", AlphaGenKind::Vertex},
        {"lightingspecular", AlphaGenKind::LightingSpecular},
    };
    for (const auto& [name, kind] : kNamed) {
        if (w == name) {
            gen.kind = kind;
            return gen;
        }
    }
    return std::nullopt;
}

// Takes one token for the shorthands and two for a pair of factors: "add" alone gives One, One,
// while "GL_DST_COLOR GL_ZERO" gives the same result as "filter".
std::optional<std::pair<BlendFactor, BlendFactor>> read_blend(ShaderLexer& lex) {
    const Token first = lex.next();
    if (!first) return std::nullopt;
    const std::string w = lower(*first);
    if (w == "add") return std::pair{BlendFactor::One, BlendFactor::One};
    if (w == "filter") return std::pair{BlendFactor::DstColor, BlendFactor::Zero};
    if (w == "blend") return std::pair{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha};
    const auto src = blend_factor(*first);
    // The second word is taken before the first is judged, so an unknown source factor still uses
    // up its pair and does not leave the destination factor to be read as a stage keyword.
    const Token second = lex.next();
    if (!src || !second) return std::nullopt;
    const auto dst = blend_factor(*second);
    if (!dst) return std::nullopt;
    return std::pair{*src, *dst};
}

// Expects the stage's opening brace to be taken already. If the text ends inside the stage, what
// was read so far is returned.
ShaderStage parse_stage(ShaderLexer& lex) {
    ShaderStage stage;
    for (;;) {
        const Token token = lex.next();
        if (!token || *token == "}") return stage;
        const std::size_t length = common::utf8_length(*token);
        // The handled keywords run from 3 characters ("map") to 10 ("depthwrite"), so any other
        // length is unknown without lowercasing it. A longer keyword added below needs this limit
        // raised too, or it would not be reached.
        if (length < 3 || length > 10) {
            lex.skip_rest_of_line();
            continue;
        }
        const std::string keyword = lower(*token);
        if (keyword == "map") {
            if (const Token arg = lex.next()) {
                if (*arg == "$whiteimage") {
                    stage.map = stage_map::WhiteImage{};
                } else if (*arg == "$lightmap") {
                    stage.map = stage_map::Lightmap{};
                } else {
                    stage.map = stage_map::Image{std::string(*arg)};
                }
            }
        } else if (keyword == "clampmap") {
            if (const Token arg = lex.next()) {
                stage.map = stage_map::Image{std::string(*arg)};
                stage.clamp = true;
            }
        } else if (keyword == "animmap") {
            stage_map::AnimMap anim{next_number(lex).value_or(1.0f), {}};
            // Frames have no count and may run over several lines, so the list ends at the closing
            // brace or the next stage keyword. That word is only peeked at, because the outer loop
            // still has to read it.
            for (;;) {
                const Token frame = lex.peek();
                if (!frame || *frame == "}" || is_stage_keyword(lower(*frame))) break;
                anim.frames.emplace_back(*lex.next());
            }
            stage.map = std::move(anim);
        } else if (keyword == "tcmod") {
            // Modifiers add up in script order, and one that fails to parse adds nothing. The
            // single-valued settings below are assigned directly, so a failed read there clears
            // what an earlier line had set.
            if (auto mod = read_tc_mod(lex)) stage.tc_mods.push_back(std::move(*mod));
        } else if (keyword == "tcgen") {
            stage.tc_gen = read_tc_gen(lex);
        } else if (keyword == "rgbgen") {
            stage.rgb_gen = read_rgb_gen(lex);
        } else if (keyword == "alphagen") {
            stage.alpha_gen = read_alpha_gen(lex);
        } else if (keyword == "blendfunc") {
            stage.blend = read_blend(lex);
        } else if (keyword == "alphafunc") {
            if (const Token arg = lex.next()) {
                const std::string u = upper(*arg);
                if (u == "GT0") {
                    stage.alpha_func = AlphaFunc::Gt0;
                } else if (u == "LT128") {
                    stage.alpha_func = AlphaFunc::Lt128;
                } else if (u == "GE128") {
                    stage.alpha_func = AlphaFunc::Ge128;
                } else {
                    // An unknown function removes an earlier one, while a missing argument at the
                    // end of the text leaves it as it was.
                    stage.alpha_func.reset();
                }
            }
        } else if (keyword == "depthfunc") {
            // Any word other than "equal" turns the flag off again, so the last depthfunc line
            // wins.
            if (const Token arg = lex.next()) stage.depth_equal = lower(*arg) == "equal";
        } else if (keyword == "depthwrite") {
            stage.depth_write = true;
        } else if (keyword == "detail") {
            stage.detail = true;
        } else {
            lex.skip_rest_of_line();
        }
    }
}

// Names are tried first, then the word is read as a number, so "additive" and "9" both give 9, and
// values between the named ones can be written directly.
std::optional<float> sort_value(std::string_view token) {
    static const std::pair<std::string_view, float> kSorts[] = {
        {"portal", 1},     {"sky", 2},    {"opaque", 3},     {"decal", 4},     {"seethrough", 5},
        {"banner", 6},     {"underwater", 8}, {"additive", 9}, {"nearest", 16},
    };
    const std::string l = lower(token);
    for (const auto& [name, value] : kSorts) {
        if (l == name) return value;
    }
    return common::parse_f32(token);
}

// Expects the shader's opening brace to be taken already. Stages are appended in script order.
void parse_body(ShaderLexer& lex, ShaderDef& def) {
    for (;;) {
        const Token token = lex.next();
        if (!token || *token == "}") return;
        if (*token == "{") {
            def.stages.push_back(parse_stage(lex));
            continue;
        }
        const std::string keyword = lower(*token);
        if (keyword == "cull") {
            if (const Token arg = lex.next()) {
                const std::string mode = lower(*arg);
                if (mode == "none" || mode == "disable" || mode == "twosided") {
                    def.cull = CullMode::TwoSided;
                } else if (mode == "back") {
                    def.cull = CullMode::Back;
                } else {
                    // Any other word, "front" included, selects Front.
                    def.cull = CullMode::Front;
                }
            }
        } else if (keyword == "sort") {
            if (const Token arg = lex.next()) def.sort = sort_value(*arg);
        } else if (keyword == "portal") {
            def.portal = true;
        } else if (keyword == "nopicmip") {
            def.no_picmip = true;
        } else if (keyword == "nomipmaps") {
            def.no_mipmaps = true;
        } else if (keyword == "polygonoffset") {
            def.polygon_offset = true;
        } else if (keyword == "skyparms") {
            SkyParms sky;
            // All three words are taken before any is tested, so a "-" still fills its place.
            // "skyparms env/dusk - -" sets far_box to env/dusk, leaves near_box at its default
            // and, as "-" is not a number, uses a cloud height of 512.
            const Token far_box = lex.next();
            const Token height = lex.next();
            const Token near_box = lex.next();
            if (far_box && *far_box != "-") sky.far_box = std::string(*far_box);
            sky.cloud_height = number(height).value_or(512.0f);
            if (near_box && *near_box != "-") sky.near_box = std::string(*near_box);
            def.sky = std::move(sky);
            def.is_sky = true;
        } else if (keyword == "fogparms") {
            // The parentheses around the colour are optional: "( 0.2 0.3 0.4 ) 800" and "0.2 0.3
            // 0.4 800" both give distance 800. The closing one is taken only if an opening one was
            // seen; otherwise that step would eat the distance.
            const Token open = lex.peek();
            const bool parenthesised = open && *open == "(";
            if (parenthesised) lex.next();
            FogParms fog{};
            for (float& c : fog.color) c = next_number(lex).value_or(0.5f);
            if (parenthesised) lex.next();
            fog.distance = next_number(lex).value_or(1024.0f);
            def.fog = fog;
        } else if (keyword == "surfaceparm") {
            // Names are stored in lowercase, so code that searches surface_params must compare
            // with lowercase text. Repeated names are kept.
            if (const Token arg = lex.next()) def.surface_params.push_back(lower(*arg));
        } else if (keyword == "deformvertexes") {
            if (auto d = read_deform(lex)) def.deforms.push_back(std::move(*d));
        } else if (keyword == "qer_editorimage") {
            const Token arg = lex.next();
            def.editor_image = arg ? std::optional<std::string>(std::string(*arg)) : std::nullopt;
        } else if (keyword == "krmap_lightimage") {
            const Token arg = lex.next();
            def.light_image = arg ? std::optional<std::string>(std::string(*arg)) : std::nullopt;
        } else {
            lex.skip_rest_of_line();
        }
    }
}

// Skips a block whose opening brace was just taken.
void skip_block(ShaderLexer& lex) {
    // Starts at 1 for the brace the caller took, so nested stages are passed over: in "{ } }" the
    // depth goes 2, 1, 0. An unclosed block ends with the text.
    int depth = 1;
    while (depth > 0) {
        const Token token = lex.next();
        if (!token) return;
        if (*token == "{") ++depth;
        if (*token == "}") --depth;
    }
}

}  // namespace

// Adds to the caller's map, so definitions from several files can gather in one. The result counts
// the definitions parsed, not the new entries: a name defined twice counts twice.
std::size_t parse_shader_file(ShaderMap& shaders, std::string_view text, std::string_view file_name) {
    ShaderLexer lex(text);
    std::size_t count = 0;
    for (;;) {
        const Token token = lex.next();
        if (!token) break;
        if (*token == "{") {
            KR_WARN("kr_shader", "shader parser ({}): accolade sans nom — skip", file_name);
            skip_block(lex);
            continue;
        }
        const Token open = lex.next();
        if (!open) break;
        if (*open != "{") {
            // Both words are already taken here. For "a b {" the brace comes next as a block
            // without a name, and the branch above skips it whole, so its contents are not
            // mistaken for shader names. The doubled brace in the format string prints as one.
            KR_WARN("kr_shader", "shader parser ({}): shader `{}` : attendu '{{', trouvé `{}`", file_name,
                    *token, *open);
            continue;
        }
        auto def = std::make_shared<ShaderDef>();
        def->name = lower(*token);
        parse_body(lex, *def);
        // The key is a separate copy, so the map access does not read the name through def while
        // def is being moved. Assigning through the index makes a later definition replace an
        // earlier one with the same lowercased name, even one from a file parsed before.
        const std::string key = def->name;
        shaders[key] = std::move(def);
        ++count;
    }
    KR_DEBUG("kr_shader", "shader parser ({}) : {} shaders parsés", file_name, count);
    return count;
}

}  // namespace kr::shader
