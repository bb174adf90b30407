#include "bsp/entity.hpp"

namespace kr::bsp {

std::optional<std::string_view> BspEntity::get(std::string_view key) const {
    for (const auto& [k, v] : pairs) {
        if (k == key) return std::string_view(v);
    }
    return std::nullopt;
}

std::vector<BspEntity> parse_entities(std::string_view) { return {}; }

std::optional<glm::vec3> entity_vec3(const BspEntity&, std::string_view) { return std::nullopt; }

}  // namespace kr::bsp
