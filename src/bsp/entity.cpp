#include "bsp/entity.hpp"

#include <cstddef>

#include "common/text.hpp"

namespace kr::bsp {
namespace {

// Walks the text one scalar value at a time; keys and values are byte ranges between ASCII
// quotes, since no byte of a multi-byte sequence equals '"'.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    char32_t next() { return common::utf8_next(text_, pos_); }

    void skip_whitespace() {
        while (!at_end()) {
            std::size_t after = pos_;
            if (!common::is_unicode_whitespace(common::utf8_next(text_, after))) return;
            pos_ = after;
        }
    }

    // Everything up to the next quote (consumed) or the end of the text.
    std::string quoted() {
        const std::size_t quote = text_.find('"', pos_);
        const std::size_t end = quote == std::string_view::npos ? text_.size() : quote;
        std::string out(text_.substr(pos_, end - pos_));
        pos_ = quote == std::string_view::npos ? text_.size() : quote + 1;
        return out;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The pairs of one entity, its opening brace already read; stops after its closing brace or
// at the end of the text.
BspEntity read_entity(Cursor& cursor) {
    BspEntity entity;
    while (true) {
        cursor.skip_whitespace();
        if (cursor.at_end()) return entity;
        const char32_t c = cursor.next();
        if (c == U'}') return entity;
        if (c != U'"') continue;
        std::string key = cursor.quoted();
        cursor.skip_whitespace();
        if (cursor.at_end()) return entity;
        // Whatever stands here is consumed; only a quote opens the value.
        if (cursor.next() != U'"') continue;
        std::string value = cursor.quoted();
        entity.pairs.emplace_back(std::move(key), std::move(value));
    }
}

bool is_vec3_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::optional<std::string_view> BspEntity::get(std::string_view key) const {
    for (const auto& [k, v] : pairs) {
        if (k == key) return std::string_view(v);
    }
    return std::nullopt;
}

std::vector<BspEntity> parse_entities(std::string_view text) {
    std::vector<BspEntity> entities;
    Cursor cursor(text);
    while (!cursor.at_end()) {
        if (cursor.next() == U'{') entities.push_back(read_entity(cursor));
    }
    return entities;
}

std::optional<glm::vec3> entity_vec3(const BspEntity& entity, std::string_view key) {
    const auto value = entity.get(key);
    if (!value) return std::nullopt;
    glm::vec3 out;
    std::size_t pos = 0;
    for (int axis = 0; axis < 3; ++axis) {
        while (pos < value->size() && is_vec3_separator((*value)[pos])) ++pos;
        if (pos == value->size()) return std::nullopt;
        std::size_t end = pos;
        while (end < value->size() && !is_vec3_separator((*value)[end])) ++end;
        const auto number = common::parse_f32(value->substr(pos, end - pos));
        if (!number) return std::nullopt;
        out[axis] = *number;
        pos = end;
    }
    return out;
}

}  // namespace kr::bsp
