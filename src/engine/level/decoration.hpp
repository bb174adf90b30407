#pragma once
// Terrain decoration: the two procedural prop meshes and the scatters that dress a terrain level
// with placed props. Every position and variation comes from fixed 32-bit integer hashes of the
// attempt number or the place index, never from the game's random source, so a terrain is
// decorated the same way on every load. Each scatter is a plain function of the height field
// and the radius the renderer reports for its model; App::load_terrain_map (level/
// terrain_map.cpp) registers the meshes, runs the scatters whose model is registered and logs
// what they placed.
//
//   const Scatter rocks = scatter_rocks(heightmap, renderer->has_model("rock"));
//   app.placed_props.insert(app.placed_props.end(), rocks.props.begin(), rocks.props.end());
#include <optional>
#include <string_view>
#include <vector>

#include "engine/app/editor.hpp"
#include "model/glb.hpp"
#include "terrain/terrain.hpp"

namespace kr::engine {

// "grass_proc": three vertical quads 30 wide and 40 tall crossed at 120 degrees, dark at the
// foot and light at the top; 12 vertices, 18 indices, radius 29.15476 (model frame, Y up).
model::GlbModel grass_proc_mesh();
// "rock_proc": an irregular icosahedron, flat shaded with one grey-brown colour per face and
// every normal pointing away from its centre; 60 vertices, 60 indices, radius 45.726147.
model::GlbModel rock_proc_mesh();

// Sizes the scatters draw their models at, in world units.
inline constexpr float kRockSize = 80.0f;
inline constexpr float kStatueSize = 120.0f;
inline constexpr float kBeachStatueSize = 80.0f;
inline constexpr float kGrassTuftSize = 28.0f;
inline constexpr float kProcRockSize = 30.0f;

// target / radius when the radius is above 0.001; 1 otherwise, also for no radius or NaN.
float decoration_base_scale(float target, std::optional<float> radius);

// What one scatter placed and how it sized it.
struct Scatter {
    std::vector<PlacedProp> props;  // every one `generated`
    float radius = 1.0f;            // the model's radius (1 when none was reported)
    float base_scale = 1.0f;
};

// The generic set: up to 400 "rock" props over dry, non-urban ground, likelier on rocky and
// high ground (at most 1500 attempts).
Scatter scatter_rocks(const terrain::Heightmap& terrain, std::optional<float> radius);
// The Réunion set: up to 1800 "grass_proc" tufts on low green ground, aligned with the slope
// (at most 12000 attempts), and up to 1200 "rock_proc" rocks sized and tinted by altitude and
// rock cover (at most 8000 attempts).
Scatter scatter_grass_tufts(const terrain::Heightmap& terrain, std::optional<float> radius);
Scatter scatter_proc_rocks(const terrain::Heightmap& terrain, std::optional<float> radius);
// With bots: a "statue" beside every place of tier 3 or more, and a "statue_femme" on every
// beach of tier 2 or more; none where the ground is not above the water by 5 units.
Scatter place_statues(const terrain::Heightmap& terrain, std::optional<float> radius);
Scatter place_beach_statues(const terrain::Heightmap& terrain, std::optional<float> radius);

// The Réunion set dresses the level whose name, without a leading "br_", is "reunion" in any
// ASCII letter case.
bool is_reunion_level(std::string_view level_name);

}  // namespace kr::engine
