// Command recording, queue writes and the replay of a command buffer on submit.
#include <algorithm>
#include <array>

#include "common/log.hpp"
#include "gpu/context.hpp"

namespace kr::gpu {

void apply_pipeline_state(const RenderPipeline& pipeline);

namespace {

constexpr std::string_view kTarget = "kr_gpu";

// Merges several lambdas into one visitor by inheriting them and exposing each call operator, so
// std::visit picks the handler by the command's type.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduces the base list from the lambdas written between the braces.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Whether a write of `extent` with `layout` fits in `size` bytes.
bool layout_fits(const DataLayout& layout, const Extent& extent, std::uint32_t texel, std::uint64_t size) {
    // Sizes are computed in 64 bits so that large 32-bit extents cannot wrap. For 100x50 texels of
    // 4 bytes with 512 bytes per row and one layer, row is 400 and needed is 49 * 512 + 400 =
    // 25488, not 50 * 512 = 25600.
    const std::uint64_t row = std::uint64_t{extent.width} * texel;
    if (layout.bytes_per_row < row) return false;
    // A rows_per_image of 0 means the layers follow each other without spare rows. GL reads 0 in
    // its image height setting the same way, so callers pass the value on unchanged.
    const std::uint64_t rows = layout.rows_per_image == 0 ? extent.height : layout.rows_per_image;
    if (rows < extent.height) return false;
    // The last row need not be padded.
    const std::uint64_t needed = layout.offset +
                                 (std::uint64_t{extent.layers} - 1) * rows * layout.bytes_per_row +
                                 (std::uint64_t{extent.height} - 1) * layout.bytes_per_row + row;
    return needed <= size;
}

// Whether a box of texels lies within one mip level and the layer range. Empty extents are refused
// too, which layout_fits relies on: it subtracts one from the height and the layer count.
bool extent_inside(const Texture& texture, std::uint32_t mip, std::uint32_t x, std::uint32_t y,
                   std::uint32_t layer, const Extent& extent) {
    // Must come before the shifts below, which need a shift count smaller than the width of the
    // type.
    if (mip >= texture.mip_levels()) return false;
    // Each level halves the sides, rounding down but never below 1: a 640x480 texture is 80x60 at
    // mip 3.
    const std::uint64_t w = std::max(texture.width() >> mip, 1u);
    const std::uint64_t h = std::max(texture.height() >> mip, 1u);
    // One operand is widened before each addition, so an offset near the 32-bit limit cannot wrap
    // round and pass the test.
    return std::uint64_t{x} + extent.width <= w && std::uint64_t{y} + extent.height <= h &&
           std::uint64_t{layer} + extent.layers <= texture.layers() && extent.width > 0 &&
           extent.height > 0 && extent.layers > 0;
}

// The state of one replay.
struct Replay {
    // Set from BeginPass to the end of the pass, even when the pass has no usable target.
    bool in_pass = false;
    // Set once the framebuffer is bound and the clears are done. While it is false inside a pass,
    // draws are skipped and no debug group is open.
    bool pass_ok = false;
    std::shared_ptr<RenderPipeline> pipeline;
    // Indexed by group number. The size equals the max_bind_groups that the adapter reports, and
    // submit ignores higher indices.
    std::array<std::shared_ptr<BindGroup>, 8> groups;
    struct VertexBinding {
        std::shared_ptr<Buffer> buffer;
        std::uint64_t offset = 0;
    };
    // Indexed by vertex buffer slot. A pipeline that uses a slot past the end finds no buffer
    // there, and its draws are skipped.
    std::array<VertexBinding, 8> vertex_buffers;
    // Holds 32-bit indices: the range check and the byte offset in submit both count 4 bytes for
    // each.
    std::shared_ptr<Buffer> index_buffer;

    // Starts a pass from a blank state, since WebGPU carries no pipeline, group or buffer over
    // from the previous pass. On the early returns in_pass stays set and pass_ok stays false, so
    // the commands up to EndPass replay without drawing.
    void begin_pass(Context& context, const RenderPassDescriptor& pass) {
        in_pass = true;
        pass_ok = false;
        pipeline.reset();
        groups = {};
        vertex_buffers = {};
        index_buffer.reset();
        // Raw pointers are enough here: the recorded descriptor holds the views, and the views
        // hold their textures for the whole replay.
        const Texture* color = pass.color && pass.color->view ? pass.color->view->texture().get() : nullptr;
        const Texture* depth = pass.depth && pass.depth->view ? pass.depth->view->texture().get() : nullptr;
        if (!color && !depth) return;
        const GLuint fbo = context.framebuffer(color, depth);
        if (fbo == 0) return;
        // The group is pushed after the last early return. end_pass pops it when pass_ok is set,
        // so a return added between here and the end of the function would leave the group open.
        if (!pass.label.empty())
            glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, static_cast<GLsizei>(pass.label.size()),
                             pass.label.data());
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        // When both attachments exist the colour texture decides the size of the viewport.
        const Texture& sized = color ? *color : *depth;
        glViewport(0, 0, static_cast<GLsizei>(sized.width()), static_cast<GLsizei>(sized.height()));
        // GL clears obey the write masks a previous pipeline left behind; WebGPU clears do not.
        glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        // A scissor rectangle would limit the clears below as well as the draws.
        glDisable(GL_SCISSOR_TEST);
        // Without a clear value the attachment keeps its former contents, which is the load case.
        if (color && pass.color->clear) {
            const auto& c = *pass.color->clear;
            const float value[4] = {static_cast<float>(c[0]), static_cast<float>(c[1]),
                                    static_cast<float>(c[2]), static_cast<float>(c[3])};
            glClearNamedFramebufferfv(fbo, GL_COLOR, 0, value);
        }
        if (depth && pass.depth->clear) {
            const float value = *pass.depth->clear;
            glClearNamedFramebufferfv(fbo, GL_DEPTH, 0, &value);
        }
        pass_ok = true;
    }

    // Closes the open pass, or does nothing when there is none, so it can be called before a new
    // pass and at the end of the replay. The label must be the one given to begin_pass, because it
    // decides whether there is a debug group to pop.
    void end_pass(const std::string& label) {
        if (!in_pass) return;
        if (pass_ok && !label.empty()) glPopDebugGroup();
        in_pass = false;
        pass_ok = false;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // Binds groups, samplers and vertex buffers for the current pipeline; false skips the draw.
    bool prepare_draw() {
        // Callers rely on this check: after a true result the pipeline is non-null, so topology()
        // and the vertex array may be used.
        if (!in_pass || !pass_ok || !pipeline || !pipeline->valid()) return false;
        const RenderPipeline& p = *pipeline;
        const PipelineLayout& layout = *p.descriptor().layout;
        const auto& slots = layout.slots();
        // The outer index is the bind group number and the inner list holds the slots that the
        // pipeline expects from that group.
        for (std::size_t g = 0; g < slots.size(); ++g) {
            const BindGroup* group = g < groups.size() ? groups[g].get() : nullptr;
            if (!group) {
                // A missing group matters only if the layout expects something from it; an empty
                // group may stay unset.
                if (!slots[g].empty()) {
                    KR_DEBUG(kTarget, "draw sans bind group {} ({})", g, p.descriptor().label);
                    return false;
                }
                continue;
            }
            for (const auto& slot : slots[g]) {
                // Slots that are neither uniform nor texture need only be present here; samplers
                // are bound by texture unit further down.
                const BindingResource* resource = group->find(slot.binding);
                if (!resource) return false;
                if (slot.kind == PipelineLayout::SlotKind::Uniform) {
                    // get_if gives null when the entry holds another kind of resource, so a
                    // mismatch skips the draw.
                    const auto* buffer = std::get_if<std::shared_ptr<Buffer>>(resource);
                    if (!buffer || !*buffer) return false;
                    // Binds the buffer from its start over its full size. GL refuses a range of 0
                    // bytes, and Buffer allocates at least 4, so the lower bound of 4 stays inside
                    // the storage.
                    glBindBufferRange(GL_UNIFORM_BUFFER, slot.point, (*buffer)->gl_name(), 0,
                                      static_cast<GLsizeiptr>(std::max<std::uint64_t>((*buffer)->size(), 4)));
                } else if (slot.kind == PipelineLayout::SlotKind::Texture) {
                    const auto* view = std::get_if<std::shared_ptr<TextureView>>(resource);
                    if (!view || !*view) return false;
                    glBindTextureUnit(slot.point, (*view)->gl_name());
                }
            }
        }
        // WebGPU binds samplers on their own, while GL attaches them to texture units. The
        // pipeline names for each unit the group and binding its sampler comes from.
        const auto& unit_samplers = p.unit_samplers();
        for (std::size_t unit = 0; unit < unit_samplers.size(); ++unit) {
            // Sampler 0 makes the unit use the texture's own parameters. Binding it when nothing
            // is found also removes a sampler left there by an earlier draw.
            GLuint sampler = 0;
            if (const auto& at = unit_samplers[unit]; at && at->group < groups.size() && groups[at->group]) {
                if (const BindingResource* resource = groups[at->group]->find(at->binding)) {
                    if (const auto* s = std::get_if<std::shared_ptr<Sampler>>(resource); s && *s)
                        sampler = (*s)->gl_name();
                }
            }
            glBindSampler(static_cast<GLuint>(unit), sampler);
        }
        const auto& layouts = p.descriptor().vertex.buffers;
        for (std::size_t slot = 0; slot < layouts.size(); ++slot) {
            // The conditional yields a copy, or an empty binding for a slot out of range, and the
            // const reference keeps that copy alive for this iteration.
            const VertexBinding& binding =
                slot < vertex_buffers.size() ? vertex_buffers[slot] : VertexBinding{};
            if (!binding.buffer) {
                KR_DEBUG(kTarget, "draw sans vertex buffer {} ({})", slot, p.descriptor().label);
                return false;
            }
            // The binding is stored in the pipeline's vertex array, which outlives the pass, so it
            // is set anew for each draw. The stride comes from the pipeline and the offset from
            // the pass.
            glVertexArrayVertexBuffer(p.gl_vertex_array(), static_cast<GLuint>(slot),
                                      binding.buffer->gl_name(), static_cast<GLintptr>(binding.offset),
                                      static_cast<GLsizei>(layouts[slot].stride));
        }
        return true;
    }

    // Needs a pipeline, so call it after prepare_draw has returned true. Anything other than a
    // line list is drawn as triangles.
    GLenum topology() const {
        return pipeline->descriptor().primitive.topology == PrimitiveTopology::LineList ? GL_LINES
                                                                                        : GL_TRIANGLES;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Recording

std::vector<std::string> CommandBuffer::describe() const {
    // Gives one line for each pass, draw and copy in recorded order, such as "pass main
    // color=clear depth=load" followed by "draw_indexed 36". The catch-all handler drops the
    // state-setting commands and EndPass.
    std::vector<std::string> out;
    for (const Command& item : commands) {
        std::visit(Overloaded{
                       [&](const command::BeginPass& c) {
                           std::string line = "pass " + c.descriptor.label;
                           // An attachment that is absent adds nothing to the line, which tells it
                           // apart from one that is loaded.
                           if (c.descriptor.color)
                               line += c.descriptor.color->clear ? " color=clear" : " color=load";
                           if (c.descriptor.depth)
                               line += c.descriptor.depth->clear ? " depth=clear" : " depth=load";
                           out.push_back(std::move(line));
                       },
                       [&](const command::Draw& c) { out.push_back(fmt::format("draw {}", c.vertices)); },
                       [&](const command::DrawIndexed& c) {
                           out.push_back(fmt::format("draw_indexed {}", c.indices));
                       },
                       [&](const command::CopyTextureToTexture& c) {
                           // Copies are recorded without a null check, so a missing end is printed
                           // as a question mark.
                           out.push_back(fmt::format("copy {} -> {}", c.source ? c.source->label() : "?",
                                                     c.destination ? c.destination->label() : "?"));
                       },
                       [&](const command::CopyTextureToBuffer& c) {
                           out.push_back(fmt::format("copy {} -> {}", c.source ? c.source->label() : "?",
                                                     c.destination ? c.destination->label() : "?"));
                       },
                       [](const auto&) {},
                   },
                   item);
    }
    return out;
}

// Like the other calls of the pass, this only records: no GL call happens before submit. Once
// end() has cleared encoder_, such calls have no effect.
void RenderPass::set_pipeline(std::shared_ptr<RenderPipeline> pipeline) {
    if (encoder_) encoder_->record(command::SetPipeline{std::move(pipeline)});
}
// The index is not checked here; the replay ignores one that is out of range.
void RenderPass::set_bind_group(std::uint32_t index, std::shared_ptr<BindGroup> group) {
    if (encoder_) encoder_->record(command::SetBindGroup{index, std::move(group)});
}
// The command shares ownership of the buffer, so the caller may drop its own reference before
// submit.
void RenderPass::set_vertex_buffer(std::uint32_t slot, std::shared_ptr<Buffer> buffer, std::uint64_t offset) {
    if (encoder_) encoder_->record(command::SetVertexBuffer{slot, std::move(buffer), offset});
}
void RenderPass::set_index_buffer(std::shared_ptr<Buffer> buffer) {
    if (encoder_) encoder_->record(command::SetIndexBuffer{std::move(buffer)});
}
// Zero vertices or instances are recorded like any other draw and skipped during the replay.
void RenderPass::draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex,
                      std::uint32_t first_instance) {
    if (encoder_) encoder_->record(command::Draw{vertices, instances, first_vertex, first_instance});
}
// Whether the range fits the index buffer is checked in submit, where the buffer in force at this
// draw is known.
void RenderPass::draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index,
                              std::int32_t base_vertex, std::uint32_t first_instance) {
    if (encoder_)
        encoder_->record(command::DrawIndexed{indices, instances, first_index, base_vertex, first_instance});
}
// Clearing encoder_ makes a second end() harmless: it records no further EndPass.
void RenderPass::end() {
    if (encoder_) encoder_->record(command::EndPass{});
    encoder_ = nullptr;
}

// The pass keeps a plain pointer to this encoder, so the encoder must stay in place and alive
// until the pass has ended.
RenderPass CommandEncoder::begin_render_pass(RenderPassDescriptor descriptor) {
    record(command::BeginPass{std::move(descriptor)});
    return RenderPass(this);
}

// Takes shared ownership of both textures; formats and sizes are compared at submit.
void CommandEncoder::copy_texture_to_texture(std::shared_ptr<Texture> source,
                                             std::shared_ptr<Texture> destination, Extent extent) {
    record(command::CopyTextureToTexture{std::move(source), std::move(destination), extent});
}

void CommandEncoder::copy_texture_to_buffer(std::shared_ptr<Texture> source,
                                            std::shared_ptr<Buffer> destination, DataLayout layout,
                                            Extent extent) {
    // Kept valid for a back end with WebGPU's copy-row rule.
    if (layout.bytes_per_row % 256 != 0)
        KR_DEBUG(kTarget, "copy_texture_to_buffer: bytes_per_row {} n'est pas un multiple de 256",
                 layout.bytes_per_row);
    // The message above does not stop the copy. It is recorded either way, and submit checks it
    // against the real sizes.
    record(command::CopyTextureToBuffer{std::move(source), std::move(destination), layout, extent});
}

// ---------------------------------------------------------------------------------------------
// Queue

void Queue::write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::uint8_t> data) {
    // Writes at once instead of recording. Draws reach GL at submit, so a write made after
    // recording a draw but before submitting it is visible to that draw.
    if (data.empty()) return;
    context_->bind();
    // The offset is tested first so that the subtraction cannot wrap. With a size of 256 and an
    // offset of 200, 56 bytes remain and 100 bytes of data are refused.
    if (!(buffer.usage() & kBufferCopyDst) || offset > buffer.size() ||
        data.size() > buffer.size() - offset) {
        KR_ERROR(kTarget, "write_buffer '{}': {} octets à {} hors du buffer ({} octets) ou sans COPY_DST",
                 buffer.label(), data.size(), offset, buffer.size());
        return;
    }
    // GL accepts this on immutable storage only with GL_DYNAMIC_STORAGE_BIT, which Buffer sets for
    // COPY_DST usage.
    glNamedBufferSubData(buffer.gl_name(), static_cast<GLintptr>(offset),
                         static_cast<GLsizeiptr>(data.size()), data.data());
}

void Queue::write_texture(const TextureCopy& destination, std::span<const std::uint8_t> data,
                          DataLayout layout, Extent extent) {
    if (!destination.texture) return;
    context_->bind();
    const Texture& texture = *destination.texture;
    const std::uint32_t texel = texel_size(texture.format());
    // extent_inside must run first, because layout_fits would wrap on an extent of 0. The rows
    // must also be a whole number of texels long, since GL takes the row length in texels.
    if (!extent_inside(texture, destination.mip, destination.x, destination.y, destination.layer, extent) ||
        !layout_fits(layout, extent, texel, data.size()) || layout.bytes_per_row % texel != 0) {
        KR_ERROR(kTarget,
                 "write_texture '{}': {}x{}x{} hors de la texture ou données trop courtes ({} octets)",
                 texture.label(), extent.width, extent.height, extent.layers, data.size());
        return;
    }
    const FormatInfo info = format_info(texture.format());
    // With GL's default alignment of 4, an R8 row of 5 bytes would be read as 8.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // 512 bytes per row with 4-byte texels give a row length of 128.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(layout.bytes_per_row / texel));
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(layout.rows_per_image));
    const std::uint8_t* pixels = data.data() + layout.offset;
    // A texture that is not an array has one layer, and extent_inside has already confined the
    // copy to it, so the 2D call may leave the layer out.
    if (texture.gl_target() == GL_TEXTURE_2D_ARRAY) {
        glTextureSubImage3D(texture.gl_name(), static_cast<GLint>(destination.mip),
                            static_cast<GLint>(destination.x), static_cast<GLint>(destination.y),
                            static_cast<GLint>(destination.layer), static_cast<GLsizei>(extent.width),
                            static_cast<GLsizei>(extent.height), static_cast<GLsizei>(extent.layers),
                            info.transfer_format, info.transfer_type, pixels);
    } else {
        glTextureSubImage2D(texture.gl_name(), static_cast<GLint>(destination.mip),
                            static_cast<GLint>(destination.x), static_cast<GLint>(destination.y),
                            static_cast<GLsizei>(extent.width), static_cast<GLsizei>(extent.height),
                            info.transfer_format, info.transfer_type, pixels);
    }
    // Pixel store settings belong to the context; back at 0, they let later uploads follow their
    // own width and height.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
}

// Replays the commands in recorded order. The buffer is taken by value, so the resources its
// commands share stay alive until their GL calls have been issued. A command that fails a check is
// left out and the rest still run.
void Queue::submit(CommandBuffer buffer) {
    context_->bind();
    Replay replay;
    std::string pass_label;
    Context& context = *context_;
    for (const Command& item : buffer.commands) {
        std::visit(
            Overloaded{
                [&](const command::BeginPass& c) {
                    // Closes a pass that was left open. This has to precede the next line, since
                    // it needs the old label.
                    replay.end_pass(pass_label);
                    pass_label = c.descriptor.label;
                    replay.begin_pass(context, c.descriptor);
                },
                [&](const command::EndPass&) { replay.end_pass(pass_label); },
                [&](const command::SetPipeline& c) {
                    // The pipeline is remembered in any case, but GL state is touched only in a
                    // pass with a bound framebuffer and for a valid pipeline.
                    replay.pipeline = c.pipeline;
                    if (replay.in_pass && replay.pass_ok && c.pipeline && c.pipeline->valid())
                        apply_pipeline_state(*c.pipeline);
                },
                [&](const command::SetBindGroup& c) {
                    if (c.index < replay.groups.size()) replay.groups[c.index] = c.group;
                },
                [&](const command::SetVertexBuffer& c) {
                    if (c.slot < replay.vertex_buffers.size())
                        replay.vertex_buffers[c.slot] = {c.buffer, c.offset};
                },
                [&](const command::SetIndexBuffer& c) { replay.index_buffer = c.buffer; },
                [&](const command::Draw& c) {
                    // Empty draws do nothing in WebGPU; skip them before any binding work.
                    if (c.vertices == 0 || c.instances == 0) return;
                    if (!replay.prepare_draw()) return;
                    glDrawArraysInstancedBaseInstance(replay.topology(), static_cast<GLint>(c.first_vertex),
                                                      static_cast<GLsizei>(c.vertices),
                                                      static_cast<GLsizei>(c.instances), c.first_instance);
                },
                [&](const command::DrawIndexed& c) {
                    if (c.indices == 0 || c.instances == 0) return;
                    if (!replay.index_buffer) return;
                    // WebGPU refuses a draw that reads past its index buffer; GL would read
                    // whatever follows.
                    const std::uint64_t end = std::uint64_t{c.first_index} + c.indices;
                    // A 24-byte buffer holds 6 indices, so a draw of 6 starting at index 3 ends at
                    // 9 and is refused.
                    if (end > replay.index_buffer->size() / 4) {
                        KR_ERROR(kTarget, "draw_indexed: indices {}..{} hors du buffer '{}' ({} indices)",
                                 c.first_index, end, replay.index_buffer->label(),
                                 replay.index_buffer->size() / 4);
                        return;
                    }
                    if (!replay.prepare_draw()) return;
                    // The element buffer is part of the vertex array's state, so it is attached to
                    // the pipeline's own array, known to exist after prepare_draw.
                    glVertexArrayElementBuffer(replay.pipeline->gl_vertex_array(),
                                               replay.index_buffer->gl_name());
                    // GL takes the start as a byte offset passed in a pointer: first_index 6
                    // becomes 24.
                    const auto offset = static_cast<std::uintptr_t>(c.first_index) * 4u;
                    glDrawElementsInstancedBaseVertexBaseInstance(
                        replay.topology(), static_cast<GLsizei>(c.indices), GL_UNSIGNED_INT,
                        reinterpret_cast<const void*>(offset), static_cast<GLsizei>(c.instances),
                        c.base_vertex, c.first_instance);
                },
                [&](const command::CopyTextureToTexture& c) {
                    if (!c.source || !c.destination) return;
                    // Both ends use mip 0 and start at texel 0 of layer 0, so the extent alone
                    // decides whether the copy fits.
                    if (c.source->format() != c.destination->format() ||
                        !extent_inside(*c.source, 0, 0, 0, 0, c.extent) ||
                        !extent_inside(*c.destination, 0, 0, 0, 0, c.extent)) {
                        KR_ERROR(kTarget,
                                 "copy_texture_to_texture '{}' -> '{}': formats ou tailles incompatibles",
                                 c.source->label(), c.destination->label());
                        return;
                    }
                    // Copies the stored texels without conversion.
                    glCopyImageSubData(
                        c.source->gl_name(), c.source->gl_target(), 0, 0, 0, 0, c.destination->gl_name(),
                        c.destination->gl_target(), 0, 0, 0, 0, static_cast<GLsizei>(c.extent.width),
                        static_cast<GLsizei>(c.extent.height), static_cast<GLsizei>(c.extent.layers));
                },
                [&](const command::CopyTextureToBuffer& c) {
                    if (!c.source || !c.destination) return;
                    const std::uint32_t texel = texel_size(c.source->format());
                    if (!extent_inside(*c.source, 0, 0, 0, 0, c.extent) ||
                        !layout_fits(c.layout, c.extent, texel, c.destination->size()) ||
                        c.layout.bytes_per_row % texel != 0) {
                        KR_ERROR(kTarget, "copy_texture_to_buffer '{}' -> '{}': hors limites",
                                 c.source->label(), c.destination->label());
                        return;
                    }
                    const FormatInfo info = format_info(c.source->format());
                    // With a pack buffer bound, GL treats the destination pointer as an offset
                    // into that buffer, and the pixels do not pass through client memory.
                    glBindBuffer(GL_PIXEL_PACK_BUFFER, c.destination->gl_name());
                    glPixelStorei(GL_PACK_ALIGNMENT, 1);
                    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(c.layout.bytes_per_row / texel));
                    glPixelStorei(GL_PACK_IMAGE_HEIGHT, static_cast<GLint>(c.layout.rows_per_image));
                    // Cannot wrap, since layout_fits has shown that the offset lies within the
                    // buffer. GL takes the size as a signed 32-bit number, hence the cap below.
                    const std::uint64_t room = c.destination->size() - c.layout.offset;
                    glGetTextureSubImage(
                        c.source->gl_name(), 0, 0, 0, 0, static_cast<GLsizei>(c.extent.width),
                        static_cast<GLsizei>(c.extent.height), static_cast<GLsizei>(c.extent.layers),
                        info.transfer_format, info.transfer_type,
                        static_cast<GLsizei>(std::min<std::uint64_t>(room, 0x7FFFFFFF)),
                        reinterpret_cast<void*>(static_cast<std::uintptr_t>(c.layout.offset)));
                    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
                    glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
                    // Left bound, the buffer would make later texture reads take their pointer for
                    // an offset.
                    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
                },
            },
            item);
    }
    // Closes a pass whose EndPass was never recorded, so the framebuffer and the debug group do
    // not leak into later work.
    replay.end_pass(pass_label);
    // Starts the work without waiting for it; Buffer::map_read and Device::wait_idle are the calls
    // that wait.
    glFlush();
}

}  // namespace kr::gpu

namespace kr::gpu {

// Copies mip 0 of layer 0 into a staging buffer, waits for the GPU and returns the rows without
// padding. The texture must not be null. Texels keep their transfer layout, so a BGRA texture
// gives blue first.
Result<std::vector<std::uint8_t>> read_texture(Device& device, const std::shared_ptr<Texture>& texture) {
    const std::uint32_t row = texture->width() * texel_size(texture->format());
    // Rounds the row up to a multiple of 256: 100 texels of 4 bytes are 400 bytes and become 512,
    // while 512 stays 512.
    const std::uint32_t padded = (row + 255u) / 256u * 256u;
    auto staging = device.create_buffer({.label = "readback-staging",
                                         .size = std::uint64_t{padded} * texture->height(),
                                         .usage = kBufferMapRead | kBufferCopyDst});
    auto encoder = device.create_command_encoder("readback-encoder");
    encoder.copy_texture_to_buffer(
        texture, staging, {.offset = 0, .bytes_per_row = padded, .rows_per_image = texture->height()},
        {texture->width(), texture->height(), 1});
    device.queue()->submit(encoder.finish());
    // map_read waits for the copy to finish. On failure the error is returned and the staging
    // buffer is released with its last reference.
    KR_TRY(auto mapped, staging->map_read());
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{row} * texture->height());
    for (std::uint32_t y = 0; y < texture->height(); ++y) {
        // Steps by the padded row but takes only the real one, for example 400 bytes out of each
        // 512.
        const auto* start = mapped.data() + std::size_t{y} * padded;
        out.insert(out.end(), start, start + row);
    }
    // The span points into the mapped memory, so the rows have to be copied out before this.
    staging->unmap();
    return out;
}

}  // namespace kr::gpu
