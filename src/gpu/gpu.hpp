#pragma once
// kr-gpu: a small WebGPU-shaped GPU layer over OpenGL 4.5 core (direct state access, loaded
// through libepoxy). It offers exactly the objects the renderer uses: instance, surface,
// adapter, device and queue, labelled textures and views, samplers, buffers with read mapping,
// bind-group layouts and bind groups, shader modules (GLSL 4.50 text), pipeline layouts, render
// pipelines with fixed state, command encoders with render passes and copies, queue writes.
//
// Conventions carried over from WebGPU: depth runs 0..1, row 0 of every texture is the top of
// the image, NDC y = +1 is row 0, front faces are judged in NDC, flat varyings take the first
// vertex, cube maps filter across faces, sRGB targets encode on every write (clears included).
// The window surface is an offscreen texture; presenting blits it (flipped) to the window.
//
// Encoders record; Queue::submit replays. Queue writes act at once, so every write issued before
// a submit is seen by all of that submit's commands. Bind groups are applied at draw time
// through the pipeline layout's slot table: groups in order, entries by binding; a uniform
// buffer takes the next uniform binding point, a texture the next texture unit, a sampler no
// slot (it is bound on the unit of the texture the shader module pairs it with). The layer
// prepends `#define KR_UBO_<g>_<b> <point>` and `#define KR_TEX_<g>_<b> <unit>` to the GLSL,
// plus KR_VERTEX or KR_FRAGMENT and `#define <entry> main`.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

struct SDL_Window;

namespace kr::gpu {

struct Context;  // the GL context and the caches every object shares (internal)

// ---------------------------------------------------------------------------------------------
// Enums and flags (only the values the renderer uses)

enum class TextureFormat : std::uint8_t {
    R8Unorm,
    Rgba8Unorm,
    Rgba8UnormSrgb,
    Bgra8UnormSrgb,
    Rgba16Float,
    Depth32Float,
};
std::string_view to_string(TextureFormat format);
bool is_srgb(TextureFormat format);
std::uint32_t texel_size(TextureFormat format);

using TextureUsage = std::uint32_t;
inline constexpr TextureUsage kTextureCopySrc = 1;
inline constexpr TextureUsage kTextureCopyDst = 2;
inline constexpr TextureUsage kTextureBinding = 4;
inline constexpr TextureUsage kTextureRenderAttachment = 8;

using BufferUsage = std::uint32_t;
inline constexpr BufferUsage kBufferMapRead = 1;
inline constexpr BufferUsage kBufferCopyDst = 2;
inline constexpr BufferUsage kBufferIndex = 4;
inline constexpr BufferUsage kBufferVertex = 8;
inline constexpr BufferUsage kBufferUniform = 16;

using ShaderStages = std::uint32_t;
inline constexpr ShaderStages kStageVertex = 1;
inline constexpr ShaderStages kStageFragment = 2;

enum class ViewDimension : std::uint8_t { D2, D2Array, Cube };
enum class TextureSampleType : std::uint8_t { Float, Depth };
enum class SamplerBindingType : std::uint8_t { Filtering, Comparison };
enum class AddressMode : std::uint8_t { ClampToEdge, Repeat };
enum class FilterMode : std::uint8_t { Nearest, Linear };
enum class CompareFunction : std::uint8_t { Less, LessEqual };
enum class VertexFormat : std::uint8_t { Float32, Float32x2, Float32x3, Float32x4, Uint32, Unorm8x4 };
enum class VertexStepMode : std::uint8_t { Vertex, Instance };
enum class PrimitiveTopology : std::uint8_t { TriangleList, LineList };
enum class FrontFace : std::uint8_t { Ccw, Cw };
enum class CullMode : std::uint8_t { None, Front, Back };
enum class BlendFactor : std::uint8_t { Zero, One, SrcAlpha, OneMinusSrcAlpha };
enum class PresentMode : std::uint8_t { Fifo, Mailbox };
enum class CompositeAlphaMode : std::uint8_t { Opaque };
enum class SurfaceError : std::uint8_t { Lost, Outdated, Timeout, OutOfMemory };
std::string_view to_string(PresentMode mode);
std::string_view to_string(SurfaceError error);

// ---------------------------------------------------------------------------------------------
// Instance, window, adapter

struct InstanceOptions {
    // A debug context with synchronous KHR_debug output and programs checked against their
    // layouts; on by default in debug builds.
#ifdef NDEBUG
    bool debug = false;
#else
    bool debug = true;
#endif
    // Test hooks: what the surface offers instead of the defaults ([Bgra8UnormSrgb,
    // Rgba8UnormSrgb] and [Fifo]). Empty lists mean the defaults.
    std::vector<TextureFormat> surface_formats{};
    std::vector<PresentMode> present_modes{};
};

// Sets the SDL OpenGL attributes (core 4.5, no default depth buffer) and returns the window
// flags the window must be created with. The X11 visual is chosen at window creation, so this
// runs before SDL_CreateWindow.
std::uint32_t prepare_window_attributes(const InstanceOptions& options);

// A requested window side for SDL: at least 1 and at most 16384 (the largest texture most GL
// implementations offer, so the window-sized targets can exist), never wrapped.
int clamp_window_dimension(std::int64_t requested);

struct WindowOptions {
    std::string title{};
    std::int64_t width = 64;  // clamped by clamp_window_dimension
    std::int64_t height = 48;
    bool fullscreen = false;  // borderless desktop full screen
    bool resizable = true;
    bool hidden = false;  // tests draw offscreen
};

// An SDL window made for OpenGL. Initialises SDL's video subsystem for its lifetime.
class Window {
public:
    static Result<std::shared_ptr<Window>> create(const WindowOptions& options,
                                                  const InstanceOptions& instance_options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    SDL_Window* sdl() const { return window_; }
    // The client area in physical pixels.
    std::array<std::uint32_t, 2> drawable_size() const;

private:
    explicit Window(SDL_Window* window) : window_(window) {}
    SDL_Window* window_;
};

struct AdapterInfo {
    std::string name{};
    std::string device_type{};  // "Cpu" for Mesa's software rasterisers, else "Other"
    std::string backend{};      // "Gl"
};

// The limits the renderer asks for that OpenGL can check.
struct Limits {
    std::uint32_t max_texture_dimension_2d = 2048;
    std::uint32_t max_texture_array_layers = 256;
    std::uint32_t max_bind_groups = 8;
    std::uint32_t max_sampled_textures_per_shader_stage = 16;
    std::uint32_t max_samplers_per_shader_stage = 16;
    std::uint32_t max_uniform_buffers_per_shader_stage = 12;
    std::uint32_t max_uniform_buffer_binding_size = 16384;
    std::uint32_t max_vertex_buffers = 8;
    std::uint32_t max_vertex_attributes = 16;
    std::uint32_t max_vertex_buffer_array_stride = 2048;
    std::uint32_t min_uniform_buffer_offset_alignment = 256;
    std::uint32_t max_inter_stage_shader_components = 60;
    std::uint32_t max_color_attachments = 8;
};

class Surface;
class Device;
class Adapter;

class Instance {
public:
    static std::shared_ptr<Instance> create(InstanceOptions options = {});
    explicit Instance(InstanceOptions options) : options_(std::move(options)) {}

    // Makes the GL context for the window.
    Result<std::shared_ptr<Surface>> create_surface(std::shared_ptr<Window> window);
    // Fails when the context lacks OpenGL 4.5 core.
    Result<std::shared_ptr<Adapter>> request_adapter(const Surface& surface);

    const InstanceOptions& options() const { return options_; }

private:
    InstanceOptions options_;
};

class Adapter {
public:
    explicit Adapter(std::shared_ptr<Context> context);
    const AdapterInfo& info() const { return info_; }
    // What the GL implementation supports.
    const Limits& limits() const { return limits_; }
    // Fails when a requested limit exceeds the supported one.
    Result<std::shared_ptr<Device>> request_device(std::string_view label, const Limits& limits);

private:
    std::shared_ptr<Context> context_{};
    AdapterInfo info_;
    Limits limits_;
};

// ---------------------------------------------------------------------------------------------
// Resources

struct Extent {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t layers = 1;
};

struct TextureDescriptor {
    std::string label{};
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t layers = 1;
    std::uint32_t mip_levels = 1;
    TextureFormat format = TextureFormat::Rgba8Unorm;
    TextureUsage usage = 0;
};

struct TextureViewDescriptor {
    std::string label{};
    std::optional<ViewDimension> dimension{};  // none: 2-D, or 2-D array for a layered texture
};

class TextureView;

class Texture : public std::enable_shared_from_this<Texture> {
public:
    Texture(std::shared_ptr<Context> context, const TextureDescriptor& descriptor);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    std::shared_ptr<TextureView> create_view(const TextureViewDescriptor& descriptor = {});

    // Never reused within a process, unlike GL names.
    std::uint64_t id() const { return id_; }
    const std::string& label() const { return label_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t layers() const { return layers_; }
    std::uint32_t mip_levels() const { return mip_levels_; }
    TextureFormat format() const { return format_; }
    TextureUsage usage() const { return usage_; }
    std::uint32_t gl_name() const { return name_; }
    std::uint32_t gl_target() const { return target_; }

private:
    friend class TextureView;
    std::shared_ptr<Context> context_{};
    std::uint64_t id_{};
    std::string label_{};
    std::uint32_t width_, height_, layers_, mip_levels_{};
    TextureFormat format_{};
    TextureUsage usage_{};
    std::uint32_t name_ = 0;
    std::uint32_t target_ = 0;
};

class TextureView {
public:
    TextureView(std::shared_ptr<Texture> texture, ViewDimension dimension, std::uint32_t name, bool owned);
    ~TextureView();
    TextureView(const TextureView&) = delete;
    TextureView& operator=(const TextureView&) = delete;

    const std::shared_ptr<Texture>& texture() const { return texture_; }
    ViewDimension dimension() const { return dimension_; }
    std::uint32_t gl_name() const { return name_; }

private:
    std::shared_ptr<Texture> texture_{};
    ViewDimension dimension_;
    std::uint32_t name_{};
    bool owned_;
};

struct SamplerDescriptor {
    std::string label{};
    AddressMode address = AddressMode::ClampToEdge;  // all three axes
    FilterMode mag = FilterMode::Linear;
    FilterMode min = FilterMode::Linear;
    FilterMode mipmap = FilterMode::Nearest;
    float lod_min = 0.0f;
    float lod_max = 32.0f;
    std::optional<CompareFunction> compare{};
    std::uint16_t max_anisotropy = 1;
};

class Sampler {
public:
    Sampler(std::shared_ptr<Context> context, const SamplerDescriptor& descriptor);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;
    bool is_comparison() const { return comparison_; }
    std::uint32_t gl_name() const { return name_; }

private:
    std::shared_ptr<Context> context_{};
    std::uint32_t name_ = 0;
    bool comparison_;
};

struct BufferDescriptor {
    std::string label{};
    std::uint64_t size = 0;
    BufferUsage usage = 0;
};

class Buffer {
public:
    Buffer(std::shared_ptr<Context> context, const BufferDescriptor& descriptor,
           std::span<const std::uint8_t> initial);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    std::uint64_t size() const { return size_; }
    BufferUsage usage() const { return usage_; }
    const std::string& label() const { return label_; }
    // Waits until the device has finished all submitted work, then maps the whole buffer for
    // reading. The span stays valid until unmap().
    Result<std::span<const std::uint8_t>> map_read();
    void unmap();
    std::uint32_t gl_name() const { return name_; }

private:
    std::shared_ptr<Context> context_{};
    std::string label_{};
    std::uint64_t size_{};
    BufferUsage usage_{};
    std::uint32_t name_ = 0;
    bool mapped_ = false;
};

// ---------------------------------------------------------------------------------------------
// Bindings

struct UniformBinding {};
struct SamplerBinding {
    SamplerBindingType type = SamplerBindingType::Filtering;
};
struct TextureBinding {
    TextureSampleType sample_type = TextureSampleType::Float;
    ViewDimension dimension = ViewDimension::D2;
};

struct BindGroupLayoutEntry {
    std::uint32_t binding = 0;
    ShaderStages visibility = 0;
    std::variant<UniformBinding, SamplerBinding, TextureBinding> type{};
};

class BindGroupLayout {
public:
    BindGroupLayout(std::string label, std::vector<BindGroupLayoutEntry> entries);
    const std::string& label() const { return label_; }
    // Sorted by binding.
    const std::vector<BindGroupLayoutEntry>& entries() const { return entries_; }

private:
    std::string label_{};
    std::vector<BindGroupLayoutEntry> entries_{};
};

// A uniform buffer is always bound whole, at offset 0.
using BindingResource =
    std::variant<std::shared_ptr<Buffer>, std::shared_ptr<Sampler>, std::shared_ptr<TextureView>>;

struct BindGroupEntry {
    std::uint32_t binding = 0;
    BindingResource resource{};
};

class BindGroup {
public:
    BindGroup(std::string label, std::shared_ptr<BindGroupLayout> layout,
              std::vector<BindGroupEntry> entries);
    const std::string& label() const { return label_; }
    const std::shared_ptr<BindGroupLayout>& layout() const { return layout_; }
    // The resource for a binding, or null.
    const BindingResource* find(std::uint32_t binding) const;

private:
    std::string label_{};
    std::shared_ptr<BindGroupLayout> layout_{};
    std::vector<BindGroupEntry> entries_{};
};

struct GroupBinding {
    std::uint32_t group = 0;
    std::uint32_t binding = 0;
};

// GLSL keeps samplers with textures; this says which sampler binding filters which texture.
struct SamplerPair {
    GroupBinding texture{};
    GroupBinding sampler{};
};

struct ShaderModuleDescriptor {
    std::string label{};
    std::string source{};  // GLSL 4.50 without #version
    std::vector<SamplerPair> samplers{};
};

class ShaderModule {
public:
    explicit ShaderModule(ShaderModuleDescriptor descriptor) : descriptor_(std::move(descriptor)) {}
    const ShaderModuleDescriptor& descriptor() const { return descriptor_; }

private:
    ShaderModuleDescriptor descriptor_;
};

class PipelineLayout {
public:
    enum class SlotKind : std::uint8_t { Uniform, Texture, Sampler };
    struct Slot {
        std::uint32_t binding;
        SlotKind kind;
        std::uint32_t point;  // uniform binding point or texture unit; unused for samplers
    };

    PipelineLayout(std::string label, std::vector<std::shared_ptr<BindGroupLayout>> groups);
    const std::string& label() const { return label_; }
    const std::vector<std::shared_ptr<BindGroupLayout>>& groups() const { return groups_; }
    // One slot per layout entry, group by group in binding order.
    const std::vector<std::vector<Slot>>& slots() const { return slots_; }
    // The `#define` lines for the GLSL.
    std::string glsl_defines() const;

private:
    std::string label_{};
    std::vector<std::shared_ptr<BindGroupLayout>> groups_{};
    std::vector<std::vector<Slot>> slots_{};
};

// The whole text GL compiles for one stage of a pipeline: `#version 450 core`, KR_VERTEX or
// KR_FRAGMENT, `#define KR_ENTRY_<entry> 1` and `#define <entry> main`, the layout's defines
// (PipelineLayout::glsl_defines), `#line 1`, then the module's source. Offline checkers compile
// exactly this.
std::string glsl_stage_source(ShaderStages stage, std::string_view entry, std::string_view defines,
                              std::string_view source);

// ---------------------------------------------------------------------------------------------
// Pipelines

struct VertexAttribute {
    VertexFormat format = VertexFormat::Float32x3;
    std::uint32_t offset = 0;
    std::uint32_t location = 0;
};

struct VertexBufferLayout {
    std::uint32_t stride = 0;
    VertexStepMode step_mode = VertexStepMode::Vertex;
    std::vector<VertexAttribute> attributes{};
};

struct BlendComponent {
    BlendFactor src = BlendFactor::One;
    BlendFactor dst = BlendFactor::Zero;  // the operation is always add
};

struct BlendState {
    BlendComponent color{};
    BlendComponent alpha{};
};

struct ColorTargetState {
    TextureFormat format = TextureFormat::Rgba16Float;
    std::optional<BlendState> blend{};  // none: replace; the write mask is always all channels
};

struct DepthState {
    TextureFormat format = TextureFormat::Depth32Float;
    bool write = true;
    CompareFunction compare = CompareFunction::Less;
    std::int32_t bias_constant = 0;
    float bias_slope = 0.0f;
};

struct VertexState {
    std::shared_ptr<ShaderModule> module{};
    std::string entry{};
    std::vector<VertexBufferLayout> buffers{};
};

struct FragmentState {
    std::shared_ptr<ShaderModule> module{};
    std::string entry{};
    ColorTargetState target{};
};

struct PrimitiveState {
    PrimitiveTopology topology = PrimitiveTopology::TriangleList;
    FrontFace front_face = FrontFace::Ccw;
    CullMode cull = CullMode::None;
};

struct RenderPipelineDescriptor {
    std::string label{};
    std::shared_ptr<PipelineLayout> layout{};
    VertexState vertex{};
    std::optional<FragmentState> fragment{};
    PrimitiveState primitive{};
    std::optional<DepthState> depth{};
};

class RenderPipeline {
public:
    RenderPipeline(std::shared_ptr<Context> context, RenderPipelineDescriptor descriptor);
    ~RenderPipeline();
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;

    // False when the program failed to build; draws with it are skipped.
    bool valid() const { return program_ != 0; }
    const RenderPipelineDescriptor& descriptor() const { return descriptor_; }
    std::uint32_t gl_program() const { return program_; }
    std::uint32_t gl_vertex_array() const { return vertex_array_; }
    // Per texture unit, the (group, binding) of its sampler, if any.
    const std::vector<std::optional<GroupBinding>>& unit_samplers() const { return unit_samplers_; }

private:
    std::shared_ptr<Context> context_{};
    RenderPipelineDescriptor descriptor_;
    std::uint32_t program_ = 0;
    std::uint32_t vertex_array_ = 0;
    std::vector<std::optional<GroupBinding>> unit_samplers_{};
};

// ---------------------------------------------------------------------------------------------
// Commands

struct ColorAttachment {
    std::shared_ptr<TextureView> view{};
    std::optional<std::array<double, 4>> clear{};  // none: load; the store op is always store
};

struct DepthAttachment {
    std::shared_ptr<TextureView> view{};
    std::optional<float> clear{};
};

struct RenderPassDescriptor {
    std::string label{};
    std::optional<ColorAttachment> color{};
    std::optional<DepthAttachment> depth{};
};

// Layout of texel data in a buffer or a queue write.
struct DataLayout {
    std::uint64_t offset = 0;
    std::uint32_t bytes_per_row = 0;
    std::uint32_t rows_per_image = 0;
};

struct TextureCopy {
    std::shared_ptr<Texture> texture{};
    std::uint32_t mip = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t layer = 0;
};

namespace command {
struct BeginPass {
    RenderPassDescriptor descriptor;
};
struct EndPass {};
struct SetPipeline {
    std::shared_ptr<RenderPipeline> pipeline{};
};
struct SetBindGroup {
    std::uint32_t index{};
    std::shared_ptr<BindGroup> group{};
};
struct SetVertexBuffer {
    std::uint32_t slot{};
    std::shared_ptr<Buffer> buffer{};
    std::uint64_t offset{};
};
struct SetIndexBuffer {
    std::shared_ptr<Buffer> buffer{};
};
struct Draw {
    std::uint32_t vertices, instances, first_vertex, first_instance{};
};
struct DrawIndexed {
    std::uint32_t indices, instances, first_index{};
    std::int32_t base_vertex{};
    std::uint32_t first_instance{};
};
struct CopyTextureToTexture {
    std::shared_ptr<Texture> source, destination{};
    Extent extent{};
};
struct CopyTextureToBuffer {
    std::shared_ptr<Texture> source{};
    std::shared_ptr<Buffer> destination{};
    DataLayout layout{};
    Extent extent{};
};
}  // namespace command

using Command =
    std::variant<command::BeginPass, command::EndPass, command::SetPipeline, command::SetBindGroup,
                 command::SetVertexBuffer, command::SetIndexBuffer, command::Draw, command::DrawIndexed,
                 command::CopyTextureToTexture, command::CopyTextureToBuffer>;

class CommandBuffer {
public:
    // One line per pass (label, load or clear of each attachment), draw and copy, so tests can
    // check a frame's pass order without pixels: "pass main-pass color=clear depth=clear",
    // "draw 3", "draw_indexed 6", "copy hdr-color -> prev-hdr-color", "copy surface -> staging".
    std::vector<std::string> describe() const;

    std::string label{};
    std::vector<Command> commands{};
};

class CommandEncoder;

// Records into its encoder; end() (or the destructor) closes the pass.
class RenderPass {
public:
    explicit RenderPass(CommandEncoder* encoder) : encoder_(encoder) {}
    ~RenderPass() { end(); }
    RenderPass(RenderPass&& other) noexcept : encoder_(other.encoder_) { other.encoder_ = nullptr; }
    RenderPass(const RenderPass&) = delete;
    RenderPass& operator=(const RenderPass&) = delete;
    RenderPass& operator=(RenderPass&&) = delete;

    void set_pipeline(std::shared_ptr<RenderPipeline> pipeline);
    void set_bind_group(std::uint32_t index, std::shared_ptr<BindGroup> group);
    void set_vertex_buffer(std::uint32_t slot, std::shared_ptr<Buffer> buffer, std::uint64_t offset = 0);
    void set_index_buffer(std::shared_ptr<Buffer> buffer);  // u32 indices only
    void draw(std::uint32_t vertices, std::uint32_t instances = 1, std::uint32_t first_vertex = 0,
              std::uint32_t first_instance = 0);
    void draw_indexed(std::uint32_t indices, std::uint32_t instances = 1, std::uint32_t first_index = 0,
                      std::int32_t base_vertex = 0, std::uint32_t first_instance = 0);
    void end();

private:
    CommandEncoder* encoder_;
};

class CommandEncoder {
public:
    explicit CommandEncoder(std::string label) { buffer_.label = std::move(label); }

    RenderPass begin_render_pass(RenderPassDescriptor descriptor);
    // Mip 0, origin 0, all aspects; the formats must be equal.
    void copy_texture_to_texture(std::shared_ptr<Texture> source, std::shared_ptr<Texture> destination,
                                 Extent extent);
    // bytes_per_row must be a multiple of 256 (checked, as a portable back end would need it).
    void copy_texture_to_buffer(std::shared_ptr<Texture> source, std::shared_ptr<Buffer> destination,
                                DataLayout layout, Extent extent);
    CommandBuffer finish() { return std::move(buffer_); }

    void record(Command command) { buffer_.commands.push_back(std::move(command)); }

private:
    CommandBuffer buffer_;
};

class Queue {
public:
    explicit Queue(std::shared_ptr<Context> context) : context_(std::move(context)) {}
    void write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::uint8_t> data);
    void write_texture(const TextureCopy& destination, std::span<const std::uint8_t> data, DataLayout layout,
                       Extent extent);
    void submit(CommandBuffer buffer);

private:
    std::shared_ptr<Context> context_{};
};

class Device {
public:
    Device(std::shared_ptr<Context> context, std::string label);

    const std::shared_ptr<Queue>& queue() const { return queue_; }
    std::shared_ptr<Texture> create_texture(const TextureDescriptor& descriptor);
    std::shared_ptr<Sampler> create_sampler(const SamplerDescriptor& descriptor);
    std::shared_ptr<Buffer> create_buffer(const BufferDescriptor& descriptor);
    std::shared_ptr<Buffer> create_buffer_init(const BufferDescriptor& descriptor,
                                               std::span<const std::uint8_t> data);
    std::shared_ptr<BindGroupLayout> create_bind_group_layout(std::string label,
                                                              std::vector<BindGroupLayoutEntry> entries);
    std::shared_ptr<BindGroup> create_bind_group(std::string label, std::shared_ptr<BindGroupLayout> layout,
                                                 std::vector<BindGroupEntry> entries);
    std::shared_ptr<ShaderModule> create_shader_module(ShaderModuleDescriptor descriptor);
    std::shared_ptr<PipelineLayout> create_pipeline_layout(
        std::string label, std::vector<std::shared_ptr<BindGroupLayout>> groups);
    // A build failure is logged (target "glsl") and gives a pipeline whose draws are skipped.
    std::shared_ptr<RenderPipeline> create_render_pipeline(RenderPipelineDescriptor descriptor);
    CommandEncoder create_command_encoder(std::string label) { return CommandEncoder(std::move(label)); }
    void wait_idle();

    // GL errors reported through KHR_debug since the context was made.
    std::uint64_t error_count() const;
    const std::string& label() const { return label_; }

private:
    std::shared_ptr<Context> context_{};
    std::shared_ptr<Queue> queue_{};
    std::string label_{};
};

// ---------------------------------------------------------------------------------------------
// Surface

struct SurfaceCapabilities {
    std::vector<TextureFormat> formats{};
    std::vector<PresentMode> present_modes{};
    std::vector<CompositeAlphaMode> alpha_modes{};
};

struct SurfaceConfiguration {
    TextureUsage usage = kTextureRenderAttachment | kTextureCopySrc;
    TextureFormat format = TextureFormat::Bgra8UnormSrgb;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    PresentMode present_mode = PresentMode::Fifo;
    std::uint32_t desired_maximum_frame_latency = 2;
    CompositeAlphaMode alpha_mode = CompositeAlphaMode::Opaque;
};

class SurfaceTexture;

class Surface : public std::enable_shared_from_this<Surface> {
public:
    Surface(std::shared_ptr<Context> context, std::vector<TextureFormat> formats,
            std::vector<PresentMode> present_modes);

    SurfaceCapabilities capabilities(const Adapter& adapter) const;
    // (Re)creates the offscreen surface texture; sizes of 0 become 1.
    void configure(Device& device, const SurfaceConfiguration& configuration);
    const std::optional<SurfaceConfiguration>& configuration() const { return configuration_; }
    Result<SurfaceTexture, SurfaceError> get_current_texture();
    // Test hook: the next acquisition fails with this error (GL itself never loses a surface).
    void debug_fail_next_acquire(SurfaceError error) { injected_failure_ = error; }

    // The context belongs to the surface's window; the device shares it.
    const std::shared_ptr<Context>& context() const { return context_; }

private:
    friend class SurfaceTexture;
    void present(const Texture& texture);

    std::shared_ptr<Context> context_{};
    std::vector<TextureFormat> formats_{};
    std::vector<PresentMode> present_modes_{};
    std::optional<SurfaceConfiguration> configuration_{};
    std::shared_ptr<Texture> texture_{};
    std::optional<SurfaceError> injected_failure_{};
};

class SurfaceTexture {
public:
    SurfaceTexture(std::shared_ptr<Surface> surface, std::shared_ptr<Texture> texture)
        : surface_(std::move(surface)), texture_(std::move(texture)) {}
    const std::shared_ptr<Texture>& texture() const { return texture_; }
    // Blits the image to the window (flipped, raw bytes) and swaps.
    void present();

private:
    std::shared_ptr<Surface> surface_{};
    std::shared_ptr<Texture> texture_{};
};

// Reads layer 0 of mip 0 back through a staging buffer, rows tightly packed, row 0 first. Waits
// for the device; for tests and tools.
Result<std::vector<std::uint8_t>> read_texture(Device& device, const std::shared_ptr<Texture>& texture);

}  // namespace kr::gpu
