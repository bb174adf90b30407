// Bind-group layouts, bind groups, pipeline layouts and render pipelines (GLSL programs).
#include <algorithm>
#include <string>

#include "common/log.hpp"
#include "gpu/context.hpp"

namespace kr::gpu {

namespace {

// GL counts the terminating NUL in the reported length, and the string holds at least one
// character so that the query has storage even when the log is empty. The loop then strips
// trailing NULs and newlines, so a log of "error" plus newline plus NUL comes back as "error".
std::string shader_info_log(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, text.data());
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
    return text;
}

// Same buffer handling as shader_info_log, but for the messages of the link step.
std::string program_info_log(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, text.data());
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
    return text;
}

// 0 on failure, with the compiler's log.
GLuint compile_stage(GLenum stage, const std::string& pipeline_label, const ShaderModule& module,
                     const std::string& entry, const std::string& defines) {
    const bool vertex = stage == GL_VERTEX_SHADER;
    // Stage selection, entry renaming and binding numbers are all textual, so one module source
    // can serve both stages. The shader returned below belongs to the caller, who has to delete
    // it.
    const std::string source =
        glsl_stage_source(vertex ? kStageVertex : kStageFragment, entry, defines, module.descriptor().source);
    const GLuint shader = glCreateShader(stage);
    // The pointer refers into `source`, which has to outlive the glShaderSource call; GL copies
    // the text there, so nothing is kept afterwards.
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The log has to be read before glDeleteShader, since the shader object owns it.
        KR_ERROR("glsl", "pipeline '{}': {} '{}' ({}) ne compile pas:\n{}", pipeline_label,
                 module.descriptor().label, entry, vertex ? "vertex" : "fragment", shader_info_log(shader));
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The trailing return gives GL_ONE for a value outside the four enumerators. A new enumerator
// needs its own case, or it would silently blend with factor one.
GLenum blend_factor(BlendFactor factor) {
    switch (factor) {
        case BlendFactor::Zero:
            return GL_ZERO;
        case BlendFactor::One:
            return GL_ONE;
        case BlendFactor::SrcAlpha:
            return GL_SRC_ALPHA;
        case BlendFactor::OneMinusSrcAlpha:
            return GL_ONE_MINUS_SRC_ALPHA;
    }
    return GL_ONE;
}

// Null covers three cases: a group index past the end, an empty group slot, and a binding the
// group does not declare. The pointer refers into the group's own entry list and must not outlive
// the layout.
const BindGroupLayoutEntry* layout_entry(const PipelineLayout& layout, GroupBinding at) {
    if (at.group >= layout.groups().size() || !layout.groups()[at.group]) return nullptr;
    for (const auto& entry : layout.groups()[at.group]->entries())
        if (entry.binding == at.binding) return &entry;
    return nullptr;
}

// WebGPU validates shaders against their layout; GL does not. Every uniform block must sit on a
// uniform slot of the layout, every sampler uniform on a texture unit of the matching dimension,
// and shadow samplers exactly on the units paired with a comparison sampler. Empty when sound.
std::string check_against_layout(GLuint program, const PipelineLayout& layout,
                                 const std::vector<std::optional<GroupBinding>>& unit_samplers) {
    std::vector<std::uint32_t> uniform_points;
    // Indexed by texture unit and filled from the layout. A unit that stays empty has no texture
    // declared, and a sampler uniform reading it is reported below.
    std::vector<std::optional<TextureBinding>> units(unit_samplers.size());
    for (std::size_t g = 0; g < layout.slots().size(); ++g) {
        for (const auto& slot : layout.slots()[g]) {
            if (slot.kind == PipelineLayout::SlotKind::Uniform) uniform_points.push_back(slot.point);
            if (slot.kind != PipelineLayout::SlotKind::Texture) continue;
            // The index is in range because the constructor sizes unit_samplers to the highest
            // texture point plus one.
            if (const auto* entry = layout_entry(layout, {static_cast<std::uint32_t>(g), slot.binding}))
                units[slot.point] = std::get<TextureBinding>(entry->type);
        }
    }
    GLint blocks = 0;
    glGetProgramInterfaceiv(program, GL_UNIFORM_BLOCK, GL_ACTIVE_RESOURCES, &blocks);
    for (GLint i = 0; i < blocks; ++i) {
        const GLenum property = GL_BUFFER_BINDING;
        // Starting from -1 makes a query that writes nothing fail the test below instead of
        // passing as point 0.
        GLint point = -1;
        glGetProgramResourceiv(program, GL_UNIFORM_BLOCK, static_cast<GLuint>(i), 1, &property, 1, nullptr,
                               &point);
        if (point < 0 || std::find(uniform_points.begin(), uniform_points.end(),
                                   static_cast<std::uint32_t>(point)) == uniform_points.end())
            return fmt::format("bloc uniforme {} sur le point {} absent du layout", i, point);
    }
    GLint uniforms = 0;
    glGetProgramInterfaceiv(program, GL_UNIFORM, GL_ACTIVE_RESOURCES, &uniforms);
    for (GLint i = 0; i < uniforms; ++i) {
        // The order of the properties fixes the order of `values`: type, location, block index.
        const GLenum properties[3] = {GL_TYPE, GL_LOCATION, GL_BLOCK_INDEX};
        GLint values[3] = {0, -1, -1};
        glGetProgramResourceiv(program, GL_UNIFORM, static_cast<GLuint>(i), 3, properties, 3, nullptr,
                               values);
        std::optional<ViewDimension> dimension;
        bool shadow = false;
        switch (static_cast<GLenum>(values[0])) {
            case GL_SAMPLER_2D:
                dimension = ViewDimension::D2;
                break;
            case GL_SAMPLER_2D_SHADOW:
                dimension = ViewDimension::D2;
                shadow = true;
                break;
            case GL_SAMPLER_2D_ARRAY:
                dimension = ViewDimension::D2Array;
                break;
            case GL_SAMPLER_CUBE:
                dimension = ViewDimension::Cube;
                break;
            default:
                break;
        }
        // Uniforms of other types, members of uniform blocks (block index other than -1) and
        // uniforms without a location have no texture unit to check.
        if (!dimension || values[2] != -1 || values[1] < 0) continue;
        GLint unit = -1;
        // The value of a sampler uniform is its texture unit. The program has just been linked, so
        // this is the unit given in the shader source.
        glGetUniformiv(program, values[1], &unit);
        if (unit < 0 || static_cast<std::size_t>(unit) >= units.size() || !units[unit])
            return fmt::format("sampler sur l'unité {} absente du layout", unit);
        if (units[unit]->dimension != *dimension)
            return fmt::format("sampler de l'unité {}: dimension différente du layout", unit);
        // A unit that no module paired with a sampler counts as non-comparison, so a
        // sampler2DShadow on it is rejected.
        bool comparison = false;
        if (const auto& pair = unit_samplers[unit]) {
            const auto* entry = layout_entry(layout, *pair);
            const auto* sampler = entry ? std::get_if<SamplerBinding>(&entry->type) : nullptr;
            comparison = sampler && sampler->type == SamplerBindingType::Comparison;
        }
        // Both directions fail: a shadow sampler whose paired sampler does not compare, and a
        // plain sampler paired with a comparison sampler.
        if (shadow != comparison)
            return fmt::format("unité {}: {} sans sampler de comparaison apparié", unit,
                               shadow ? "sampler2DShadow" : "sampler de comparaison sur un sampler2D");
    }
    return {};
}

}  // namespace

// Builds the full text for one stage. For entry "vs_main" the prologue holds "#define
// KR_ENTRY_vs_main 1" and "#define vs_main main", so the function with that name becomes the main
// that GLSL requires, while the first macro lets the source keep other entry points out.
std::string glsl_stage_source(ShaderStages stage, std::string_view entry, std::string_view defines,
                              std::string_view source) {
    // GLSL accepts only comments and white space before #version, so this line has to stay first.
    std::string out = "#version 450 core\n";
    out += stage == kStageVertex ? "#define KR_VERTEX 1\n" : "#define KR_FRAGMENT 1\n";
    out += fmt::format("#define KR_ENTRY_{} 1\n#define {} main\n", entry, entry);
    // The defines must end with a newline, as those from glsl_defines do; otherwise the #line
    // directive would be glued to the last one.
    out += defines;
    // Restarts line counting, so compiler messages refer to lines of the module's own source and
    // not to the prologue.
    out += "#line 1\n";
    out += source;
    return out;
}

// ---------------------------------------------------------------------------------------------

BindGroupLayout::BindGroupLayout(std::string label, std::vector<BindGroupLayoutEntry> entries)
    : label_(std::move(label)), entries_(std::move(entries)) {
    // PipelineLayout numbers its slots in this order, so sorting makes the GL points depend on the
    // binding numbers and not on the order in which the caller listed the entries.
    std::sort(
        entries_.begin(), entries_.end(),
        [](const BindGroupLayoutEntry& a, const BindGroupLayoutEntry& b) { return a.binding < b.binding; });
}

BindGroup::BindGroup(std::string label, std::shared_ptr<BindGroupLayout> layout,
                     std::vector<BindGroupEntry> entries)
    : label_(std::move(label)), layout_(std::move(layout)), entries_(std::move(entries)) {
    if (!layout_) return;
    // A missing binding is only logged and the group is still built, so users of find must be
    // ready for null. Entries that the layout does not declare are not reported.
    for (const auto& entry : layout_->entries()) {
        if (!find(entry.binding))
            KR_ERROR("kr_gpu", "bind group '{}': binding {} absent", label_, entry.binding);
    }
}

// The first match wins if a binding is listed twice. The pointer refers into this group's entries
// and is valid only as long as they are.
const BindingResource* BindGroup::find(std::uint32_t binding) const {
    for (const auto& entry : entries_) {
        if (entry.binding == binding) return &entry.resource;
    }
    return nullptr;
}

PipelineLayout::PipelineLayout(std::string label, std::vector<std::shared_ptr<BindGroupLayout>> groups)
    : label_(std::move(label)), groups_(std::move(groups)) {
    // GL has one flat range of uniform points and one of texture units, so both counters run on
    // across groups. With group 0 = {0 uniform, 1 texture, 2 sampler} and group 1 = {0 uniform, 1
    // texture}, the uniforms get points 0 and 1, and the textures get units 0 and 1.
    std::uint32_t next_uniform = 0;
    std::uint32_t next_unit = 0;
    for (const auto& group : groups_) {
        std::vector<Slot> slots;
        // A null group still adds an empty slot list, which keeps slots_ and groups_ aligned by
        // index. Samplers take no number of their own: they are bound to the unit of the texture
        // they are paired with, so their point stays 0.
        if (group) {
            for (const auto& entry : group->entries()) {
                if (std::holds_alternative<UniformBinding>(entry.type))
                    slots.push_back({entry.binding, SlotKind::Uniform, next_uniform++});
                else if (std::holds_alternative<TextureBinding>(entry.type))
                    slots.push_back({entry.binding, SlotKind::Texture, next_unit++});
                else
                    slots.push_back({entry.binding, SlotKind::Sampler, 0});
            }
        }
        slots_.push_back(std::move(slots));
    }
}

// Turns the slot numbers into macros for the shaders. A texture at group 1, binding 1 on unit 3
// gives "#define KR_TEX_1_1 3". Samplers get no macro, because GLSL sees them only combined with
// their texture.
std::string PipelineLayout::glsl_defines() const {
    std::string out;
    for (std::size_t g = 0; g < slots_.size(); ++g) {
        for (const auto& slot : slots_[g]) {
            if (slot.kind == SlotKind::Uniform)
                out += fmt::format("#define KR_UBO_{}_{} {}\n", g, slot.binding, slot.point);
            else if (slot.kind == SlotKind::Texture)
                out += fmt::format("#define KR_TEX_{}_{} {}\n", g, slot.binding, slot.point);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

RenderPipeline::RenderPipeline(std::shared_ptr<Context> context, RenderPipelineDescriptor descriptor)
    : context_(std::move(context)), descriptor_(std::move(descriptor)) {
    // The GL calls below act on the current context, so this has to come first.
    context_->bind();
    const std::string& label = descriptor_.label;
    // Failures are logged, not thrown. Each early return in this constructor leaves before
    // program_ is assigned, so a failed pipeline never holds a half-built program.
    if (!descriptor_.layout || !descriptor_.vertex.module ||
        (descriptor_.fragment && !descriptor_.fragment->module)) {
        KR_ERROR("kr_gpu", "pipeline '{}': layout ou module absent", label);
        return;
    }
    const PipelineLayout& layout = *descriptor_.layout;

    // Texture unit -> the sampler paired with it by the modules; check the pairs against the layout.
    std::uint32_t units = 0;
    for (const auto& group : layout.slots())
        for (const auto& slot : group)
            if (slot.kind == PipelineLayout::SlotKind::Texture) units = std::max(units, slot.point + 1);
    // One element per texture unit, empty until a module pairs that unit with a sampler. A layout
    // without textures gives an empty vector.
    unit_samplers_.assign(units, std::nullopt);
    auto find_entry = [&](GroupBinding at) -> const BindGroupLayoutEntry* {
        if (at.group >= layout.groups().size() || !layout.groups()[at.group]) return nullptr;
        for (const auto& entry : layout.groups()[at.group]->entries())
            if (entry.binding == at.binding) return &entry;
        return nullptr;
    };
    // Only texture slots match, so a pair whose texture side names a uniform or a sampler yields
    // no unit and is refused below.
    auto unit_of = [&](GroupBinding at) -> std::optional<std::uint32_t> {
        if (at.group >= layout.slots().size()) return std::nullopt;
        for (const auto& slot : layout.slots()[at.group])
            if (slot.binding == at.binding && slot.kind == PipelineLayout::SlotKind::Texture)
                return slot.point;
        return std::nullopt;
    };
    // The vertex module comes first, so when both modules pair the same texture, the fragment
    // module's sampler is the one kept.
    std::vector<const ShaderModule*> modules = {descriptor_.vertex.module.get()};
    if (descriptor_.fragment) modules.push_back(descriptor_.fragment->module.get());
    for (const ShaderModule* module : modules) {
        for (const auto& pair : module->descriptor().samplers) {
            const auto unit = unit_of(pair.texture);
            const BindGroupLayoutEntry* texture = find_entry(pair.texture);
            const BindGroupLayoutEntry* sampler = find_entry(pair.sampler);
            const auto* sampler_type = sampler ? std::get_if<SamplerBinding>(&sampler->type) : nullptr;
            if (!unit || !texture || !sampler_type) {
                KR_ERROR("kr_gpu",
                         "pipeline '{}': paire texture ({}, {}) / sampler ({}, {}) hors du layout '{}'",
                         label, pair.texture.group, pair.texture.binding, pair.sampler.group,
                         pair.sampler.binding, layout.label());
                return;
            }
            // A unit was found, so the binding is a texture slot; with unique binding numbers in
            // the group, std::get cannot throw here.
            const bool depth =
                std::get<TextureBinding>(texture->type).sample_type == TextureSampleType::Depth;
            // Comparison sampling is defined only for depth textures. Refusing the pair here names
            // the pipeline, where GL would just give undefined results when drawing.
            if (sampler_type->type == SamplerBindingType::Comparison && !depth) {
                KR_ERROR("kr_gpu", "pipeline '{}': sampler de comparaison sur une texture non-depth", label);
                return;
            }
            unit_samplers_[*unit] = pair.sampler;
        }
    }

    // Both stages get the same macros, so a block or texture used in both resolves to the same
    // point.
    const std::string defines = layout.glsl_defines();
    const GLuint vs =
        compile_stage(GL_VERTEX_SHADER, label, *descriptor_.vertex.module, descriptor_.vertex.entry, defines);
    if (vs == 0) return;
    GLuint fs = 0;
    if (descriptor_.fragment) {
        fs = compile_stage(GL_FRAGMENT_SHADER, label, *descriptor_.fragment->module,
                           descriptor_.fragment->entry, defines);
        if (fs == 0) {
            // The vertex shader has no program to own it yet, so this path must delete it.
            glDeleteShader(vs);
            return;
        }
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    if (fs) glAttachShader(program, fs);
    glLinkProgram(program);
    // Deleting an attached shader only marks it; GL frees it along with the program. Doing it
    // before the status check means that no later exit has to handle the shaders.
    glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        KR_ERROR("glsl", "pipeline '{}': édition de liens impossible:\n{}", label, program_info_log(program));
        glDeleteProgram(program);
        return;
    }
    // The check queries every active block and uniform, so it runs only with the debug flag set.
    // It comes before program_ is assigned, so a rejected program can be deleted here.
    if (context_->debug) {
        if (const std::string fault = check_against_layout(program, layout, unit_samplers_); !fault.empty()) {
            KR_ERROR("kr_gpu", "pipeline '{}': {} (layout '{}')", label, fault, layout.label());
            glDeleteProgram(program);
            return;
        }
    }
    set_label(GL_PROGRAM, program, label);
    program_ = program;

    // The vertex array is set up through direct state access, so the currently bound one is left
    // alone. It records formats and divisors only; no buffer or stride is attached here.
    glCreateVertexArrays(1, &vertex_array_);
    set_label(GL_VERTEX_ARRAY, vertex_array_, label);
    for (std::size_t slot = 0; slot < descriptor_.vertex.buffers.size(); ++slot) {
        const auto& buffer = descriptor_.vertex.buffers[slot];
        // The position in the buffers list is the GL binding index, so vertex buffer 1 of the
        // descriptor must be bound at index 1.
        const auto binding = static_cast<GLuint>(slot);
        // Divisor 1 advances the data once per instance, divisor 0 once per vertex.
        glVertexArrayBindingDivisor(vertex_array_, binding,
                                    buffer.step_mode == VertexStepMode::Instance ? 1 : 0);
        for (const auto& attribute : buffer.attributes) {
            const GLuint location = attribute.location;
            glEnableVertexArrayAttrib(vertex_array_, location);
            switch (attribute.format) {
                case VertexFormat::Float32:
                    glVertexArrayAttribFormat(vertex_array_, location, 1, GL_FLOAT, GL_FALSE,
                                              attribute.offset);
                    break;
                case VertexFormat::Float32x2:
                    glVertexArrayAttribFormat(vertex_array_, location, 2, GL_FLOAT, GL_FALSE,
                                              attribute.offset);
                    break;
                case VertexFormat::Float32x3:
                    glVertexArrayAttribFormat(vertex_array_, location, 3, GL_FLOAT, GL_FALSE,
                                              attribute.offset);
                    break;
                case VertexFormat::Float32x4:
                    glVertexArrayAttribFormat(vertex_array_, location, 4, GL_FLOAT, GL_FALSE,
                                              attribute.offset);
                    break;
                case VertexFormat::Uint32:
                    // The integer form: the float form would round values above 2^24.
                    glVertexArrayAttribIFormat(vertex_array_, location, 1, GL_UNSIGNED_INT, attribute.offset);
                    break;
                // Normalised: the shader reads each byte divided by 255, so 255 arrives as 1.0 and
                // 51 as 0.2.
                case VertexFormat::Unorm8x4:
                    glVertexArrayAttribFormat(vertex_array_, location, 4, GL_UNSIGNED_BYTE, GL_TRUE,
                                              attribute.offset);
                    break;
            }
            // Attributes of the same buffer share its binding index, and their offsets are
            // relative to the start of one element in it.
            glVertexArrayAttribBinding(vertex_array_, location, binding);
        }
    }
}

RenderPipeline::~RenderPipeline() {
    // The deletions act on the current context. The shared pointer held by the pipeline keeps the
    // context object alive until they are done.
    context_->bind();
    if (program_) glDeleteProgram(program_);
    if (vertex_array_) glDeleteVertexArrays(1, &vertex_array_);
}

// Applies the fixed state of a pipeline; called by the command replay.
void apply_pipeline_state(const RenderPipeline& pipeline) {
    // Both branches of each choice below set the state explicitly, so nothing carries over from
    // the pipeline applied before.
    const auto& d = pipeline.descriptor();
    glUseProgram(pipeline.gl_program());
    glBindVertexArray(pipeline.gl_vertex_array());
    if (d.depth) {
        glEnable(GL_DEPTH_TEST);
        // Any compare function other than Less becomes GL_LEQUAL.
        glDepthFunc(d.depth->compare == CompareFunction::Less ? GL_LESS : GL_LEQUAL);
        // The mask also governs glClear: after a pipeline with writes off, a depth clear has no
        // effect until the mask is turned on again.
        glDepthMask(d.depth->write ? GL_TRUE : GL_FALSE);
        if (d.depth->bias_constant != 0 || d.depth->bias_slope != 0.0f) {
            glEnable(GL_POLYGON_OFFSET_FILL);
            // factor = slope scale first, units = constant second
            glPolygonOffset(d.depth->bias_slope, static_cast<float>(d.depth->bias_constant));
        } else {
            glDisable(GL_POLYGON_OFFSET_FILL);
        }
    } else {
        // Without the depth test GL writes no depth either; clearing the mask as well means that a
        // later depth clear has to enable it first.
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    if (d.primitive.cull == CullMode::None) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(d.primitive.cull == CullMode::Front ? GL_FRONT : GL_BACK);
    }
    // Under the upper-left clip origin GL judges winding as WebGPU does.
    glFrontFace(d.primitive.front_face == FrontFace::Ccw ? GL_CCW : GL_CW);
    // Blending is set for draw buffer 0 only. With SrcAlpha and OneMinusSrcAlpha, a source alpha
    // of 0.25 gives 0.25 of the source plus 0.75 of the destination.
    if (d.fragment && d.fragment->target.blend) {
        const BlendState& blend = *d.fragment->target.blend;
        glEnablei(GL_BLEND, 0);
        glBlendEquationSeparatei(0, GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparatei(0, blend_factor(blend.color.src), blend_factor(blend.color.dst),
                             blend_factor(blend.alpha.src), blend_factor(blend.alpha.dst));
    } else {
        glDisablei(GL_BLEND, 0);
    }
    // Restores all four channels, so a colour mask left by other GL code cannot hide this
    // pipeline's output.
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

}  // namespace kr::gpu
