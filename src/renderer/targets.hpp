#pragma once
// A render target: a texture with its one default view, made together.
#include <cstdint>
#include <memory>
#include <string>

#include "gpu/gpu.hpp"

namespace kr::renderer {

struct RenderTarget {
    std::shared_ptr<gpu::Texture> texture;
    std::shared_ptr<gpu::TextureView> view;
};

// A 2-D texture of one layer and one mip level, with its view.
RenderTarget make_target(gpu::Device& device, std::string label, gpu::TextureFormat format,
                         std::uint32_t width, std::uint32_t height, gpu::TextureUsage usage);

}  // namespace kr::renderer
