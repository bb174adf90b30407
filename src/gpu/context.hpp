#pragma once
// Internal to kr-gpu: the GL context and the state every GPU object shares.
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include <epoxy/gl.h>

#include "gpu/gpu.hpp"

namespace kr::gpu {

struct Context {
    Context(std::shared_ptr<Window> window, void* gl_context)
        : window(std::move(window)), gl_context(gl_context) {}
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    std::uint64_t next_id() { return ++last_id; }
    // Makes this context current on the calling thread when it is not: several devices may live
    // in one process (tests, tools), and every GL call must reach its own.
    void bind() const;

    // The framebuffer for a (colour texture id, depth texture id) pair; 0 = none.
    GLuint framebuffer(const Texture* color, const Texture* depth);
    // Deletes the framebuffers that hold a texture about to be deleted.
    void forget_texture(std::uint64_t id);

    std::shared_ptr<Window> window;
    void* gl_context;  // SDL_GLContext
    std::uint64_t last_id = 0;
    std::uint64_t error_count = 0;
    bool debug = false;
    std::map<std::pair<std::uint64_t, std::uint64_t>, GLuint> framebuffers;
};

// The first half of presenting: the image, flipped, into the window's back buffer.
void blit_to_window(Context& context, const Texture& texture);

// Labels a GL object when the driver takes labels.
void set_label(GLenum identifier, GLuint name, std::string_view label);

struct FormatInfo {
    GLenum internal_format;
    GLenum transfer_format;
    GLenum transfer_type;
};
FormatInfo format_info(TextureFormat format);

}  // namespace kr::gpu
