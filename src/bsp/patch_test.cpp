/*
 * Checks tessellate_patch against hand-computed results. The tests build a control grid with
 * patch_grid, most of them change some fields, then they tessellate it and compare the row-major
 * output by index. Corner vertices are compared whole, because the basis weights there are exactly
 * 0 or 1, while points inside a patch are checked against worked fractions. The tests share no
 * state, so they can run in any order.
 */
#include "bsp/patch.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "support/bsp_builder.hpp"

namespace kr::bsp {
namespace {

using testsupport::patch_grid;

// A grid whose every field differs per vertex, with normals of length 2.
std::vector<DrawVert> varied_grid(std::int32_t width, std::int32_t height) {
    std::vector<DrawVert> grid = patch_grid(width, height);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const auto f = static_cast<float>(i);
        DrawVert& v = grid[i];
        v.position.z = f * 3.0f - 7.0f;
        v.st = {f * 0.5f, -f};
        v.lightmap_st = {f / 16.0f, 1.0f - f / 32.0f};
        // Length 2 makes a missing normalisation show up: a normal copied unchanged would fail the
        // corner comparisons.
        v.normal = i % 2 ? glm::vec3(0, 2, 0) : glm::vec3(0, 0, -2);
        // The casts wrap on the larger grid: at i = 13, i * 20 = 260 is stored as 4. The values
        // still differ between vertices.
        v.color = {static_cast<std::uint8_t>(i * 20), static_cast<std::uint8_t>(255 - i * 10), 7,
                   static_cast<std::uint8_t>(i * 13)};
    }
    return grid;
}

TEST(TessellatePatch, RefusesBadGrids) {
    struct Case {
        std::int32_t width, height;
        std::size_t count;
    };
    // Most rows break a single rule, so each check is needed. {1, 1, 1} is odd with a matching
    // count and fails only on the minimum size; {-3, -3, 9} has a product equal to its count, so
    // only a signed size check refuses it.
    const Case cases[] = {
        {4, 3, 12},
        {3, 4, 12},
        {3, 2, 6},
        {1, 1, 1},
        {1, 3, 3},
        {3, 3, 8},
        {3, 3, 10},
        {0, 0, 0},
        {-3, -3, 9},
        {-3, 3, 9},
        {65537, 65537, 131073},  // 65537^2 wraps to 131073 in 32 bits
    };
    for (const Case& c : cases) {
        const std::vector<DrawVert> control(c.count);
        EXPECT_EQ(tessellate_patch(control, c.width, c.height, 4), std::nullopt)
            << c.width << "x" << c.height << " with " << c.count;
    }
}

TEST(TessellatePatch, LevelOneKeepsTheCornersAndLevelZeroIsLevelOne) {
    const std::vector<DrawVert> control = varied_grid(3, 3);
    for (std::uint32_t level : {0u, 1u}) {
        const auto mesh = tessellate_patch(control, 3, 3, level);
        ASSERT_TRUE(mesh.has_value()) << level;
        ASSERT_EQ(mesh->vertices.size(), 4u);
        // The four corners of the 3x3 control grid, in the order of the 2x2 output.
        const std::size_t corners[] = {0, 2, 6, 8};
        for (std::size_t k = 0; k < 4; ++k) {
            DrawVert want = control[corners[k]];
            want.normal = glm::normalize(want.normal);
            EXPECT_EQ(mesh->vertices[k], want) << "level " << level << " corner " << k;
        }
        EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t>{0, 2, 3, 0, 3, 1}));
    }
}

TEST(TessellatePatch, TwoPatchesShareTheirBorderColumn) {
    std::vector<DrawVert> control = varied_grid(5, 3);
    const auto mesh = tessellate_patch(control, 5, 3, 4);
    ASSERT_TRUE(mesh.has_value());
    // Two patches of 4 quads share a column, so the width is 2 * 4 + 1 = 9; one patch down gives 4
    // + 1 = 5. The 8 * 4 quads need 6 indices each, hence 192.
    constexpr std::size_t kW = 9, kH = 5;
    ASSERT_EQ(mesh->vertices.size(), kW * kH);
    ASSERT_EQ(mesh->indices.size(), 192u);
    EXPECT_EQ(std::vector<std::uint32_t>(mesh->indices.begin(), mesh->indices.begin() + 6),
              (std::vector<std::uint32_t>{0, 9, 10, 0, 10, 1}));
    // The last quad starts at row 3, column 7: 3 * 9 + 7 = 34, with 43 directly below it.
    EXPECT_EQ(std::vector<std::uint32_t>(mesh->indices.end() - 6, mesh->indices.end()),
              (std::vector<std::uint32_t>{34, 43, 44, 34, 44, 35}));

    // Patch corners are the control vertices, normals made unit.
    for (std::size_t r : {0u, 4u}) {
        for (std::size_t c : {0u, 4u, 8u}) {
            // Four output steps span two control steps, so halving maps between grids: output (4,
            // 8) is control 2 * 5 + 4 = 14.
            DrawVert want = control[(r / 2) * 5 + c / 2];
            want.normal = glm::normalize(want.normal);
            EXPECT_EQ(mesh->vertices[r * kW + c], want) << r << "," << c;
        }
    }

    // Output column 4 is s = 0 of the second patch: the other control columns do not reach it.
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t col : {0u, 1u, 3u, 4u}) control[row * 5 + col].position += glm::vec3(100.0f);
    }
    const auto moved = tessellate_patch(control, 5, 3, 4);
    ASSERT_TRUE(moved.has_value());
    for (std::size_t r = 0; r < kH; ++r) {
        EXPECT_EQ(moved->vertices[r * kW + 4], mesh->vertices[r * kW + 4]) << r;
        // Proves that the move had an effect: at s = 3/4 the moved columns weigh 1/16 + 6/16,
        // shifting this column by 43.75.
        EXPECT_NE(moved->vertices[r * kW + 3].position, mesh->vertices[r * kW + 3].position) << r;
    }
}

TEST(TessellatePatch, InteriorFollowsTheQuadraticBasis) {
    // Evenly spaced control points make a flat grid linear; a raised centre point reaches
    // B1(1/2)^2 = 1/4 of its height at the middle.
    std::vector<DrawVert> control = patch_grid(3, 3);
    control[4].position.z = 4.0f;
    const auto mesh = tessellate_patch(control, 3, 3, 4);
    ASSERT_TRUE(mesh.has_value());
    ASSERT_EQ(mesh->vertices.size(), 25u);
    for (std::size_t r = 0; r < 5; ++r) {
        for (std::size_t c = 0; c < 5; ++c) {
            const DrawVert& v = mesh->vertices[r * 5 + c];
            EXPECT_FLOAT_EQ(v.position.x, 0.5f * static_cast<float>(c));
            EXPECT_FLOAT_EQ(v.position.y, 0.5f * static_cast<float>(r));
            EXPECT_FLOAT_EQ(v.st.x, 0.5f * static_cast<float>(c));
        }
    }
    EXPECT_FLOAT_EQ(mesh->vertices[12].position.z, 1.0f);
    // On the top row t = 0, so B1 is 0 and the raised centre has no influence.
    EXPECT_FLOAT_EQ(mesh->vertices[1].position.z, 0.0f);
    // At (t, s) = (1/4, 1/4): B1(1/4) = 3/8, so the height is 4 * 9/64.
    EXPECT_FLOAT_EQ(mesh->vertices[6].position.z, 4.0f * 9.0f / 64.0f);
}

TEST(TessellatePatch, ColoursAreClampedSumsTruncated) {
    std::vector<DrawVert> control = patch_grid(3, 3);
    control[0].color[0] = 255;
    control[1].color[0] = 255;
    control[2].color[0] = 0;
    control[1].color[3] = 0;
    const auto mesh = tessellate_patch(control, 3, 3, 2);
    ASSERT_TRUE(mesh.has_value());
    // Vertex 1 lies at t = 0, s = 1/2, where the top row weighs 1/4, 1/2, 1/4: 63.75 + 127.5 + 0.
    // Rounding to nearest would turn the 127.5 below into 128.
    EXPECT_EQ(mesh->vertices[1].color[0], 191);  // 191.25
    EXPECT_EQ(mesh->vertices[1].color[3], 127);  // 127.5
    EXPECT_EQ(mesh->vertices[4].color[1], 255);  // all 255, weights summing to 1
}

TEST(TessellatePatch, KeepsNormalsThatCancel) {
    std::vector<DrawVert> control = patch_grid(3, 3);
    for (std::size_t row = 0; row < 3; ++row) {
        // At the middle the x parts cancel, 1/4 - 1/4, leaving only z = 1e-6 / 4 = 2.5e-7.
        control[row * 3 + 0].normal = {1.0f, 0.0f, 1e-6f};
        control[row * 3 + 1].normal = {0.0f, 0.0f, 0.0f};
        control[row * 3 + 2].normal = {-1.0f, 0.0f, 0.0f};
    }
    const auto mesh = tessellate_patch(control, 3, 3, 2);
    ASSERT_TRUE(mesh.has_value());
    const glm::vec3 middle = mesh->vertices[4].normal;
    EXPECT_EQ(middle.x, 0.0f);
    EXPECT_GT(middle.z, 0.0f);
    EXPECT_LT(middle.z, 1e-6f);  // kept as summed, not blown up to unit length
    EXPECT_FALSE(std::isnan(middle.z));
    // The left column has nothing to cancel against, so its normal is still made unit.
    EXPECT_FLOAT_EQ(glm::length(mesh->vertices[3].normal), 1.0f);
}

}  // namespace
}  // namespace kr::bsp
