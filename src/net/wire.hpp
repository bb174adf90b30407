#pragma once
// What every message codec shares: a read cursor over a received message, and the wire numbers
// of weapons and powerups (a weapon travels as its enum value plus one, powerup n as bit n).
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/bytes.hpp"
#include "game/items.hpp"

namespace kr::net {

// A position in a message. Readers check `left()` before every field they take.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return pos_; }
    std::size_t left() const { return bytes_.size() - pos_; }

    template <class T>
    T read() {
        assert(left() >= sizeof(T));
        const T value = common::read_le<T>(bytes_, pos_);
        pos_ += sizeof(T);
        return value;
    }

    std::span<const std::uint8_t> take(std::size_t count) {
        assert(left() >= count);
        const auto out = bytes_.subspan(pos_, count);
        pos_ += count;
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

constexpr std::uint8_t weapon_number(game::Weapon weapon) { return game::value_of(weapon) + 1; }
// None for 0 and numbers past the last weapon.
inline std::optional<game::Weapon> weapon_from_number(std::uint8_t number) {
    if (number == 0) return std::nullopt;
    return game::weapon_from_value(static_cast<std::uint8_t>(number - 1));
}
constexpr std::uint8_t powerup_bit(game::Powerup powerup) {
    return static_cast<std::uint8_t>(1u << game::value_of(powerup));
}

}  // namespace kr::net
