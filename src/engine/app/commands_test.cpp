/*
 * Drives the console vocabulary end to end: text lines go through a real registry, and the tests
 * compare what lands on the queue and what is logged under the App's target. Wiring builds a fresh
 * registry, hooks and queue for each test, so the tests share no queued requests. The bot name
 * generator keeps per-thread state outside Wiring, which is why its test runs on a thread of its
 * own. The number parsers are also called directly, for limits that no single command exposes.
 */
#include "engine/app/commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testsupport::LogCapture;
using testsupport::LogLine;
namespace ac = app_command;

// An environment in which no variable is set, so results do not depend on the machine running the
// tests.
std::optional<std::string> no_env(const char*) { return std::nullopt; }

// The registry as the App wires it: built-ins with their hooks, then the App's commands.
struct Wiring {
    // The members are initialised before the constructor body runs, so every pointer dereferenced
    // there is already set.
    std::shared_ptr<common::CvarRegistry> cvars = std::make_shared<common::CvarRegistry>();
    std::shared_ptr<common::CommandRegistry> commands = std::make_shared<common::CommandRegistry>();
    std::shared_ptr<common::QuitHook> quit_hook = std::make_shared<common::QuitHook>();
    std::shared_ptr<common::MapHook> map_hook = std::make_shared<common::MapHook>();
    std::shared_ptr<CommandQueue> queue = std::make_shared<CommandQueue>();

    // The queue is given to both the hooks and the App's commands, so `quit` and `map` arrive in
    // the same place as the rest. env is taken by value and moved on into the registration.
    explicit Wiring(EnvGetter env = no_env) {
        connect_command_hooks(*quit_hook, *map_hook, queue);
        common::register_builtin_commands(commands, cvars, quit_hook, map_hook);
        register_app_commands(*commands, queue, std::move(env));
    }
};

TEST(AppCommands, LinesQueueTheirRequestOrLogOneLine) {
    // One console line with its full expected effect. An empty `queued` and no `logged` together
    // mean that the line must do nothing visible, as with a bare `say`.
    struct Case {
        std::string_view line;
        std::vector<AppCommand> queued;
        std::optional<LogLine> logged;  // target kr::app
    };
    // Both helpers fix the target, so a case states only level and text. The `kick` messages are
    // warnings; the other refusals are at info level.
    const auto info = [](std::string text) { return LogLine{LogLevel::Info, "kr::app", std::move(text)}; };
    const auto warn = [](std::string text) { return LogLine{LogLevel::Warn, "kr::app", std::move(text)}; };
    // The cases run through each command's missing, surplus and unreadable arguments. Some pairs
    // mark a boundary: `kick 255` is queued and `kick 256` refused, and skill 2147483648 is one
    // above the i32 range and becomes nullopt. The last two lines, `quit` and `map`, belong to the
    // built-ins and reach the queue through the hooks.
    const Case cases[] = {
        {"addbot Bob", {ac::AddBot{"Bob", std::nullopt}}, std::nullopt},
        {"addbot Bob x", {ac::AddBot{"Bob", std::nullopt}}, std::nullopt},
        {"addbot Bob 5 extra", {ac::AddBot{"Bob", 5}}, std::nullopt},
        {"addbot Bob +4", {ac::AddBot{"Bob", 4}}, std::nullopt},
        {"addbot Bob -1", {ac::AddBot{"Bob", -1}}, std::nullopt},
        {"addbot Bob 1.5", {ac::AddBot{"Bob", std::nullopt}}, std::nullopt},
        {"addbot Bob 2147483648", {ac::AddBot{"Bob", std::nullopt}}, std::nullopt},
        {"music", {}, info("music: usage `music play <path>` | `music stop` | `music list`")},
        {"music PLAY x", {}, info("music: sous-commande inconnue `PLAY`")},
        {"music play", {}, info("music: usage `music play <path>`")},
        {"music play My Song.ogg", {ac::MusicPlay{"My Song.ogg"}}, std::nullopt},
        {"music play \"My  Song.ogg\"", {ac::MusicPlay{"My  Song.ogg"}}, std::nullopt},
        {"music stop now", {ac::MusicStop{}}, std::nullopt},
        {"clearbots all", {ac::ClearBots{}}, std::nullopt},
        {"mapdl", {}, info("mapdl: usage `mapdl list` | `mapdl get <id>` | `mapdl status`")},
        {"mapdl list", {ac::MapDlList{}}, std::nullopt},
        {"mapdl status extra", {ac::MapDlStatus{}}, std::nullopt},
        {"mapdl get", {}, info("mapdl: usage `mapdl get <id>` (utilise `mapdl list`)")},
        {"mapdl get arena7 more", {ac::MapDlGet{"arena7"}}, std::nullopt},
        {"mapdl Get arena7", {}, info("mapdl: sous-commande inconnue `Get`")},
        {"restart", {ac::Restart{}}, std::nullopt},
        {"editor", {ac::EditorToggle{}}, std::nullopt},
        {"ed_load_glb rock", {}, info("ed_load_glb: usage `ed_load_glb <prop_name> <chemin.glb>`")},
        {"ed_load_glb rock models/rock.glb", {ac::EdLoadGlb{"rock", "models/rock.glb"}}, std::nullopt},
        {"ed_spawn", {}, info("ed_spawn: usage `ed_spawn <prop_name> [scale]`")},
        {"ed_spawn rock", {ac::EdSpawn{"rock", std::nullopt}}, std::nullopt},
        {"ed_spawn rock 2.5", {ac::EdSpawn{"rock", 2.5f}}, std::nullopt},
        {"ed_spawn rock big", {ac::EdSpawn{"rock", std::nullopt}}, std::nullopt},
        {"ed_spawn rock inf", {ac::EdSpawn{"rock", std::nullopt}}, std::nullopt},
        {"ed_select", {}, info("ed_select: usage `ed_select <index>`")},
        {"ed_select -1", {}, info("ed_select: index invalide '-1'")},
        {"ed_select 1.5", {}, info("ed_select: index invalide '1.5'")},
        {"ed_select +", {}, info("ed_select: index invalide '+'")},
        {"ed_select +3", {ac::EdSelect{3}}, std::nullopt},
        {"ed_pick", {ac::EdPick{}}, std::nullopt},
        {"ed_move 1 2", {}, info("ed_move: usage `ed_move <dx> <dy> <dz>` (unités monde)")},
        {"ed_move a b c", {ac::EdMove{0.0f, 0.0f, 0.0f}}, std::nullopt},
        {"ed_move 1 -2.5 1e1 9", {ac::EdMove{1.0f, -2.5f, 10.0f}}, std::nullopt},
        {"ed_move nan 4 -INF", {ac::EdMove{0.0f, 4.0f, 0.0f}}, std::nullopt},
        {"ed_scale", {}, info("ed_scale: usage `ed_scale <facteur>` (multiplicatif, ex: 1.1, 0.9)")},
        {"ed_scale x", {ac::EdScale{1.0f}}, std::nullopt},
        {"ed_scale 0.5", {ac::EdScale{0.5f}}, std::nullopt},
        {"ed_scale Infinity", {ac::EdScale{1.0f}}, std::nullopt},
        {"ed_rotate", {}, info("ed_rotate: usage `ed_rotate <degrés>`")},
        {"ed_rotate x", {ac::EdRotate{0.0f}}, std::nullopt},
        {"ed_rotate -90", {ac::EdRotate{-90.0f}}, std::nullopt},
        {"ed_rotate NaN", {ac::EdRotate{0.0f}}, std::nullopt},
        {"ed_align", {ac::EdAlign{}}, std::nullopt},
        {"ed_delete", {ac::EdDelete{}}, std::nullopt},
        {"ed_list", {ac::EdList{}}, std::nullopt},
        {"ed_save", {ac::EdSave{std::nullopt}}, std::nullopt},
        {"ed_save arena_props", {ac::EdSave{"arena_props"}}, std::nullopt},
        {"ed_save ../../x",
         {},
         info("ed_save: nom invalide '../../x' (un simple nom de fichier, sans dossier)")},
        {"ed_load", {ac::EdLoad{std::nullopt}}, std::nullopt},
        {"ed_save a.b-c", {ac::EdSave{"a.b-c"}}, std::nullopt},
        {"ed_save /tmp/x",
         {},
         info("ed_save: nom invalide '/tmp/x' (un simple nom de fichier, sans dossier)")},
        {"ed_save .x", {}, info("ed_save: nom invalide '.x' (un simple nom de fichier, sans dossier)")},
        {"ed_save \"a b\"", {}, info("ed_save: nom invalide 'a b' (un simple nom de fichier, sans dossier)")},
        {"ed_load \"\"", {}, info("ed_load: nom invalide '' (un simple nom de fichier, sans dossier)")},
        {"ed_load a\\b", {}, info("ed_load: nom invalide 'a\\b' (un simple nom de fichier, sans dossier)")},
        {"ed_load ..", {}, info("ed_load: nom invalide '..' (un simple nom de fichier, sans dossier)")},
        {"say", {}, std::nullopt},
        {"say \"\" \"\"", {}, std::nullopt},
        {"say hi there", {ac::Say{"hi there"}}, std::nullopt},
        {"say \"hi  there\" you", {ac::Say{"hi  there you"}}, std::nullopt},
        {"kick", {}, warn("kick: usage `kick <slot_id>`")},
        {"kick 256", {}, warn("kick: slot_id `256` invalide")},
        {"kick 300", {}, warn("kick: slot_id `300` invalide")},
        {"kick -1", {}, warn("kick: slot_id `-1` invalide")},
        {"kick +5", {ac::Kick{5}}, std::nullopt},
        {"kick 255", {ac::Kick{255}}, std::nullopt},
        {"givequad x y", {ac::GivePowerup{game::Powerup::QuadDamage}}, std::nullopt},
        {"givehaste", {ac::GivePowerup{game::Powerup::Haste}}, std::nullopt},
        {"giveregen", {ac::GivePowerup{game::Powerup::Regeneration}}, std::nullopt},
        {"giveenviro", {ac::GivePowerup{game::Powerup::BattleSuit}}, std::nullopt},
        {"giveinvis", {ac::GivePowerup{game::Powerup::Invisibility}}, std::nullopt},
        {"giveflight", {ac::GivePowerup{game::Powerup::Flight}}, std::nullopt},
        {"use", {ac::UseHoldable{}}, std::nullopt},
        {"givemedkit", {ac::GiveHoldable{game::Holdable::Medkit}}, std::nullopt},
        {"giveteleporter", {ac::GiveHoldable{game::Holdable::Teleporter}}, std::nullopt},
        {"quit", {ac::Quit{}}, std::nullopt},
        {"map arena1", {ac::Map{"arena1"}}, std::nullopt},
    };
    // One console serves all cases, so each case depends on the previous one having left the queue
    // empty.
    Wiring console;
    for (const auto& c : cases) {
        // Created anew for each case and before the dispatch, so the lines compared below belong
        // to this case alone.
        LogCapture capture(LogLevel::Info);
        // A known command counts as dispatched even when its arguments are refused, so true is
        // expected for the usage and error cases too.
        EXPECT_TRUE(console.commands->dispatch(c.line)) << c.line;
        // Comparing the whole drained queue also catches an extra request, and draining it clears
        // the way for the next case.
        EXPECT_EQ(console.queue->take_all(), c.queued) << c.line;
        std::vector<LogLine> lines;
        for (const auto& line : capture.lines()) {
            // Lines logged under other targets are left out, so they cannot break the comparison.
            if (line.target == "kr::app") lines.push_back(line);
        }
        // Turns the optional into a list of no or one line, so the check fails on a missing line
        // as well as on a second one.
        const std::vector<LogLine> want = c.logged ? std::vector<LogLine>{*c.logged} : std::vector<LogLine>{};
        EXPECT_EQ(lines, want) << c.line;
    }
}

TEST(AppCommands, RegistersTheTwentyNineInOrderBesideTheBuiltIns) {
    Wiring console;
    for (const auto name : kAppCommandNames) EXPECT_TRUE(console.commands->contains(name)) << name;
    // The eight are the built-ins, giving 37 names in all. Adding a command on either side means
    // changing this sum.
    EXPECT_EQ(console.commands->sorted_names().size(), 8u + 29u);
}

TEST(AppCommands, AddbotNamesComeFromTheirOwnGenerator) {
    // The generator's state is per thread: a fresh thread starts it over.
    std::vector<AppCommand> queued;
    // Running on the test's own thread would make the expected names depend on how many unnamed
    // bots earlier tests had added there.
    std::thread([&] {
        Wiring console;
        for (int i = 0; i < 3; ++i) console.commands->dispatch("addbot");
        // Taken inside the thread because console, with its queue, is destroyed when the lambda
        // ends. The join that follows makes reading `queued` on the test's thread free of a data
        // race.
        queued = console.queue->take_all();
    }).join();
    // The first three draws from the generator's fixed starting state. A change to its constants,
    // shift or mask shows up here.
    const std::vector<AppCommand> want{ac::AddBot{"bot342", std::nullopt},
                                       ac::AddBot{"bot1176", std::nullopt},
                                       ac::AddBot{"bot2423", std::nullopt}};
    EXPECT_EQ(queued, want);
}

TEST(AppCommands, MusicListLogsTheTracksAndQueuesNothing) {
    testsupport::TempTree home;
    // Written in reverse order and with a text file among them, so the expected list shows both
    // the sorting and the filtering by file type.
    home.write("Music/b.ogg", "x");
    home.write("Music/a.mp3", "x");
    home.write("Music/notes.txt", "x");
    const std::string home_dir = home.root().string();
    // The lambda refers to home_dir, which is declared before console and therefore outlives the
    // registry holding the lambda. Only HOME is defined, so the search has no other variable to
    // follow.
    Wiring console([&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "HOME") return home_dir;
        return std::nullopt;
    });
    LogCapture capture(LogLevel::Info);
    console.commands->dispatch("music list");
    // The tracks were logged during the dispatch itself, so nothing may be waiting for the
    // executor.
    EXPECT_TRUE(console.queue->take_all().empty());
    // Full paths are expected, in name order: a.mp3 before b.ogg.
    const std::vector<std::string> want{"music: " + home.path("Music/a.mp3").string(),
                                        "music: " + home.path("Music/b.ogg").string()};
    EXPECT_EQ(capture.texts("kr::app"), want);
}

TEST(CommandNumbers, FollowTheArgumentSyntax) {
    struct FloatCase {
        std::string_view text;
        std::optional<float> want;
    };
    // Infinities are valid at this level, although the editor commands refuse them. A blank on
    // either side, a lone sign and an exponent without digits each make the whole token
    // unreadable.
    const FloatCase floats[] = {
        {"+1.5", 1.5f},           {"1e3", 1000.0f},         {"-.5", -0.5f},       {"INF", INFINITY},
        {"-infinity", -INFINITY}, {"nan(1)", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"+", std::nullopt},      {"1e", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& c : floats) EXPECT_EQ(parse_command_f32(c.text), c.want) << c.text;
    // NaN is unequal to itself, so it cannot be a row in the table above. The fallback 0.0f makes
    // a failed parse fail this check as well.
    EXPECT_TRUE(std::isnan(parse_command_f32("NaN").value_or(0.0f)));

    // One text with the result expected from each integer parser. The expectations share a 64-bit
    // signed type so that one row can hold all three.
    struct IntCase {
        std::string_view text;
        std::optional<std::int64_t> u8, usize, i32;
    };
    const std::nullopt_t no = std::nullopt;
    // The rows pin the differences between the parsers: `-0` is 0 for i32 but unreadable for the
    // unsigned ones, 256 exceeds only u8, and 2147483648 exceeds u8 and i32 but not usize. The row
    // of twenty nines overflows even 64 bits.
    const IntCase ints[] = {
        {"0", 0, 0, 0},
        {"+7", 7, 7, 7},
        {"255", 255, 255, 255},
        {"256", no, 256, 256},
        {"-1", no, no, -1},
        {"-0", no, no, 0},
        {"+", no, no, no},
        {"-", no, no, no},
        {"", no, no, no},
        {" 1", no, no, no},
        {"1 ", no, no, no},
        {"1.5", no, no, no},
        {"0x10", no, no, no},
        {"++1", no, no, no},
        {"2147483647", no, 2147483647, 2147483647},
        {"2147483648", no, 2147483648, no},
        {"-2147483648", no, no, -2147483648LL},
        {"-2147483649", no, no, no},
        {"99999999999999999999", no, no, no},
    };
    // Brings the three optional types to the table's type while keeping nullopt as it is. The cast
    // preserves the value for every row, as none of the successful results exceeds the signed
    // 64-bit range.
    const auto widen = [](auto v) -> std::optional<std::int64_t> {
        if (!v) return std::nullopt;
        return static_cast<std::int64_t>(*v);
    };
    for (const auto& c : ints) {
        EXPECT_EQ(widen(parse_command_u8(c.text)), c.u8) << c.text;
        EXPECT_EQ(widen(parse_command_usize(c.text)), c.usize) << c.text;
        EXPECT_EQ(widen(parse_command_i32(c.text)), c.i32) << c.text;
    }
    // The largest unsigned 64-bit value would turn negative in widen, so it is compared directly;
    // one more must be refused.
    EXPECT_EQ(parse_command_usize("18446744073709551615"), 18446744073709551615u);
    EXPECT_EQ(parse_command_usize("18446744073709551616"), std::nullopt);
}

}  // namespace
}  // namespace kr::engine
