#pragma once
// The entity text of a map: brace-delimited groups of quoted key/value pairs, read into
// ordered lists. Reading never fails; text outside the grammar is skipped.
//
//   for (const auto& entity : kr::bsp::parse_entities(bsp.entity_text))
//       if (auto origin = kr::bsp::entity_vec3(entity, "origin")) place(*origin);
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

namespace kr::bsp {

// One entity: its pairs in text order. Keys repeat; readers take the first pair of a key.
struct BspEntity {
    std::vector<std::pair<std::string, std::string>> pairs;

    // The value of the first pair whose key equals `key` exactly.
    std::optional<std::string_view> get(std::string_view key) const;

    bool operator==(const BspEntity&) const = default;
};

// Every entity of the text, in order; an entity without pairs is kept.
std::vector<BspEntity> parse_entities(std::string_view text);

// The first three numbers of the value of `key` (split on ASCII space, tab, LF, FF, CR); none
// when the key is absent, or fewer than three pieces, or one of them is not a number.
std::optional<glm::vec3> entity_vec3(const BspEntity& entity, std::string_view key);

}  // namespace kr::bsp
