#pragma once
// The prop editor's edits file: the placed props of a level as text, one "name x y z scale yaw
// align" line each after a banner line, under assets/edits/<name>.txt below an asset root. The
// rules apart from the App, so each can be checked alone: the text writer and line parser, the
// reader that takes only a small regular UTF-8 file, the replacing writer (a temporary renamed
// over the file, so a failed save keeps the old one), and the names: an imported file's prop
// name, the default edits name of a level.
//
//   std::string text = format_edits(app.placed_props);           // generated props left out
//   for (const EditsLine& line : parse_edits_text(text)) ...       // what each line asks for
//   auto error = replace_file(folder / "arena1_edits.txt", text);   // none on success
//
// App::save_edits, load_edits, load_prop_glb and import_glb_dialog (level/edits.cpp) are built
// on them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/app/editor.hpp"

namespace kr::engine {

inline constexpr std::string_view kEditsBanner =
    "# kr-forge editor save — format: name x y z scale yaw align";
// A larger file is not an edits file anyone saved: it is passed over unread.
inline constexpr std::uint64_t kMaxEditsFileBytes = 16u * 1024u * 1024u;

// The banner, then one line per prop the user placed, in list order. Floats are the shortest
// fixed-point text that reads back to the same f32 (no exponent, no locale).
std::string format_edits(std::span<const PlacedProp> props);
// One float as format_edits writes it.
std::string format_edits_float(float value);

// One prop line as read: the fields not parsed already hold their defaults.
struct EditsLine {
    std::string name;
    glm::vec3 position{0.0f};
    float scale = 1.0f;
    float yaw = 0.0f;
    std::int32_t align = 0;
    bool operator==(const EditsLine&) const = default;
};
// None for a comment, a blank line or fewer than seven fields. A trailing "\r" is dropped and
// fields are split at runs of white space; x, y, z and yaw that are not finite numbers count 0,
// such a scale 1; align is a signed 32-bit decimal (a leading '+' taken), else 0.
std::optional<EditsLine> parse_edits_line(std::string_view line);
// Every line of valid UTF-8 text.
std::vector<EditsLine> parse_edits_text(std::string_view text);

// A float field: from_chars over the whole token, one leading '+' allowed; none when it is
// not a finite number.
std::optional<float> parse_edits_float(std::string_view token);

// The file's text when it is a regular file of at most kMaxEditsFileBytes holding valid UTF-8;
// none for anything else (missing, unreadable, a pipe, too large, bad UTF-8).
std::optional<std::string> read_edits_file(const std::filesystem::path& path);

// Writes `text` to a unique temporary file beside `path`, then renames it over `path`. Every
// write and the close are checked; on a failure the temporary is removed and the system's
// error text returned. `fail_after` is a test seam: the write fails once that many bytes went.
std::optional<std::string> replace_file(const std::filesystem::path& path, std::string_view text,
                                        std::size_t fail_after = std::numeric_limits<std::size_t>::max());

// A prop name from text: a-z and 0-9 kept, A-Z lowered, every other character (each whole
// non-ASCII character included) one '_'. Invalid UTF-8 or empty text gives "imported".
std::string prop_name_of(std::string_view text);
// The prop name of an imported file: prop_name_of its stem (the file name without its last
// extension; a name whose only dot is its first character is kept whole).
std::string imported_prop_name(const std::filesystem::path& file);

inline constexpr std::string_view kDefaultEditsName = "reunion_edits";
// "{stem}_edits" for a level's stem (its file name part), kDefaultEditsName without a level or
// when that would not be a plain edits name.
std::string default_edits_name(const std::optional<std::string>& level_stem);

}  // namespace kr::engine
