#pragma once
// Strict JSON records for the terrain files: a document reader that remembers keys given twice
// (nlohmann keeps the last one silently) and field readers whose errors name the missing or
// repeated key, or the expected type.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "terrain/zone.hpp"

namespace kr::terrain::json_record {

using Json = nlohmann::json;

struct Document {
    Json root;
    // Keys seen more than once, per object (the object's storage does not move with its value).
    std::unordered_map<const Json::object_t*, std::vector<std::string>> repeated_keys;
};

// Whole-text parse: nothing but white space may follow the value.
Result<Document, JsonError> parse_document(std::string_view text);

// The values of a record's fields in declared order, from an object (any key order, others
// ignored) or an array of exactly fields.size() values. `record` names it ("struct Poi").
Result<std::vector<const Json*>, JsonError> open_record(const Document& doc, const Json& value,
                                                        std::string_view record,
                                                        std::span<const std::string_view> fields);

// What a value is, as errors show it: "integer `5`", "string \"a\"", "map", ...
std::string describe(const Json& value);
JsonError invalid_type(const Json& value, std::string_view expected);

Result<std::string, JsonError> read_string(const Json& value);
Result<float, JsonError> read_f32(const Json& value);
Result<std::uint8_t, JsonError> read_u8(const Json& value);
Result<std::uint64_t, JsonError> read_u64(const Json& value);

}  // namespace kr::terrain::json_record

namespace kr::terrain::json_record {

// A list of places: an array of Poi records. Shared by parse_poi and the metadata reader.
Result<std::vector<Poi>, JsonError> read_pois(const Document& doc, const Json& value);

}  // namespace kr::terrain::json_record
