/*
 * Turns JSON text into a Document and reads typed fields out of it, reporting problems as
 * JsonError values. The parser's events drive a builder that fills the tree in place and notes
 * repeated keys by the address of the object holding them. open_record later looks up that
 * address, so it needs the same Document the value came from. It hands back pointers to the field
 * values, which the read functions then check and convert one by one.
 */
#include "terrain/json_record.hpp"

#include <algorithm>
#include <deque>
#include <limits>

#include <fmt/format.h>

#include "common/text.hpp"

namespace kr::terrain::json_record {

namespace {

// Builds the DOM like nlohmann's own reader, but notes repeated keys and keeps the first value.
class DomBuilder : public nlohmann::json_sax<Json> {
public:
    explicit DomBuilder(Document& doc) : doc_(doc) {}

    // Scalar events each store one value through put; returning true tells the parser to go on.
    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    // JSON text has no binary values, but the SAX interface requires the handler.
    bool binary(binary_t& value) override { return put(Json::binary(value)); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Chooses where the coming value will go. For {"a":1,"a":2} the first key points slot_ at the
    // new member, and the second is noted and points slot_ at a spare value, so the tree keeps 1
    // and the 2 is parsed but dropped.
    bool key(string_t& key) override {
        Json::object_t& object = *stack_.back()->get_ptr<Json::object_t*>();
        auto [it, inserted] = object.try_emplace(key, nullptr);
        if (inserted) {
            slot_ = &it->second;
        } else {
            doc_.repeated_keys[&object].push_back(key);
            slot_ = &discarded_.emplace_back();
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // The reader quotes the bytes it stopped at, which need not be UTF-8.
        const std::string_view what = ex.what();
        // Keeps the message for parse_document; returning false ends the parse and makes sax_parse
        // report failure.
        error_ =
            common::utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(what.data()), what.size()));
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // Where the next value goes: the document root, the open array's end, or the slot of the last key.
    Json* target() {
        if (stack_.empty()) return &doc_.root;
        Json* top = stack_.back();
        if (top->is_array()) {
            // Appending may move the array's elements, but no pointer in stack_ refers to them at
            // this point: an element that is a container has been closed and popped before the
            // next one arrives.
            top->get_ptr<Json::array_t*>()->emplace_back();
            return &top->get_ptr<Json::array_t*>()->back();
        }
        return slot_;
    }

    bool put(Json value) {
        *target() = std::move(value);
        return true;
    }

    bool open(Json value) {
        // The place is found before the container is pushed; afterwards target() would look inside
        // the new container instead of its parent.
        Json* at = target();
        *at = std::move(value);
        stack_.push_back(at);
        return true;
    }

    bool close() {
        // The parent is on top again. If it is an object, slot_ is stale now, but the parser's
        // next event there is a key, which sets it, or the object's end.
        stack_.pop_back();
        return true;
    }

    Document& doc_;
    // The open containers, outermost first; empty before the root opens and after it closes.
    std::vector<Json*> stack_;
    Json* slot_ = nullptr;
    // Values of repeated keys; a deque keeps them in place while they are being filled.
    std::deque<Json> discarded_;
    std::string error_;
};

}  // namespace

Result<Document, JsonError> parse_document(std::string_view text) {
    Document doc;
    DomBuilder builder(doc);
    const bool ok =
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    // The tree may be partly built at this point; only the error leaves the function.
    if (!ok) return JsonError{builder.error()};
    return doc;
}

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            // 3.0 reads "3.0", not "3": the point shows why an integer was refused.
            std::string number = fmt::format("{}", value.get<double>());
            // Exponents such as "1e+20" are already plainly floating point, and the n catches
            // "inf" and "nan", which must not get a ".0".
            if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
            return fmt::format("floating point `{}`", number);
        }
        case Json::value_t::string:
            return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "value";
}

// For the number 5 where text is wanted: "invalid type: integer `5`, expected a string".
JsonError invalid_type(const Json& value, std::string_view expected) {
    return JsonError{fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

// Checks run in a fixed order that decides which error is reported: shape, then repeated keys,
// then missing fields. The returned pointers refer into the document, which must outlive them.
Result<std::vector<const Json*>, JsonError> open_record(const Document& doc, const Json& value,
                                                        std::string_view record,
                                                        std::span<const std::string_view> fields) {
    std::vector<const Json*> out(fields.size(), nullptr);
    if (value.is_array()) {
        const auto& array = *value.get_ptr<const Json::array_t*>();
        // An array has no names to match, so extra elements are refused, while extra keys of an
        // object are ignored.
        if (array.size() != fields.size()) {
            return JsonError{fmt::format("invalid length {}, expected {} with {} elements", array.size(),
                                         record, fields.size())};
        }
        for (std::size_t k = 0; k < fields.size(); ++k) out[k] = &array[k];
        return out;
    }
    if (!value.is_object()) return invalid_type(value, record);

    const auto* object = value.get_ptr<const Json::object_t*>();
    // Found by address, so value has to be the document's own: a copy holds its object elsewhere,
    // and its repeated keys would go unnoticed.
    if (auto it = doc.repeated_keys.find(object); it != doc.repeated_keys.end()) {
        // The first repeated key that the record knows; repeated unknown keys are ignored like any other.
        for (const std::string& key : it->second) {
            if (std::find(fields.begin(), fields.end(), key) != fields.end()) {
                return JsonError{fmt::format("duplicate field `{}`", key)};
            }
        }
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
        auto it = object->find(std::string(fields[k]));
        // With several fields absent, the first in declared order is named.
        if (it == object->end()) return JsonError{fmt::format("missing field `{}`", fields[k])};
        out[k] = &it->second;
    }
    return out;
}

Result<std::string, JsonError> read_string(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<float, JsonError> read_f32(const Json& value) {
    // Beyond the f32 range the IEEE conversion gives ±inf; the metadata check refuses those.
    static_assert(std::numeric_limits<float>::is_iec559);
    // Integers are accepted too and rounded to the nearest float where they do not fit: 16777217
    // becomes 16777216.
    switch (value.type()) {
        case Json::value_t::number_integer:
            return static_cast<float>(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return static_cast<float>(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return static_cast<float>(value.get<double>());
        default:
            return invalid_type(value, "f32");
    }
}

namespace {

Result<std::uint64_t, JsonError> read_unsigned(const Json& value, std::uint64_t max,
                                               std::string_view expected) {
    // Has to come first, because is_number_integer is also true for unsigned values, and reading a
    // large one as int64_t would change it.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > max) return JsonError{fmt::format("invalid value: integer `{}`, expected {}", v, expected)};
        return v;
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // The sign is tested before the cast: −1 would turn into 2^64 − 1 and pass when max is the
        // full 64-bit range.
        if (v < 0 || static_cast<std::uint64_t>(v) > max) {
            return JsonError{fmt::format("invalid value: integer `{}`, expected {}", v, expected)};
        }
        return static_cast<std::uint64_t>(v);
    }
    // Floating point is refused even when whole, so 3.0 gives "invalid type: floating point `3.0`,
    // expected u8" for a u8 field.
    return invalid_type(value, expected);
}

}  // namespace

Result<std::uint8_t, JsonError> read_u8(const Json& value) {
    KR_TRY(auto v, read_unsigned(value, 255, "u8"));
    // Loses nothing, since read_unsigned has refused values above 255.
    return static_cast<std::uint8_t>(v);
}

Result<std::uint64_t, JsonError> read_u64(const Json& value) {
    // With the full range as limit, only negative integers and other types are refused. The parser
    // delivers integers past 2^64 − 1 as floating point, so they fail as a wrong type.
    return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

}  // namespace kr::terrain::json_record
