#pragma once
// The GPU test fixture of kr-renderer: one window and Renderer per set of surface formats for
// the whole executable (context creation and shader JIT are slow on llvmpipe), reset between
// tests. Every test fails on a GL error or a non-finite texel left in "hdr-color".
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "renderer/renderer.hpp"

namespace kr::renderer::test {

// Null without a display (tests then skip).
Renderer* shared_renderer(std::vector<gpu::TextureFormat> formats = {});

// An Rgba16Float texture's texels as floats, row by row.
std::vector<std::array<float, 4>> read_half_texture(gpu::Device& device,
                                                    const std::shared_ptr<gpu::Texture>& texture);
// A Depth32Float texture's texels.
std::vector<float> read_depth_texture(gpu::Device& device, const std::shared_ptr<gpu::Texture>& texture);
// Raw bytes of any texture (tightly packed rows).
std::vector<std::uint8_t> read_bytes(gpu::Device& device, const std::shared_ptr<gpu::Texture>& texture);

// A sampled Rgba16Float texture of `values` (one grey value a pixel, alpha 1).
std::shared_ptr<gpu::Texture> half_texture(Renderer& r, std::uint32_t width, std::uint32_t height,
                                           const std::vector<float>& values);
// A sampled Depth32Float texture of `values`.
std::shared_ptr<gpu::Texture> depth_texture(Renderer& r, std::uint32_t width, std::uint32_t height,
                                            const std::vector<float>& values);

// The "taa-pipeline" resolve of `current` against `history` into a new Rgba16Float texture of
// the same size.
std::shared_ptr<gpu::Texture> taa_resolve(Renderer& r, const std::shared_ptr<gpu::Texture>& current,
                                          const std::shared_ptr<gpu::Texture>& history);

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// The next frame's commands, rendered at time 0.5.
std::vector<std::string> describe_next_frame(Renderer& r);

// The pixel where `world` lands on the screen through the last frame's camera.
std::array<std::uint32_t, 2> pixel_at(const Renderer& r, glm::vec3 world);
// The scene colour there.
std::array<float, 4> scene_at(const Renderer& r, const std::vector<std::array<float, 4>>& hdr,
                              glm::vec3 world);

// Until the next test the sky is one flat colour: a cubemap whose six 1 x 1 faces hold these
// sRGB bytes. Returns the colour's linear value, what the scene shows wherever no geometry is.
glm::vec3 flat_sky(Renderer& r, std::array<std::uint8_t, 3> srgb);

class RendererGpu : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Renderer* renderer_ = nullptr;
    std::uint64_t errors_ = 0;
    std::filesystem::path dir_;
};

}  // namespace kr::renderer::test
