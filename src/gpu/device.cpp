// Instance, window, adapter, device, surface and the resource objects.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/log.hpp"
#include "gpu/context.hpp"

namespace kr::gpu {

namespace {

constexpr std::string_view kTarget = "kr_gpu";

// Used for messages that are not of type error. Notifications, which have no case of their own,
// fall to Trace.
common::LogLevel debug_severity_level(GLenum severity) {
    switch (severity) {
        case GL_DEBUG_SEVERITY_HIGH:
            return common::LogLevel::Error;
        case GL_DEBUG_SEVERITY_MEDIUM:
            return common::LogLevel::Warn;
        case GL_DEBUG_SEVERITY_LOW:
            return common::LogLevel::Debug;
        default:
            return common::LogLevel::Trace;
    }
}

// Receives the driver's messages once request_device has installed it. The user pointer is the
// Context whose error count it raises.
void GLAPIENTRY debug_callback(GLenum source, GLenum type, GLuint /*id*/, GLenum severity, GLsizei length,
                               const GLchar* message, const void* user) {
    // A negative length means that the message ends with a null character.
    const std::string_view text =
        length >= 0 ? std::string_view(message, static_cast<std::size_t>(length)) : std::string_view(message);
    // Compiler messages are reported once, with the pipeline's name, by the pipeline build.
    if (source == GL_DEBUG_SOURCE_SHADER_COMPILER) {
        // Returns before the count below, so shader compiler messages do not raise error_count.
        common::log_external("glsl", common::LogLevel::Debug, text);
        return;
    }
    auto* context = static_cast<Context*>(const_cast<void*>(user));
    // The type outranks the severity: an error is counted and logged as an error even when the
    // driver rates it low.
    if (type == GL_DEBUG_TYPE_ERROR) ++context->error_count;
    const auto level = type == GL_DEBUG_TYPE_ERROR ? common::LogLevel::Error : debug_severity_level(severity);
    common::log_external("gl", level, text);
}

// glGetString returns null on failure, which must not reach the std::string constructor.
std::string gl_string(GLenum name) {
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    return text ? std::string(text) : std::string();
}

// A failed query leaves the initial 0 in place, and a negative answer also becomes 0 instead of a
// huge unsigned number.
std::uint32_t gl_integer(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value > 0 ? static_cast<std::uint32_t>(value) : 0;
}

// Switches without looking at what is current; Context::bind is the variant that checks first.
void make_current(const Context& context) {
    SDL_GL_MakeCurrent(context.window->sdl(), static_cast<SDL_GLContext>(context.gl_context));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string_view to_string(TextureFormat format) {
    switch (format) {
        case TextureFormat::R8Unorm:
            return "R8Unorm";
        case TextureFormat::Rgba8Unorm:
            return "Rgba8Unorm";
        case TextureFormat::Rgba8UnormSrgb:
            return "Rgba8UnormSrgb";
        case TextureFormat::Bgra8UnormSrgb:
            return "Bgra8UnormSrgb";
        case TextureFormat::Rgba16Float:
            return "Rgba16Float";
        case TextureFormat::Depth32Float:
            return "Depth32Float";
    }
    // Reached when the value matches no case above.
    return "?";
}

bool is_srgb(TextureFormat format) {
    return format == TextureFormat::Rgba8UnormSrgb || format == TextureFormat::Bgra8UnormSrgb;
}

// Bytes per texel as transferred, from which row sizes and buffer bounds are computed. The default
// covers the 8-bit four-channel formats and the 32-bit depth format, so a format of another size
// needs its own case.
std::uint32_t texel_size(TextureFormat format) {
    switch (format) {
        case TextureFormat::R8Unorm:
            return 1;
        case TextureFormat::Rgba16Float:
            return 8;
        default:
            return 4;
    }
}

std::string_view to_string(PresentMode mode) { return mode == PresentMode::Fifo ? "Fifo" : "Mailbox"; }

std::string_view to_string(SurfaceError error) {
    switch (error) {
        case SurfaceError::Lost:
            return "The underlying surface has been lost";
        case SurfaceError::Outdated:
            return "The underlying surface has changed, and therefore the swap chain must be updated";
        case SurfaceError::Timeout:
            return "A timeout was encountered while trying to acquire the next frame";
        case SurfaceError::OutOfMemory:
            return "The swap chain has run out of memory";
    }
    return "?";
}

// Pairs the storage format with the format and type used to upload, clear and read back. The pair
// must agree with texel_size: four half floats make the 8 bytes given there for Rgba16Float.
FormatInfo format_info(TextureFormat format) {
    switch (format) {
        case TextureFormat::R8Unorm:
            return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
        case TextureFormat::Rgba8Unorm:
            return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
        case TextureFormat::Rgba8UnormSrgb:
            return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
        // GL has no BGRA storage: the bytes are swapped on transfer.
        case TextureFormat::Bgra8UnormSrgb:
            return {GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE};
        case TextureFormat::Rgba16Float:
            return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
        case TextureFormat::Depth32Float:
            return {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT};
    }
    return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}

// An empty label or the name 0 is skipped, so callers can pass on what they have without checking.
void set_label(GLenum identifier, GLuint name, std::string_view label) {
    if (label.empty() || name == 0) return;
    glObjectLabel(identifier, name, static_cast<GLsizei>(label.size()), label.data());
}

// ---------------------------------------------------------------------------------------------
// Context

void Context::bind() const {
    // The current context is a per-thread notion, so the comparison holds for the calling thread.
    if (SDL_GL_GetCurrentContext() != gl_context) make_current(*this);
}

// The body runs before the window member is released, so the SDL window still exists while the
// framebuffers and the context are deleted.
Context::~Context() {
    make_current(*this);
    for (const auto& [key, fbo] : framebuffers) glDeleteFramebuffers(1, &fbo);
    // Detaches the context from the thread before it is deleted.
    SDL_GL_MakeCurrent(window->sdl(), nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(gl_context));
}

// Looks the pair up in the cache and builds a framebuffer on the first request. Both pointers may
// be null on their own; a failed build returns 0 and is not cached, so the next request tries
// again.
GLuint Context::framebuffer(const Texture* color, const Texture* depth) {
    // Ids start at 1, because next_id increments before returning, so 0 is free to stand for an
    // absent attachment.
    const auto key = std::make_pair(color ? color->id() : 0, depth ? depth->id() : 0);
    if (auto it = framebuffers.find(key); it != framebuffers.end()) return it->second;
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    // Attaches mip 0. For an array just layer 0 is attached, since attaching the whole array would
    // make a layered framebuffer.
    auto attach = [fbo](GLenum point, const Texture& texture) {
        if (texture.gl_target() == GL_TEXTURE_2D_ARRAY)
            glNamedFramebufferTextureLayer(fbo, point, texture.gl_name(), 0, 0);
        else
            glNamedFramebufferTexture(fbo, point, texture.gl_name(), 0);
    };
    if (color) {
        attach(GL_COLOR_ATTACHMENT0, *color);
        glNamedFramebufferDrawBuffer(fbo, GL_COLOR_ATTACHMENT0);
        glNamedFramebufferReadBuffer(fbo, GL_COLOR_ATTACHMENT0);
    } else {
        // Without a colour attachment, drawing and reading colour are switched off explicitly.
        glNamedFramebufferDrawBuffer(fbo, GL_NONE);
        glNamedFramebufferReadBuffer(fbo, GL_NONE);
    }
    if (depth) attach(GL_DEPTH_ATTACHMENT, *depth);
    // A combination the driver cannot render to shows up here; the framebuffer is deleted so that
    // nothing unusable stays behind.
    const GLenum status = glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        KR_ERROR(kTarget, "framebuffer ({} / {}) incomplet: 0x{:x}", color ? color->label() : "-",
                 depth ? depth->label() : "-", status);
        glDeleteFramebuffers(1, &fbo);
        return 0;
    }
    set_label(GL_FRAMEBUFFER, fbo,
              fmt::format("fbo {} / {}", color ? color->label() : "-", depth ? depth->label() : "-"));
    framebuffers.emplace(key, fbo);
    return fbo;
}

// Called by the Texture destructor. The id may be on either side of the key, and one texture can
// be part of several pairs.
void Context::forget_texture(std::uint64_t id) {
    for (auto it = framebuffers.begin(); it != framebuffers.end();) {
        if (it->first.first == id || it->first.second == id) {
            glDeleteFramebuffers(1, &it->second);
            // erase returns the next entry, so the iterator advances here and must not be
            // incremented as well.
            it = framebuffers.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Window

int clamp_window_dimension(std::int64_t requested) {
    // The request comes in as 64 bits, so an oversized value is clamped instead of wrapping: 0 and
    // negative values become 1, and 100000 becomes 16384.
    return static_cast<int>(std::clamp<std::int64_t>(requested, 1, 16384));
}

// Must run before the window and its context are created, because SDL reads these attributes at
// that moment. Returns the flag that the window needs for GL.
std::uint32_t prepare_window_attributes(const InstanceOptions& options) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, options.debug ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Every target is a texture of ours; the window only receives the present blit.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    return SDL_WINDOW_OPENGL;
}

Result<std::shared_ptr<Window>> Window::create(const WindowOptions& options,
                                               const InstanceOptions& instance_options) {
    // SDL counts the users of a subsystem, so each Window holds one count and gives it back in its
    // destructor.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return common::EngineError::io_message(SDL_GetError());
    // With high DPI allowed the drawable can have more pixels than the window size asked for, so
    // rendering code should go by drawable_size.
    std::uint32_t flags = prepare_window_attributes(instance_options) | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (options.hidden) flags |= SDL_WINDOW_HIDDEN;
    SDL_Window* window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED, clamp_window_dimension(options.width),
                                          clamp_window_dimension(options.height), flags);
    if (!window) {
        // Copied before the shutdown call, because SDL_GetError points to storage that SDL may
        // overwrite.
        std::string message = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return common::EngineError::io_message(std::move(message));
    }
    return std::shared_ptr<Window>(new Window(window));
}

// The window goes before the subsystem it belongs to. A Context shares ownership of its Window, so
// the GL context is gone by the time this runs.
Window::~Window() {
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The size in pixels, not in window coordinates; negative results become 0 before the conversion
// to unsigned.
std::array<std::uint32_t, 2> Window::drawable_size() const {
    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    return {static_cast<std::uint32_t>(std::max(w, 0)), static_cast<std::uint32_t>(std::max(h, 0))};
}

// ---------------------------------------------------------------------------------------------
// Instance and adapter

std::shared_ptr<Instance> Instance::create(InstanceOptions options) {
    return std::make_shared<Instance>(std::move(options));
}

// Creates the GL context that the surface, its adapter and the devices of that adapter then share.
// The Context takes over both the window and the GL handle, and deletes the handle when its last
// user goes.
Result<std::shared_ptr<Surface>> Instance::create_surface(std::shared_ptr<Window> window) {
    if (!window) return common::EngineError::renderer("no window");
    SDL_GLContext gl = SDL_GL_CreateContext(window->sdl());
    if (!gl) return common::EngineError::renderer(SDL_GetError());
    auto context = std::make_shared<Context>(std::move(window), gl);
    context->debug = options_.debug;
    make_current(*context);
    std::vector<TextureFormat> formats = options_.surface_formats;
    // An empty option list means the default, with the BGRA format listed first.
    if (formats.empty()) formats = {TextureFormat::Bgra8UnormSrgb, TextureFormat::Rgba8UnormSrgb};
    std::vector<PresentMode> modes = options_.present_modes;
    if (modes.empty()) modes = {PresentMode::Fifo};  // GL has no mailbox
    return std::make_shared<Surface>(std::move(context), std::move(formats), std::move(modes));
}

// Hands the surface's context to the adapter, after checking that it is good enough.
Result<std::shared_ptr<Adapter>> Instance::request_adapter(const Surface& surface) {
    // The version queries below and those of the Adapter constructor ask the current context, so
    // it has to be this one.
    make_current(*surface.context());
    // epoxy reports version 4.5 as 45. The second test refuses OpenGL ES, whose version numbers
    // mean something else.
    if (epoxy_gl_version() < 45 || epoxy_is_desktop_gl() == 0)
        return common::EngineError::renderer("OpenGL 4.5 core absent");
    return std::make_shared<Adapter>(surface.context());
}

// Reads the driver's name and limits once. The context must already be current, which
// request_adapter sees to.
Adapter::Adapter(std::shared_ptr<Context> context) : context_(std::move(context)) {
    info_.name = gl_string(GL_RENDERER);
    // These two names belong to Mesa's software rasterizers, which run on the CPU.
    const bool software =
        info_.name.find("llvmpipe") != std::string::npos || info_.name.find("softpipe") != std::string::npos;
    info_.device_type = software ? "Cpu" : "Other";
    info_.backend = "Gl";
    limits_.max_texture_dimension_2d = gl_integer(GL_MAX_TEXTURE_SIZE);
    limits_.max_texture_array_layers = gl_integer(GL_MAX_ARRAY_TEXTURE_LAYERS);
    limits_.max_bind_groups = 8;  // bind groups are ours, not GL's
    limits_.max_sampled_textures_per_shader_stage = gl_integer(GL_MAX_TEXTURE_IMAGE_UNITS);
    limits_.max_samplers_per_shader_stage = gl_integer(GL_MAX_TEXTURE_IMAGE_UNITS);
    // The limit has to hold for both stages, so the smaller one counts: 14 for vertex and 12 for
    // fragment shaders give 12.
    limits_.max_uniform_buffers_per_shader_stage =
        std::min(gl_integer(GL_MAX_VERTEX_UNIFORM_BLOCKS), gl_integer(GL_MAX_FRAGMENT_UNIFORM_BLOCKS));
    limits_.max_uniform_buffer_binding_size = gl_integer(GL_MAX_UNIFORM_BLOCK_SIZE);
    limits_.max_vertex_buffers = gl_integer(GL_MAX_VERTEX_ATTRIB_BINDINGS);
    limits_.max_vertex_attributes = gl_integer(GL_MAX_VERTEX_ATTRIBS);
    limits_.max_vertex_buffer_array_stride = gl_integer(GL_MAX_VERTEX_ATTRIB_STRIDE);
    limits_.min_uniform_buffer_offset_alignment = gl_integer(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT);
    limits_.max_inter_stage_shader_components = gl_integer(GL_MAX_VARYING_COMPONENTS);
    limits_.max_color_attachments = gl_integer(GL_MAX_COLOR_ATTACHMENTS);
}

// Compares each requested limit with the adapter's and returns an error for the first that does
// not fit, before any GL state is changed. Then it sets up debugging and the fixed state of the
// context and creates the device on it.
Result<std::shared_ptr<Device>> Adapter::request_device(std::string_view label, const Limits& limits) {
    struct Check {
        std::string_view name;
        std::uint32_t requested, supported;
        bool minimum;  // an alignment: smaller is stricter
    };
    const Check checks[] = {
        {"max_texture_dimension_2d", limits.max_texture_dimension_2d, limits_.max_texture_dimension_2d,
         false},
        {"max_texture_array_layers", limits.max_texture_array_layers, limits_.max_texture_array_layers,
         false},
        {"max_bind_groups", limits.max_bind_groups, limits_.max_bind_groups, false},
        {"max_sampled_textures_per_shader_stage", limits.max_sampled_textures_per_shader_stage,
         limits_.max_sampled_textures_per_shader_stage, false},
        {"max_samplers_per_shader_stage", limits.max_samplers_per_shader_stage,
         limits_.max_samplers_per_shader_stage, false},
        {"max_uniform_buffers_per_shader_stage", limits.max_uniform_buffers_per_shader_stage,
         limits_.max_uniform_buffers_per_shader_stage, false},
        {"max_uniform_buffer_binding_size", limits.max_uniform_buffer_binding_size,
         limits_.max_uniform_buffer_binding_size, false},
        {"max_vertex_buffers", limits.max_vertex_buffers, limits_.max_vertex_buffers, false},
        {"max_vertex_attributes", limits.max_vertex_attributes, limits_.max_vertex_attributes, false},
        {"max_vertex_buffer_array_stride", limits.max_vertex_buffer_array_stride,
         limits_.max_vertex_buffer_array_stride, false},
        {"min_uniform_buffer_offset_alignment", limits.min_uniform_buffer_offset_alignment,
         limits_.min_uniform_buffer_offset_alignment, true},
        {"max_inter_stage_shader_components", limits.max_inter_stage_shader_components,
         limits_.max_inter_stage_shader_components, false},
        {"max_color_attachments", limits.max_color_attachments, limits_.max_color_attachments, false},
    };
    for (const auto& check : checks) {
        // For an alignment the test is reversed: if the driver needs 256, a request for 256 fits
        // and one for 64 does not.
        const bool fits =
            check.minimum ? check.requested >= check.supported : check.requested <= check.supported;
        if (!fits)
            return common::EngineError::renderer(fmt::format("limit '{}' value {} is better than allowed {}",
                                                             check.name, check.requested, check.supported));
    }

    make_current(*context_);
    if (context_->debug) {
        glEnable(GL_DEBUG_OUTPUT);
        // Messages then arrive on the calling thread, inside the GL call that caused them, so the
        // callback can raise error_count without locking.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        // Passes a plain pointer. The Context deletes the GL context in its destructor, so the two
        // end together.
        glDebugMessageCallback(debug_callback, context_.get());
        // Switches every message on first; the two calls below then take the group messages out
        // again, so their order matters.
        glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
        // Our own pass labels would echo back as messages.
        glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_PUSH_GROUP, GL_DONT_CARE, 0, nullptr, GL_FALSE);
        glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_POP_GROUP, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    }
    // WebGPU's conventions, once for the context's life.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Flat-shaded values come from the first vertex of a primitive, where GL by default uses the
    // last.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // Makes writes to sRGB targets encode linear colours. blit_to_window switches this off for a
    // moment and has to switch it back on.
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_DITHER);
    return std::make_shared<Device>(context_, std::string(label));
}

// ---------------------------------------------------------------------------------------------
// Device

Device::Device(std::shared_ptr<Context> context, std::string label)
    : context_(std::move(context)), queue_(std::make_shared<Queue>(context_)), label_(std::move(label)) {
    KR_DEBUG(kTarget, "device '{}' prêt", label_);
}

// Textures, samplers, buffers and pipelines receive the shared context, so it lives at least as
// long as the last of them.
std::shared_ptr<Texture> Device::create_texture(const TextureDescriptor& descriptor) {
    return std::make_shared<Texture>(context_, descriptor);
}

std::shared_ptr<Sampler> Device::create_sampler(const SamplerDescriptor& descriptor) {
    return std::make_shared<Sampler>(context_, descriptor);
}

// The empty span makes the Buffer constructor fill the storage with zeros.
std::shared_ptr<Buffer> Device::create_buffer(const BufferDescriptor& descriptor) {
    return std::make_shared<Buffer>(context_, descriptor, std::span<const std::uint8_t>());
}

// The buffer grows to the length of the data if the descriptor asks for less.
std::shared_ptr<Buffer> Device::create_buffer_init(const BufferDescriptor& descriptor,
                                                   std::span<const std::uint8_t> data) {
    return std::make_shared<Buffer>(context_, descriptor, data);
}

// Receives no context: the layout is made from its label and entries alone.
std::shared_ptr<BindGroupLayout> Device::create_bind_group_layout(std::string label,
                                                                  std::vector<BindGroupLayoutEntry> entries) {
    return std::make_shared<BindGroupLayout>(std::move(label), std::move(entries));
}

std::shared_ptr<BindGroup> Device::create_bind_group(std::string label,
                                                     std::shared_ptr<BindGroupLayout> layout,
                                                     std::vector<BindGroupEntry> entries) {
    return std::make_shared<BindGroup>(std::move(label), std::move(layout), std::move(entries));
}

// Receives no context either; the render pipeline made from the module does.
std::shared_ptr<ShaderModule> Device::create_shader_module(ShaderModuleDescriptor descriptor) {
    return std::make_shared<ShaderModule>(std::move(descriptor));
}

std::shared_ptr<PipelineLayout> Device::create_pipeline_layout(
    std::string label, std::vector<std::shared_ptr<BindGroupLayout>> groups) {
    return std::make_shared<PipelineLayout>(std::move(label), std::move(groups));
}

std::shared_ptr<RenderPipeline> Device::create_render_pipeline(RenderPipelineDescriptor descriptor) {
    return std::make_shared<RenderPipeline>(context_, std::move(descriptor));
}

// Blocks until the GPU has completed the work issued so far, whereas Queue::submit only flushes.
void Device::wait_idle() {
    context_->bind();
    glFinish();
}

// Counts the errors that debug_callback has seen; the callback is installed only when the instance
// was created with debug on.
std::uint64_t Device::error_count() const { return context_->error_count; }

// ---------------------------------------------------------------------------------------------
// Textures and views

namespace {

// floor(log2(max side)) + 1: more levels than that is an error in GL.
std::uint32_t full_mip_count(std::uint32_t width, std::uint32_t height) {
    // 640x480 takes nine halvings, 640, 320, 160, 80, 40, 20, 10, 5, 2, 1, which makes 10 levels.
    // A side of 1 gives 1 level.
    std::uint32_t side = std::max(width, height);
    std::uint32_t levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return levels;
}

}  // namespace

// Allocates storage that is fixed for the texture's life and zeroes it. Sizes and counts of 0 are
// raised to 1 and surplus mip levels are cut off. The initialisers build on each other: id_ needs
// context_, and mip_levels_ needs width_ and height_, so those must be declared earlier in the
// class.
Texture::Texture(std::shared_ptr<Context> context, const TextureDescriptor& descriptor)
    : context_(std::move(context)),
      id_(context_->next_id()),
      label_(descriptor.label),
      width_(std::max(descriptor.width, 1u)),
      height_(std::max(descriptor.height, 1u)),
      layers_(std::max(descriptor.layers, 1u)),
      mip_levels_(std::clamp(descriptor.mip_levels, 1u, full_mip_count(width_, height_))),
      format_(descriptor.format),
      usage_(descriptor.usage) {
    context_->bind();
    // The layer count decides the target, and uploads, framebuffer attachments and views all
    // branch on it.
    target_ = layers_ > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
    glCreateTextures(target_, 1, &name_);
    const GLenum internal = format_info(format_).internal_format;
    // Immutable storage: a one-level texture is complete whatever its sampler asks for.
    if (target_ == GL_TEXTURE_2D_ARRAY)
        glTextureStorage3D(name_, static_cast<GLsizei>(mip_levels_), internal, static_cast<GLsizei>(width_),
                           static_cast<GLsizei>(height_), static_cast<GLsizei>(layers_));
    else
        glTextureStorage2D(name_, static_cast<GLsizei>(mip_levels_), internal, static_cast<GLsizei>(width_),
                           static_cast<GLsizei>(height_));
    set_label(GL_TEXTURE, name_, label_);
    // WebGPU textures start zeroed.
    for (std::uint32_t level = 0; level < mip_levels_; ++level) {
        const FormatInfo info = format_info(format_);
        // A null pointer clears the level to zero in all its layers. The transfer format still has
        // to suit the storage, so depth textures need the depth format here.
        glClearTexImage(name_, static_cast<GLint>(level), info.transfer_format, info.transfer_type, nullptr);
    }
}

// Cached framebuffers that contain the texture go first; otherwise the cache would keep entries
// for an attachment that no longer exists.
Texture::~Texture() {
    context_->bind();
    context_->forget_texture(id_);
    glDeleteTextures(1, &name_);
}

// Returns a view that shares ownership of this texture, so the texture must itself be held by a
// shared_ptr, as create_texture does. Unless asked otherwise, a layered texture is viewed as an
// array and a single one as 2D.
std::shared_ptr<TextureView> Texture::create_view(const TextureViewDescriptor& descriptor) {
    context_->bind();
    auto self = shared_from_this();
    const ViewDimension dimension =
        descriptor.dimension.value_or(layers_ > 1 ? ViewDimension::D2Array : ViewDimension::D2);
    // The requested dimension matches the texture's own target, so no separate GL view is needed.
    const bool same = (dimension == ViewDimension::D2 && target_ == GL_TEXTURE_2D) ||
                      (dimension == ViewDimension::D2Array && target_ == GL_TEXTURE_2D_ARRAY);
    // The view borrows the texture's name, and the false tells it not to delete that name.
    if (same) return std::make_shared<TextureView>(std::move(self), dimension, name_, false);
    GLenum view_target = GL_TEXTURE_2D;
    // A 2D view of an array shows its first layer only.
    GLuint layers = 1;
    switch (dimension) {
        case ViewDimension::D2:
            view_target = GL_TEXTURE_2D;
            break;
        case ViewDimension::D2Array:
            view_target = GL_TEXTURE_2D_ARRAY;
            layers = layers_;
            break;
        case ViewDimension::Cube:
            view_target = GL_TEXTURE_CUBE_MAP;
            // A cube view takes the first six layers as its faces.
            layers = 6;
            break;
    }
    if (dimension == ViewDimension::Cube && layers_ < 6) {
        KR_ERROR(kTarget, "vue cube de '{}': {} couches au lieu de 6", label_, layers_);
        return std::make_shared<TextureView>(std::move(self), ViewDimension::D2Array, name_, false);
    }
    GLuint view = 0;
    glGenTextures(1, &view);  // glTextureView wants a name that was never bound
    // Shares the texture's storage instead of copying it, which GL permits because the storage is
    // immutable. The view spans all mip levels and starts at layer 0.
    glTextureView(view, view_target, name_, format_info(format_).internal_format, 0, mip_levels_, 0, layers);
    set_label(GL_TEXTURE, view, descriptor.label.empty() ? label_ : descriptor.label);
    // This name was generated for the view, so the view owns and deletes it.
    return std::make_shared<TextureView>(std::move(self), dimension, view, true);
}

TextureView::TextureView(std::shared_ptr<Texture> texture, ViewDimension dimension, std::uint32_t name,
                         bool owned)
    : texture_(std::move(texture)), dimension_(dimension), name_(name), owned_(owned) {}

TextureView::~TextureView() {
    // A borrowed name is deleted by the Texture itself.
    if (!owned_) return;
    // With several devices in one process the current context may be another one.
    texture_->context_->bind();
    glDeleteTextures(1, &name_);
}

// ---------------------------------------------------------------------------------------------
// Samplers

Sampler::Sampler(std::shared_ptr<Context> context, const SamplerDescriptor& descriptor)
    : context_(std::move(context)), comparison_(descriptor.compare.has_value()) {
    // The sampler keeps the context alive, because its destructor has to make a GL call on it.
    context_->bind();
    glCreateSamplers(1, &name_);
    // One address mode serves all three axes; anything other than Repeat clamps to the edge.
    const GLint wrap = descriptor.address == AddressMode::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glSamplerParameteri(name_, GL_TEXTURE_WRAP_S, wrap);
    glSamplerParameteri(name_, GL_TEXTURE_WRAP_T, wrap);
    glSamplerParameteri(name_, GL_TEXTURE_WRAP_R, wrap);
    const bool min_linear = descriptor.min == FilterMode::Linear;
    const bool mip_linear = descriptor.mipmap == FilterMode::Linear;
    // GL folds both filters into one setting: the first word is the filter within a level, the
    // last the one between levels. A mipmapped variant is chosen in each case, so linear min with
    // nearest mipmap gives GL_LINEAR_MIPMAP_NEAREST.
    const GLint min = min_linear ? (mip_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                 : (mip_linear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(name_, GL_TEXTURE_MIN_FILTER, min);
    glSamplerParameteri(name_, GL_TEXTURE_MAG_FILTER,
                        descriptor.mag == FilterMode::Linear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameterf(name_, GL_TEXTURE_MIN_LOD, descriptor.lod_min);
    glSamplerParameterf(name_, GL_TEXTURE_MAX_LOD, descriptor.lod_max);
    // Makes lookups return the result of a depth comparison instead of the stored value. Any
    // function other than Less becomes less-or-equal.
    if (descriptor.compare) {
        glSamplerParameteri(name_, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glSamplerParameteri(name_, GL_TEXTURE_COMPARE_FUNC,
                            *descriptor.compare == CompareFunction::Less ? GL_LESS : GL_LEQUAL);
    }
    // Values of 0 and 1 leave the filter isotropic. Larger ones are capped at what the driver
    // supports, so a request for 32 becomes 16 where 16 is the maximum.
    if (descriptor.max_anisotropy > 1) {
        float supported = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &supported);
        glSamplerParameterf(name_, GL_TEXTURE_MAX_ANISOTROPY,
                            std::fmin(static_cast<float>(descriptor.max_anisotropy), supported));
    }
    set_label(GL_SAMPLER, name_, descriptor.label);
}

Sampler::~Sampler() {
    context_->bind();
    glDeleteSamplers(1, &name_);
}

// ---------------------------------------------------------------------------------------------
// Buffers

Buffer::Buffer(std::shared_ptr<Context> context, const BufferDescriptor& descriptor,
               std::span<const std::uint8_t> initial)
    : context_(std::move(context)),
      label_(descriptor.label),
      size_(descriptor.size),
      usage_(descriptor.usage) {
    // Initial data longer than the declared size enlarges the buffer: a size of 10 with 16 bytes
    // of data gives 16.
    if (!initial.empty()) size_ = std::max<std::uint64_t>(size_, initial.size());
    context_->bind();
    glCreateBuffers(1, &name_);
    // These flags are fixed with the storage, so the usage given at creation decides for good
    // whether the buffer can be written or mapped.
    GLbitfield flags = 0;
    if (usage_ & kBufferCopyDst) flags |= GL_DYNAMIC_STORAGE_BIT;
    if (usage_ & kBufferMapRead) flags |= GL_MAP_READ_BIT;
    // GL refuses empty storage; the spare bytes are never visible through size().
    const std::uint64_t storage = std::max<std::uint64_t>(size_, 4);
    // Declared outside the branch because data may point into it until glNamedBufferStorage has
    // copied the bytes.
    std::vector<std::uint8_t> zeros;
    const void* data = initial.data();
    // With a size of 256 and 100 bytes of data, the first 100 bytes are the data and the other 156
    // are zero.
    if (initial.size() < storage) {
        zeros.assign(storage, 0);  // WebGPU buffers start zeroed
        std::copy(initial.begin(), initial.end(), zeros.begin());
        data = zeros.data();
    }
    glNamedBufferStorage(name_, static_cast<GLsizeiptr>(storage), data, flags);
    set_label(GL_BUFFER, name_, label_);
}

// A mapping that is still open is ended first, which makes spans from map_read invalid.
Buffer::~Buffer() {
    context_->bind();
    if (mapped_) glUnmapNamedBuffer(name_);
    glDeleteBuffers(1, &name_);
}

// Waits for the GPU and maps the whole buffer for reading. Fails without MAP_READ usage, when it
// is already mapped, or when GL refuses. The span stays valid until unmap or the end of the
// buffer.
Result<std::span<const std::uint8_t>> Buffer::map_read() {
    if (!(usage_ & kBufferMapRead))
        return common::EngineError::renderer(fmt::format("buffer '{}' n'a pas l'usage MAP_READ", label_));
    if (mapped_) return common::EngineError::renderer(fmt::format("buffer '{}' déjà mappé", label_));
    context_->bind();
    // Copies into the buffer may still be under way after submit; reading before they finish could
    // show old contents.
    glFinish();
    // Maps the 4 spare bytes of an empty buffer, since GL refuses a range of length 0; the span
    // returned below still has size_ bytes.
    void* data = glMapNamedBufferRange(name_, 0, static_cast<GLsizeiptr>(std::max<std::uint64_t>(size_, 4)),
                                       GL_MAP_READ_BIT);
    if (!data)
        return common::EngineError::renderer(fmt::format("glMapNamedBufferRange '{}' a échoué", label_));
    mapped_ = true;
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size_);
}

// Harmless when nothing is mapped. Afterwards map_read can be called again.
void Buffer::unmap() {
    if (!mapped_) return;
    context_->bind();
    glUnmapNamedBuffer(name_);
    mapped_ = false;
}

// ---------------------------------------------------------------------------------------------
// Surface

Surface::Surface(std::shared_ptr<Context> context, std::vector<TextureFormat> formats,
                 std::vector<PresentMode> present_modes)
    : context_(std::move(context)), formats_(std::move(formats)), present_modes_(std::move(present_modes)) {}

// Reports the formats and modes fixed when the surface was created; the adapter has no influence
// on them.
SurfaceCapabilities Surface::capabilities(const Adapter& /*adapter*/) const {
    return {formats_, present_modes_, {CompositeAlphaMode::Opaque}};
}

// Replaces the surface's texture, so it has to be called again after a resize. A SurfaceTexture
// handed out earlier keeps its own reference to the old texture.
void Surface::configure(Device& device, const SurfaceConfiguration& configuration) {
    SurfaceConfiguration config = configuration;
    // A minimised window can report a size of 0, which becomes 1 here so that configuration_
    // agrees with the real texture.
    config.width = std::max(config.width, 1u);
    config.height = std::max(config.height, 1u);
    texture_ = device.create_texture({.label = "surface",
                                      .width = config.width,
                                      .height = config.height,
                                      .format = config.format,
                                      .usage = config.usage});
    // The swap interval applies to the current context, so this surface's own must be bound first.
    // Fifo waits for one vertical blank; any other mode does not wait.
    context_->bind();
    SDL_GL_SetSwapInterval(config.present_mode == PresentMode::Fifo ? 1 : 0);
    configuration_ = config;
}

// Hands out the same texture on each call until configure replaces it.
Result<SurfaceTexture, SurfaceError> Surface::get_current_texture() {
    // A stored failure is reported once and cleared, so the next call goes on normally.
    if (injected_failure_) {
        const SurfaceError error = *injected_failure_;
        injected_failure_.reset();
        return error;
    }
    if (!texture_) return SurfaceError::Outdated;  // never configured
    return SurfaceTexture(shared_from_this(), texture_);
}

void blit_to_window(Context& context, const Texture& texture) {
    context.bind();
    // Uses the same framebuffer cache as the render passes. A result of 0 means the texture cannot
    // be attached, and the window keeps its contents.
    const GLuint source = context.framebuffer(&texture, nullptr);
    if (source == 0) return;
    const auto [window_w, window_h] = context.window->drawable_size();
    const auto w = static_cast<GLint>(texture.width());
    const auto h = static_cast<GLint>(texture.height());
    const auto dw = static_cast<GLint>(window_w);
    const auto dh = static_cast<GLint>(window_h);
    // Raw bytes to the window: the image is already encoded. Rows flip because the window's
    // row 0 is its bottom.
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Scissor and colour mask affect blits too, and a pipeline may have left either in a narrower
    // state.
    glDisable(GL_SCISSOR_TEST);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The target runs from dh down to 0, which does the flip: for a height of 720, image row 0
    // lands at the window's top edge. Equal sizes copy texel for texel, and others are scaled with
    // linear filtering.
    glBlitNamedFramebuffer(source, 0, 0, 0, w, h, 0, dh, dw, 0, GL_COLOR_BUFFER_BIT,
                           (w == dw && h == dh) ? GL_NEAREST : GL_LINEAR);
    glEnable(GL_FRAMEBUFFER_SRGB);
}

// The blit fills the back buffer, so it has to come before the swap that shows it.
void Surface::present(const Texture& texture) {
    blit_to_window(*context_, texture);
    SDL_GL_SwapWindow(context_->window->sdl());
}

// Presents the texture acquired with this object, even if the surface has been configured again
// since.
void SurfaceTexture::present() { surface_->present(*texture_); }

}  // namespace kr::gpu
