#pragma once
// The App's console vocabulary: the quit and map hooks and the 29 App commands. Each command only
// checks its tokens and queues one AppCommand (the executor runs it next frame); bad arguments
// give one log line and queue nothing. Also the number syntax of command arguments and the
// addbot name generator.
//
//   connect_command_hooks(*quit_hook, *map_hook, command_queue);
//   register_builtin_commands(commands, cvars, quit_hook, map_hook);
//   register_app_commands(*commands, command_queue, env);
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/command.hpp"
#include "engine/app/command.hpp"
#include "engine/app/paths.hpp"

namespace kr::engine {

// The names of the App's commands, in their registration order.
inline constexpr std::array<std::string_view, 29> kAppCommandNames{
    "addbot",      "music",      "clearbots", "mapdl",      "restart",        "editor",
    "ed_load_glb", "ed_spawn",   "ed_select", "ed_pick",    "ed_move",        "ed_scale",
    "ed_rotate",   "ed_align",   "ed_delete", "ed_list",    "ed_save",        "ed_load",
    "say",         "kick",       "givequad",  "givehaste",  "giveregen",      "giveenviro",
    "giveinvis",   "giveflight", "use",       "givemedkit", "giveteleporter",
};

// Number syntax of command arguments; the whole token must match (no blanks).
// Floats: the shared syntax (sign, fraction, exponent, inf/infinity/nan in any case).
std::optional<float> parse_command_f32(std::string_view token);
// An optional "+", then decimal digits, within the type's range.
std::optional<std::uint8_t> parse_command_u8(std::string_view token);
std::optional<std::uint64_t> parse_command_usize(std::string_view token);
// An optional "+" or "-", then decimal digits, within the i32 range.
std::optional<std::int32_t> parse_command_i32(std::string_view token);

// Edits names become file names under assets/edits: [A-Za-z0-9_.-]+ without a leading '.'.
bool is_plain_edits_name(std::string_view name);

// The next number of the addbot name generator (0..4095). Its state is per thread and apart
// from the game's random source, so names repeat from run to run.
std::uint32_t next_bot_name_number();

// quit queues Quit; map queues Map with the name it receives.
void connect_command_hooks(common::QuitHook& quit_hook, common::MapHook& map_hook,
                           std::shared_ptr<CommandQueue> queue);

// Registers the 29 commands in kAppCommandNames order, each holding a share of the queue.
// `env` serves the folder search of `music list`.
void register_app_commands(common::CommandRegistry& commands, std::shared_ptr<CommandQueue> queue,
                           EnvGetter env = process_env);

}  // namespace kr::engine
