#pragma once
// A map of a requested size laid out as a map compiler writes one, for load and frame
// benchmarks and for tests that want a whole level: a grid of closed rooms, each with floor,
// ceiling and four walls cut into planar quads, an octagonal pillar as a triangle mesh, a
// curved ramp as a 5 x 3 patch, one flare and one lightmap page; every fourth room has a sky
// ceiling. Surfaces come in runs by material (all floors, then all walls, ...). The walls,
// floors and ceilings are box brushes under a node tree, every room has a deathmatch start, and
// the same size always gives the same map.
//
// Room r spans kRoomSize x kRoomSize x kRoomHeight from its corner room_origin(r, rooms); the
// faces point into the room (clockwise as seen from inside).
#include <cstddef>
#include <cstdint>

#include <glm/vec3.hpp>

#include "bsp/bsp.hpp"

namespace kr::testsupport {

inline constexpr float kRoomSize = 512.0f;
inline constexpr float kRoomHeight = 256.0f;

// Rooms enough for about `file_bytes` of IBSP file (at least one room).
bsp::Bsp generated_map(std::size_t file_bytes);

// The number of rooms generated_map(file_bytes) makes.
std::size_t generated_map_rooms(std::size_t file_bytes);

// The lowest corner of room `room` of a map of `rooms` rooms.
glm::vec3 room_origin(std::size_t room, std::size_t rooms);

}  // namespace kr::testsupport
