// The command executor: once a frame, every console request queued since the last one runs here,
// in queue order, with the whole App at hand. Each request sees the App as the requests before it
// in the batch left it.
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/log.hpp"
#include "common/numeric.hpp"
#include "engine/app/app.hpp"
#include "engine/app/item_display.hpp"
#include "sound/music.hpp"

namespace kr::engine {

namespace {

constexpr const char* kTarget = "kr::app";

constexpr float kSayLife = 6.0f;
// Length of one powerup grant in game seconds; Flight has its own, longer value below.
constexpr float kPowerupSeconds = 30.0f;
constexpr float kFlightSeconds = 60.0f;
constexpr float kPowerupTintSeconds = 0.55f;

// Shared by scale, rotate and delete. A move passes its own longer text, which also names the
// commands that select a prop.
constexpr std::string_view kNoSelection = "editor: aucun prop sélectionné";

// Used to reject an overflowed position: one infinite or NaN component is enough to refuse the
// whole move.
bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A bare name is a map under maps/.
std::string map_path(const std::string& name) {
    // Either mark is enough to keep the name untouched, so "maps/x" stays "maps/x" without gaining
    // an extension, while "arena1" becomes "maps/arena1.bsp".
    if (name.starts_with("maps/") || name.ends_with(".bsp")) return name;
    return fmt::format("maps/{}.bsp", name);
}

// One call operator for each request type; std::visit picks the overload from the alternative a
// command holds, so a new AppCommand alternative needs an overload here before this compiles. It
// keeps no state of its own: everything is read from and written to the App, which is how one
// request sees the effects of the previous one.
class Executor {
public:
    Executor(App& app, EventLoop& loop) : app_(app), loop_(loop) {}

    void operator()(const app_command::Quit&) {
        KR_INFO(kTarget, "console: quit");
        // Only raises the loop's flag. The rest of the batch still runs, and the loop stops at its
        // next check.
        loop_.exit();
    }

    void operator()(const app_command::Map& map) { (void)app_.load_map(map_path(map.name)); }

    // A listen server gives the bot one of its slots instead.
    void operator()(const app_command::AddBot& bot) {
        if (app_.hosting()) return app_.host_add_bot(bot.name, bot.skill);
        app_.add_bot(bot.name, bot.skill);
    }

    void operator()(const app_command::ClearBots&) {
        // Counted before the clear, for the log line. Projectiles are left alone, so a rocket in
        // flight may carry the id of a bot that is gone; lookups by owner must accept finding
        // none.
        const std::size_t count = app_.bots.size();
        app_.bots.clear();
        KR_INFO(kTarget, "clearbots: {} bots retirés", count);
    }

    void operator()(const app_command::Kick& kick) {
        if (app_.hosting()) return app_.host_kick(kick.slot);
        KR_WARN(kTarget, "console/kick: hors mode --host, ignoré");
    }

    // A client sends the line to its server instead, cut to 96 characters (never inside a UTF-8
    // sequence), and shows nothing itself: that arm comes with the network client (#45). Solo
    // and demo playback show it.
    void operator()(const app_command::Say& say) {
        // A client shows nothing itself: the server's chat event brings the line back.
        if (app_.client() != nullptr) {
            (void)app_.client_say(say.text);
            return;
        }
        app_.push_chat("YOU", say.text, kSayLife);
    }

    // Hosting restarts the server's match instead.
    void operator()(const app_command::Restart&) {
        if (app_.hosting()) return app_.host_restart();
        app_.restart_match();
    }

    void operator()(const app_command::GivePowerup& give) {
        // The enum's value is the index into both the expiry and the warned arrays.
        const auto p = static_cast<std::size_t>(game::value_of(give.powerup));
        const float now = app_.game_time;
        const float seconds = give.powerup == game::Powerup::Flight ? kFlightSeconds : kPowerupSeconds;
        std::optional<float>& expiry = app_.powerups[p];
        // A running powerup is extended from its current end, an absent or expired one starts from
        // now. With 30 seconds granted at t=10 the end is 40; a second grant at t=15 moves it to
        // 70. An end left at 3 counts as past, so a grant at 15 gives 45.
        expiry = (expiry ? std::fmax(*expiry, now) : now) + seconds;
        // The new end needs its own warning, so the mark left by the earlier one is cleared.
        app_.powerup_warned[p] = false;
        app_.powerup_tint = powerup_look(give.powerup).flash;
        app_.powerup_tint_until = now + kPowerupTintSeconds;
        KR_INFO(kTarget, "give{}: actif pour {}s (expire @ t={:.1f})", powerup_look(give.powerup).name,
                seconds, *expiry);
    }

    void operator()(const app_command::UseHoldable&) { app_.use_holdable(); }

    void operator()(const app_command::GiveHoldable& give) {
        // Stores the new item and hands back the old one in a single step. The slot holds one
        // item, so the old one is lost, and the log names it even when it is the same kind.
        const std::optional<game::Holdable> replaced = std::exchange(app_.holdable, give.holdable);
        const std::string suffix = replaced ? fmt::format(" (remplace {})", *replaced) : std::string();
        KR_INFO(kTarget, "give{}: slot ← {}{}", holdable_name(give.holdable), give.holdable, suffix);
    }

    void operator()(const app_command::MusicPlay& play) {
        (void)sound::play_music_file(app_.sound.get(), play.path);
    }

    void operator()(const app_command::MusicStop&) {
        // Without a sound system there is nothing to stop, and no line is logged.
        if (!app_.sound) return;
        app_.sound->stop_music();
        KR_INFO(kTarget, "music: stopped");
    }

    void operator()(const app_command::MapDlList&) {
        const auto& entries = app_.map_downloader.entries;
        KR_INFO(kTarget, "mapdl: catalogue ({} entrées) :", entries.size());
        for (const MapEntry& entry : entries)
            KR_INFO(kTarget, "  {} — {} ({})", entry.id, entry.title, entry.author.value_or("?"));
        KR_INFO(kTarget, "mapdl: utilise `mapdl get <id>` pour télécharger");
    }

    // start logs its own refusals and progress.
    void operator()(const app_command::MapDlGet& get) { (void)app_.map_downloader.start(get.id); }

    void operator()(const app_command::MapDlStatus&) {
        std::visit(
            [](const auto& state) {
                using State = std::decay_t<decltype(state)>;
                // The branches are chosen at compile time for each state type. The last else takes
                // whatever is not named above it and reads `message`, so a new state without that
                // field fails to compile until it gets its own branch.
                if constexpr (std::is_same_v<State, map_dl::Idle>) {
                    KR_INFO(kTarget, "mapdl: idle (aucun job actif)");
                } else if constexpr (std::is_same_v<State, map_dl::Downloading>) {
                    KR_INFO(kTarget, "mapdl: `{}` — {} / {} bytes ({}%)", state.id, state.received,
                            state.total, download_percent(state));
                } else if constexpr (std::is_same_v<State, map_dl::Verifying>) {
                    KR_INFO(kTarget, "mapdl: `{}` — vérification SHA256", state.id);
                } else if constexpr (std::is_same_v<State, map_dl::Extracting>) {
                    KR_INFO(kTarget, "mapdl: `{}` — extraction PK3", state.id);
                } else if constexpr (std::is_same_v<State, map_dl::Done>) {
                    KR_INFO(kTarget, "mapdl: `{}` — terminé → {}", state.id, state.path.string());
                } else {
                    KR_INFO(kTarget, "mapdl: `{}` — ERREUR : {}", state.id, state.message);
                }
            },
            app_.map_downloader.status());
    }

    void operator()(const app_command::EdLoadGlb& load) { app_.load_prop_glb(load.prop, load.path); }
    void operator()(const app_command::EdSpawn& spawn) { app_.ed_spawn(spawn.prop, spawn.scale); }
    void operator()(const app_command::EdPick&) { app_.ed_pick(); }
    void operator()(const app_command::EdSave& save) {
        // The default name is worked out only when the request carries none.
        app_.save_edits(save.name ? *save.name : app_.edits_default_name());
    }
    void operator()(const app_command::EdLoad& load) {
        app_.load_edits(load.name ? *load.name : app_.edits_default_name());
    }

    void operator()(const app_command::EdSelect& select) {
        const std::size_t count = app_.placed_props.size();
        // Checked before the cast below, so a refused index leaves the earlier selection in place.
        // The warning prints the count as its upper figure: with three props, index 3 is refused
        // with 0..3.
        if (select.index >= count) {
            KR_WARN(kTarget, "editor: index {} hors bornes (0..{})", select.index, count);
            return;
        }
        app_.selected_prop = static_cast<std::size_t>(select.index);
        const PlacedProp& prop = app_.placed_props[*app_.selected_prop];
        KR_INFO(kTarget, "editor: sélectionné #{} '{}' pos=({:.0f},{:.0f},{:.0f}) scale={:.3f} yaw={:.1f}°",
                select.index, prop.name, prop.position.x, prop.position.y, prop.position.z, prop.scale,
                prop.yaw * kPropDegreesPerRadian);
    }

    void operator()(const app_command::EdMove& move) {
        PlacedProp* prop =
            selected("editor: aucun prop sélectionné (utilise `ed_pick` ou `ed_select <idx>`)");
        if (!prop) return;
        // Worked out in a local and checked first, so a refused move leaves the prop unchanged.
        const glm::vec3 moved = prop->position + glm::vec3(move.dx, move.dy, move.dz);
        if (!finite(moved)) return out_of_range();
        prop->position = moved;
        KR_INFO(kTarget, "editor: #{} move → ({:.0f},{:.0f},{:.0f})", *app_.selected_prop, moved.x, moved.y,
                moved.z);
    }

    void operator()(const app_command::EdScale& scale) {
        PlacedProp* prop = selected(kNoSelection);
        if (!prop) return;
        // The lower limit also catches zero and negative factors: 3.0 times 0 gives 0.001. fmax
        // returns its other argument for a NaN, so a NaN product becomes the minimum as well.
        // Positive infinity passes through and is refused by the next check.
        const float scaled = std::fmax(scale.factor * prop->scale, kMinPropScale);
        if (!std::isfinite(scaled)) return out_of_range();
        prop->scale = scaled;
        KR_INFO(kTarget, "editor: #{} scale → {:.3f}", *app_.selected_prop, scaled);
    }

    void operator()(const app_command::EdRotate& rotate) {
        PlacedProp* prop = selected(kNoSelection);
        if (!prop) return;
        const float yaw = prop->yaw + rotate.degrees * kPropRadiansPerDegree;
        if (!std::isfinite(yaw)) return out_of_range();
        prop->yaw = yaw;
        KR_INFO(kTarget, "editor: #{} yaw → {:.1f}°", *app_.selected_prop, yaw * kPropDegreesPerRadian);
    }

    void operator()(const app_command::EdAlign&) {
        // Unlike the other edits, this returns without a warning when nothing is selected.
        if (!app_.selected_prop) return;
        const std::size_t index = *app_.selected_prop;
        if (index >= app_.placed_props.size() || !app_.terrain) {
            KR_WARN(kTarget, "editor: pas de terrain (mode BSP ?) ou prop introuvable");
            return;
        }
        PlacedProp& prop = app_.placed_props[index];
        prop.align = prop.align == 1 ? 0 : 1;
        // The normal is sampled only when alignment is switched on, at the prop's x and y at that
        // moment. Switching it off leaves the stored normal alone.
        if (prop.align == 1) prop.normal = app_.terrain->normal_at(prop.position.x, prop.position.y);
        KR_INFO(kTarget, "editor: #{} terrain-align = {}", index, prop.align == 1);
    }

    void operator()(const app_command::EdDelete&) {
        if (!app_.selected_prop) {
            KR_WARN(kTarget, "{}", kNoSelection);
            return;
        }
        const std::size_t index = *app_.selected_prop;
        if (index >= app_.placed_props.size()) return;
        // Copied before the erase, which destroys the record the name lives in.
        const std::string name = app_.placed_props[index].name;
        app_.placed_props.erase(app_.placed_props.begin() + static_cast<std::ptrdiff_t>(index));
        // Later props move down one place, so the old index would now name the next prop or lie
        // past the end.
        app_.selected_prop.reset();
        KR_INFO(kTarget, "editor: #{} '{}' supprimé", index, name);
    }

    void operator()(const app_command::EdList&) {
        // The terrain's generated decoration is not the user's to edit.
        KR_INFO(kTarget, "editor: {} props placés :", edited_prop_count(app_.placed_props));
        // The number printed is the index in the full array, the one `ed_select` takes. Skipped
        // props therefore leave gaps in the numbering, and the rows match the count in the
        // heading.
        for (std::size_t i = 0; i < app_.placed_props.size(); ++i) {
            const PlacedProp& prop = app_.placed_props[i];
            if (prop.generated) continue;
            KR_INFO(kTarget, "  #{:03} {} pos=({:.0f},{:.0f},{:.0f}) scale={:.3f} yaw={:.1f}° {}", i,
                    prop.name, prop.position.x, prop.position.y, prop.position.z, prop.scale,
                    prop.yaw * kPropDegreesPerRadian, prop.align == 1 ? "[align]" : "");
        }
    }

    void operator()(const app_command::EditorToggle&) {
        app_.editor_on = !app_.editor_on;
        KR_INFO(kTarget, "editor: {} ({} props placeables)", app_.editor_on ? "ON" : "OFF",
                edited_prop_count(app_.placed_props));
    }

private:
    static std::int32_t download_percent(const map_dl::Downloading& state) {
        // An unknown total shows as -1 and avoids a division by zero.
        if (state.total == 0) return -1;
        // Received can exceed the announced total by any amount, so the cast saturates: a huge
        // count over a total of 1 shows 2147483647%.
        return common::saturating_cast<std::int32_t>(static_cast<float>(state.received) /
                                                     static_cast<float>(state.total) * 100.0f);
    }

    // The selected prop; none after the warning when nothing is selected, and none silently
    // when the selection no longer names a prop.
    PlacedProp* selected(std::string_view no_selection_warning) {
        if (!app_.selected_prop) {
            KR_WARN(kTarget, "{}", no_selection_warning);
            return nullptr;
        }
        if (*app_.selected_prop >= app_.placed_props.size()) return nullptr;
        // Points into the App's array, so it holds only until a prop is added or erased. Callers
        // use it within one request.
        return &app_.placed_props[*app_.selected_prop];
    }

    // A result that overflowed would reach the prop's transform and the edits file.
    void out_of_range() const {
        // Reads the selection without a check, so it may be called only after selected() has
        // returned a prop.
        KR_WARN(kTarget, "editor: #{} valeur hors limites, prop inchangé", *app_.selected_prop);
    }

    App& app_;
    EventLoop& loop_;
};

}  // namespace

void App::run_commands(EventLoop& loop) {
    Executor executor(*this, loop);
    // take_all empties the queue into a batch before the first request runs. A request pushed
    // while the batch runs is therefore not part of it and waits for the next call.
    for (const AppCommand& command : command_queue->take_all()) std::visit(executor, command);
}

}  // namespace kr::engine
