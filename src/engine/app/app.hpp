#pragma once
// The App: the program's one central object. Built once at start-up after the file system is
// mounted and the network mode chosen; owned by the event loop until it ends. It holds every
// piece of state the window handler, the frame, the command executor and the loaders work on.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "common/command.hpp"
#include "common/console.hpp"
#include "common/cvar.hpp"
#include "engine/app/asset_records.hpp"
#include "engine/app/command.hpp"
#include "engine/app/editor.hpp"
#include "engine/app/effect_records.hpp"
#include "engine/app/events.hpp"
#include "engine/app/feeds.hpp"
#include "engine/app/held_input.hpp"
#include "engine/app/level_records.hpp"
#include "engine/app/map_dl.hpp"
#include "engine/app/menu.hpp"
#include "engine/app/music_walk.hpp"
#include "engine/app/paths.hpp"
#include "engine/app/pose_records.hpp"
#include "engine/app/remote_tracks.hpp"
#include "engine/app/start_options.hpp"
#include "engine/app/trigger_list.hpp"
#include "engine/app/window_ops.hpp"
#include "filesystem/vfs.hpp"
#include "game/arena_bot.hpp"
#include "game/health.hpp"
#include "game/items.hpp"
#include "game/movement.hpp"
#include "game/projectiles.hpp"
#include "game/weapon_fire.hpp"
#include "game/world.hpp"
#include "gpu/gpu.hpp"
#include "model/glb.hpp"
#include "net/client_packet.hpp"
#include "net/demo.hpp"
#include "net/snapshot.hpp"
#include "renderer/renderer.hpp"
#include "sound/sound.hpp"
#include "terrain/terrain.hpp"
#include "terrain/zone.hpp"

namespace kr::engine {

class ServerState;  // net/server.hpp: the listen server
class ClientConn;   // net/client.hpp: the connection to a remote server

namespace net_mode {
struct Solo {};
// A demo held in memory; the frame plays its records back at their recorded times (defined
// in net/demo_playback.cpp).
struct DemoPlayback {
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::size_t kMaxEvents = 256;  // events handed on in one frame

    std::filesystem::path path;
    std::vector<net::DemoRecord> records;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // what `records` point into
    std::size_t cursor = 0;
    std::optional<TimePoint> clock_started;
    std::optional<net::Snapshot> baseline;  // the last full snapshot played
    // The newest state decoded this frame, carrying the events of the ones it replaced, in
    // order (the newest kMaxEvents kept): below the recorded rate playback shows the newest
    // state at once instead of falling behind, and memory stays at one state.
    std::optional<net::Snapshot> due;
    bool end_reported = false;

    // Decodes every record due at `now` into `due`; the clock starts on the first call. After
    // the last record, logs the end once.
    void frame(TimePoint now);
    // The frame's hand-off: takes `due`, leaving none.
    std::optional<net::Snapshot> take_snapshot();
};
// Hosting a listen server (defined with it, in net/hosting.cpp).
struct Server {
    explicit Server(std::unique_ptr<ServerState> state);
    Server(Server&& other) noexcept;
    Server& operator=(Server&& other) noexcept;
    ~Server();

    std::unique_ptr<ServerState> state;
};
// Playing on a remote server (defined with the connection, in net/client_mode.cpp).
struct Client {
    explicit Client(std::unique_ptr<ClientConn> conn);
    Client(Client&& other) noexcept;
    Client& operator=(Client&& other) noexcept;
    ~Client();

    std::unique_ptr<ClientConn> conn;
};
}  // namespace net_mode
using NetMode = std::variant<net_mode::Solo, net_mode::DemoPlayback, net_mode::Server, net_mode::Client>;

// Stands in for a stereo view; nothing renders in stereo.
struct VrPlaceholder {
    glm::mat4 head{1.0f};
    glm::mat4 left_eye{1.0f};
    glm::mat4 right_eye{1.0f};
    std::uint64_t frames = 0;
    bool active = false;
};

inline constexpr std::size_t kFrameTimeCount = 120;

// What a segment through the loaded level meets first (fraction 1: nothing).
struct LevelHit {
    float fraction = 1.0f;
    glm::vec3 normal{0.0f};
    std::uint32_t contents = 0;
};

class FileDialog;  // level/file_dialog.hpp: the import dialog's child process

class App {
public:
    App(std::shared_ptr<const filesystem::Vfs> vfs, std::uint32_t width, std::uint32_t height,
        std::optional<std::string> start_map, NetModeRequest mode, bool vr, std::uint8_t bots, bool spectate,
        std::optional<std::string> team, std::optional<std::filesystem::path> record,
        EnvGetter env = process_env);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The event loop's handler: the first resume creates the window and the renderer, raw mouse
    // motion turns the view, each turn ends with a redraw request, the loop's end saves the config.
    void dispatch_event(EventLoop& loop, const LoopEvent& event);
    // Resize, close, input, and one whole frame per redraw request.
    void window_event(EventLoop& loop, const WindowEvent& event);

    // Locks and hides the cursor for mouse look (confined when locking is refused); off, or on
    // while the editor is on, frees and shows it. Nothing without a window (app/menu_actions.cpp).
    void set_mouse_grab(bool on);
    // Carries out what the menu asked (app/menu_actions.cpp); the loop is for Quit.
    void apply_menu_action(const MenuAction& action, EventLoop& loop);
    // The window's inner size in physical pixels, or the command-line size before a window
    // exists: what the menu lays its rows out in.
    glm::vec2 inner_size() const;

    // Picks the next free shot-NNNN.tga beside the config file and asks the renderer for it.
    void request_screenshot();

    // Weapon choice (match/weapons.cpp). select_weapon ignores the current and unowned weapons;
    // next_weapon steps +1 or -1 through the owned ones; the weapon-back key toggles.
    bool owns_weapon(game::Weapon w) const;
    void select_weapon(game::Weapon w);
    void next_weapon(int step);
    void select_previous_weapon();
    // After each call of the firing code: when the next shot may come.
    void apply_refire(bool fired);
    bool powerup_active(game::Powerup p) const;

    // Firing (match/fire.cpp): one shot of the current weapon, false for a dry fire or without a
    // level; the homing pick of alternate rockets; where the current view's shots leave `w`.
    bool fire_weapon();
    std::optional<std::size_t> pick_target(glm::vec3 eye, glm::vec3 dir) const;
    glm::vec3 muzzle_offset(game::Weapon w) const;
    // Projectiles (match/projectiles.cpp): this frame's context over the given output lists, and
    // one step of one projectile (false when it detonated).
    game::ProjectileContext projectile_context(float dt, std::vector<game::Detonation>& detonations,
                                               std::vector<game::TrailPuff>& trail_puffs,
                                               std::vector<glm::vec3>& spiral_points) const;
    static bool step_projectiles(game::Projectile& projectile, game::ProjectileContext& context);

    // Match flow (match/flow.cpp). On a terrain level restart_match places everyone by the
    // terrain's rules (restart_terrain_level).
    void restart_match();
    void respawn_player();
    // respawn_player's part after the choice of the point: placed, healed, disarmed of its
    // powerups and holdable, with the spawn flash.
    void respawn_player_at(glm::vec3 origin, glm::vec3 angles);
    // The player standing still at `origin` facing `angles`: spawn protection, the damage and
    // view feedback a respawn clears, and the camera at eye height.
    void place_player(glm::vec3 origin, glm::vec3 angles);
    void respawn_dead_bots();
    void on_local_frag();
    void push_banner(std::string text, glm::vec4 colour);

    // Feeds and chat (match/feeds.cpp). Bot chatter events: 0 kill, 1 died, 2 respawned,
    // 3 enemy spotted, 5 low health.
    void push_kill_feed(Killer killer, Killer victim, std::string cause);
    void push_chat(std::string name, std::string text);
    // The same with its own life in seconds (the player's say lines stay 6 s).
    void push_chat(std::string name, std::string text, float life);
    void bot_chat(std::size_t bot_index, std::uint8_t event);
    void taunt();
    void quick_chat(std::uint8_t key);
    std::optional<std::size_t> bot_named(std::string_view name) const;

    // Held items and drops (match/holdables.cpp).
    void use_holdable();
    void drop_random_pickup(glm::vec3 position);
    // An item, projectile or rig model, loaded once per path; the renderer's error when it
    // cannot be loaded (a failed load is not remembered).
    Result<game::ModelHandle> load_md3_cached(const std::string& path);
    // The frame count of a model load_md3_cached gave.
    static std::size_t md3_frame_count(const game::ModelHandle& model);

    // Effects (match/effects.cpp).
    void push_particle(const Particle& particle);
    void update_particles(float dt);
    void gib_burst(glm::vec3 position);
    void hit_spray(glm::vec3 position, glm::vec3 direction, glm::vec4 colour);
    void flash_effect(glm::vec3 position, glm::vec4 colour);
    void ground_shadow(glm::vec3 position, float size, float alpha, float drop);
    void ground_shadows();
    void blood_splat(glm::vec3 position);
    void water_splash(glm::vec3 position);
    // Three air bubbles rising from the head of a player short of air.
    void bubble_burst(glm::vec3 head);
    void footstep(float old_phase, float new_phase);
    void smoke_puff(glm::vec3 position);
    void explosion_sparks(glm::vec3 position);
    // One per renderer queue; each drops its request while there is no renderer.
    void push_light(const LightRequest& light);
    // A light for the whole level (prop lights, beacons): apart from the timed lights, so
    // transient ones never push it out; the next level load removes it.
    void push_level_light(const LightRequest& light);
    void push_decal(const DecalRequest& decal);
    // A decal for this frame only (blob shadows, queued again every frame).
    void push_frame_decal(const DecalRequest& decal);
    void push_smoke(const SmokeRequest& smoke);
    // Sounds play only with a sound system and a loaded slot; true when one started. Every
    // one-shot goes 64 / 2048 units, its volume scaled by s_sfxvolume.
    bool sound_ready() const;
    bool play_sound(const std::optional<sound::SoundHandle>& sfx, glm::vec3 at, std::uint8_t priority,
                    float volume = 1.0f);
    void play_taunt_sound(glm::vec3 at);
    // s_sfxvolume (1 when it cannot be read): what every one-shot and loop starts at.
    float sfx_volume() const;

    // Audio (window/audio.cpp, frame/audio.cpp, level/sound.cpp). start_audio opens the sound
    // system at the first resume; update_audio is the frame's listener phase, which also applies
    // changed volume cvars; load_sound reads one file and registers it.
    void start_audio();
    void update_audio();
    Result<sound::SoundHandle> load_sound(const std::string& path);

    // The menu's track list (app/music_walk.cpp): opening the menu starts a walk of the music
    // folders with s_musicpath's pieces, and each frame hands a finished list to the menu.
    void start_music_walk();
    void poll_music_walk();

    // The command executor (app/executor.cpp), phase 4 of the frame: takes the whole command
    // queue, then runs each request in queue order. Requests pushed meanwhile wait for the next
    // frame; Quit asks `loop` to exit.
    void run_commands(EventLoop& loop);

    // Level loading (level/). load_map builds a BSP level from a map's virtual path, or hands a
    // name whose stem starts with "br_" to load_terrain_map; false when the file cannot be read
    // or parsed, and the previous level stays.
    bool load_map(std::string_view path);
    // A battle-royale level from its files under assets/maps, else the built-in island: zone,
    // player, assets, decoration, lights, pickups, beacons and bots. Bots of the previous
    // level stay, brought back to life at terrain places. Never fails.
    void load_terrain_map(std::string_view stem);
    // A terrain level's restart: the player at the terrain spawn, every bot alive at its
    // terrain place, and the zone from its first phase when bots are enabled (br_bots).
    void restart_terrain_level();
    // Every bot standing alive at the terrain place of its ordinal (list index + 1), as it
    // entered the level: per-life state, score and fight state cleared.
    void revive_terrain_bots();
    // One of the App's own bots joins the loaded level; a refusal is a warning.
    void add_bot(std::string name, std::optional<std::int32_t> skill);
    // The level reset both loaders share: drop_previous_level, then reset_level_state.
    // load_map runs the first half before reading the file (a failed load keeps it) and the
    // second as its match restart.
    void reset_level(bool keep_bots);
    // Terrain, zone, placed props, match result, the lightning flash and a failed rig search.
    void drop_previous_level();
    // Projectiles, effects, the match counters, the bots unless kept, the triggers and their
    // latches, the speaker loops, and the player back to full life.
    void reset_level_state(bool keep_bots);

    // Level assets (level/), called by both loaders. load_sound_set fills the sound slots;
    // load_view_models the view and projectile models; load_level_props the built-in GLB props
    // (one load_pickup_prop each, in table order); load_player_rig is true once the shared bot
    // rig is loaded, and a failed search is not repeated before the next level.
    void load_sound_set();
    void load_view_models();
    void load_level_props();
    void load_pickup_prop(std::string_view name);
    bool load_player_rig();
    // One GLB prop: the first candidate under the asset roots (or the given roots) that parses,
    // pre-transformed when asked, its lights kept in prop_lights and its mesh registered under
    // the name.
    void load_glb_asset(std::string_view name, std::span<const std::string> candidates,
                        std::optional<glm::mat4> pre_transform);
    void load_glb_asset(std::string_view name, std::span<const std::string> candidates,
                        std::optional<glm::mat4> pre_transform, std::span<const std::filesystem::path> roots);

    // The segment through the BSP world (content mask `mask`) or the terrain (match/fire.cpp).
    LevelHit trace_level(glm::vec3 from, glm::vec3 to, std::uint32_t mask) const;

    // The prop editor (ui/editor.cpp): the crosshair's hit on the level (4096 units from the
    // eye), picking the nearest prop, a click on the panel or in the world, the panel's actions
    // (a spawn at the click)
    // and the spawn request of ed_spawn.
    std::optional<glm::vec3> crosshair_hit() const;
    void ed_pick();
    void editor_click(float x, float y);
    void apply_editor_action(const EditorAction& action, glm::vec2 click);
    void ed_spawn(std::string_view name, std::optional<float> scale);
    // The radius of the prop mesh registered under the name, if any.
    std::optional<float> prop_model_radius(std::string_view name) const;

    // The edits file and GLB import (level/edits.cpp). The default edits name follows the
    // loaded level. save_edits writes the props the user placed under the first asset root
    // (else "."); load_edits appends those of the first root that has the file.
    std::string edits_default_name() const;
    void save_edits(std::string_view name);
    void save_edits(std::string_view name, std::span<const std::filesystem::path> roots);
    void load_edits(std::string_view name);
    void load_edits(std::string_view name, std::span<const std::filesystem::path> roots);
    // The GLB at `path` as the prop mesh `name`, with its automatic scale 30 / radius.
    void load_prop_glb(std::string_view name, std::string_view path);
    // Starts the file dialog (one at a time); poll_import_dialog, once a frame, imports the
    // chosen file and makes it the active prop.
    void import_glb_dialog();
    void poll_import_dialog();

    // Hosting (net/hosting.cpp): the listen server when the network mode is the server, else
    // null; the executor's addbot, kick and restart while hosting, with their console lines.
    ServerState* server();
    bool hosting() const { return std::holds_alternative<net_mode::Server>(net_mode); }
    void host_add_bot(std::string name, std::optional<std::int32_t> skill);
    void host_kick(std::uint8_t slot);
    void host_restart();
    // The connection when the network mode is the client, else null (net/client_mode.cpp).
    ClientConn* client();
    const ClientConn* client() const;
    // The executor's Say as a client: the text goes to the server, which echoes it as a chat
    // event; false when there is no client or its link has failed.
    bool client_say(std::string_view text);

    // The client's and the demo's mirror of one snapshot (net/snapshot_apply.cpp), at most once a
    // frame: the own state with the unacknowledged commands replayed by the server's rules,
    // scores, remote players and entities, names, taken pickups, then the events in order.
    void apply_snapshot(net::Snapshot snapshot, std::vector<net::UserCmd> commands);
    // A slot's name in the kill feed: the name table's entry as a client, "slot {}" without one
    // and always in demo playback.
    std::string slot_name(std::uint8_t slot) const;

    // The timing phase of a frame: the step since the previous frame (at most 0.1 s), recorded in
    // the frame-time ring. Returns the step.
    float advance_frame_clock(std::chrono::steady_clock::time_point now);

    // One frame after its timing (frame/frame.cpp), phases 2 to 15 in their fixed order with
    // their gates; the window's redraw runs it, and tests and benchmarks drive it with their own
    // step.
    void run_frame(EventLoop& loop, float dt);
    // Phase 5 (frame/local_player.cpp): the local player's fixed-step movement, jump pads,
    // teleporters, hurt zones, water and air, falls, jump and landing sounds, footsteps. Runs
    // whatever the gate; run_frame calls it only when local_player_gate() holds.
    void local_player_phase(float dt);
    // Console closed, alive, no match result.
    bool local_player_gate() const;
    // Phase 10 (frame/firing.cpp): the player's trigger and rate of fire, then the bots' respawn.
    void firing_phase();
    // Input (frame/input.cpp): the keyboard, text, cursor, wheel and button arms of window_event,
    // each routed to the console, the menu, the editor (mouse only) or the game.
    void key_input(EventLoop& loop, const window_event::KeyboardInput& key);
    void text_input(const window_event::TextInput& text);
    void cursor_moved(const window_event::CursorMoved& cursor);
    void mouse_wheel(const window_event::MouseWheel& wheel);
    void mouse_input(EventLoop& loop, const window_event::MouseInput& button);
    // A spectator's next (+1) or previous (-1) live player to follow; none alive stops
    // following (net/remote_tracks.cpp).
    void cycle_spectate_target(int direction);
    // Opening clears the held input, frees the mouse and starts text input; closing stops text
    // input and, with `grab` and the menu closed, grabs the mouse again.
    void set_console_open(bool open, bool grab);
    // Escape in game: the menu opens on its main page, a track walk starts, the held input is
    // cleared and the mouse freed.
    void open_menu();
    // SDL's text events; nothing without a window.
    void set_text_input(bool on);
    // The phases other parts of the frame fill, each a fixed call of run_frame:
    // 2, the client, demo or server step (frame/network.cpp);
    void network_phase(float dt);
    // 8 and 9, the battle-royale zone and the bots (frame/combat.cpp); run_frame gates the bots
    // on a running match;
    void zone_phase(float dt);
    void bots_phase(float dt);
    // 11, projectiles and explosions (frame/explosions.cpp), only with a level loaded;
    void projectiles_phase(float dt);
    // Phase 11's explosions, in order, then what they left: hits, frags, medal, kill feed,
    // damage numbers, gibs and drops.
    void apply_explosions(std::span<const game::Detonation> detonations);
    // After phase 11 in every frame: the flashes and recent explosions that expired go.
    void expire_effects();
    // 12, pickups, powerups and the match end (frame/pickups.cpp);
    void pickups_phase(float dt);
    // 14 and 15, the scene and the 2-D overlays (frame/scene.cpp, frame/overlays.cpp), only
    // with a renderer. The scene writes the camera, empties the renderer's per-frame lists
    // (2-D layer, MD3 lists, beams) and queues this frame's lights, props, models, beams and
    // coronas.
    void scene_phase(float dt);
    void overlays_phase();
    // Scene step 9 (frame/rig_pose.cpp): the bots, then the frame's remote players, while the
    // player rig is held; the heightmap only on terrain levels.
    void pose_players(float dt);
    // Three MD3 draws per character (lower body, upper body, head) on the renderer's world list,
    // in list order. pose_rig also moves each bot's smoothed motion and flung body on by dt.
    // Nothing is posed without the renderer's MD3 part or with a part of the rig missing.
    static void pose_rig(renderer::Renderer& renderer, const PlayerRig& rig,
                         std::vector<game::ArenaBot>& bots, float t, float dt,
                         const terrain::Heightmap* heightmap);
    static void pose_remote_players(renderer::Renderer& renderer, const PlayerRig& rig,
                                    std::span<const RemotePose> poses, float t);
    // A damage number for damage the local player took, at `position` (the origin 40 up).
    void push_damage_number(glm::vec3 position, std::int32_t amount);
    // The feedback lists (match/feeds.cpp): a number for damage the local player dealt, which
    // also feeds the damage combo; the kill marker above a bot the player killed; a medal (0
    // humiliation, 1 excellent, 2 impressive) shown for 2 s.
    void push_dealt_damage_number(glm::vec3 position, std::int32_t amount);
    void push_kill_marker(glm::vec3 bot_position);
    void push_medal(std::uint8_t kind);
    // True while the server (or a demo) decides the player's damage and deaths: phase 5 then
    // only moves the player and runs the pads and teleporters.
    bool remote_authority() const;

    // Core services.
    std::shared_ptr<common::CvarRegistry> cvars = std::make_shared<common::CvarRegistry>();
    // The environment as the App reads it (KR_AUTOSHOT, KR_SPAWN_BOTS, the per-user folder).
    EnvGetter env = process_env;
    // The config file that was there at start but could not be read: the exit save moves it
    // aside instead of overwriting what the user had.
    std::optional<std::filesystem::path> unreadable_config;
    std::shared_ptr<CommandQueue> command_queue = std::make_shared<CommandQueue>();
    std::shared_ptr<common::CommandRegistry> commands = std::make_shared<common::CommandRegistry>();
    common::Console console{cvars, commands};
    std::shared_ptr<const filesystem::Vfs> vfs;

    // Network and demo.
    NetMode net_mode;
    std::string userinfo;

    // Front end and platform.
    Menu menu;
    MusicTrackWalk music_walk;
    MapDownloader map_downloader;
    std::optional<std::string> start_map;
    std::uint32_t window_width = 0;
    std::uint32_t window_height = 0;
    // From the first resume on; the renderer (and its GL context) goes before the window.
    std::shared_ptr<gpu::Window> window;
    // The window's pointer, full-screen and size requests (window/sdl_window_ops.hpp), made with
    // the window; tests give a fake.
    std::unique_ptr<WindowOps> window_ops;
    std::optional<renderer::Renderer> renderer;
    bool mouse_captured = false;
    HeldInput held;
    std::chrono::steady_clock::time_point frame_clock;
    std::array<float, kFrameTimeCount> frame_times{};
    std::size_t frame_time_cursor = 0;
    // The game clock: phase 7 adds each frame's step to game_clock and publishes it as
    // game_time, so the clock keeps counting milliseconds after days. Code that sets the clock
    // sets game_clock.
    double game_clock = 0.0;
    float game_time = 0.0f;
    VrPlaceholder vr;
    bool vr_requested = false;  // --vr: only the overlay's tag shows it
    // Window pixels of the cursor's last position.
    glm::vec2 cursor_pos{0.0f};
    // Set by a Backquote toggle until the next other key press: the text SDL sends for the
    // toggling key is not typed.
    bool drop_toggle_text = false;
    bool stats_panel = false;
    bool frame_time_overlay = false;

    // Level.
    std::optional<game::World> world;
    std::shared_ptr<const terrain::Heightmap> terrain;
    std::optional<terrain::BrZone> zone;
    std::vector<PlacedProp> placed_props;
    std::vector<PlacedPropTransform> placed_prop_transforms;  // the scene's, by index in placed_props
    std::vector<game::MapPickup> pickups;
    TriggerList<JumpPad> jump_pads;
    TriggerList<TeleportTrigger> teleports;
    TriggerList<HurtZone> hurt_zones;
    std::vector<std::uint32_t> speaker_loops;  // the level's looping speakers
    // The pad and the teleporter the player stands in, so each fires once per entry.
    std::optional<std::size_t> last_jump_pad;
    std::optional<std::size_t> last_teleport;
    // Item models by path, shared by every pickup that shows them.
    std::map<std::string, game::ModelHandle> md3_cache;
    // The lights of each GLB prop, by prop name, from its latest load.
    std::map<std::string, std::vector<model::GlbLight>> prop_lights;
    // The bytes of the last GLB file read, its storage reused by the next prop load.
    std::vector<std::uint8_t> glb_read_buffer;
    // The MD3 weapon held in view, at most one per weapon, in weapon order.
    std::vector<std::pair<game::Weapon, game::ModelHandle>> view_models;

    // Local player.
    game::MoveState player_move = initial_player_move();
    game::MoveParams move_params;
    game::Health health;
    std::array<std::int32_t, 10> ammo = initial_ammo();  // slot = weapon number + 1
    std::uint32_t owned_weapons = weapon_bit(game::Weapon::Gauntlet) | weapon_bit(game::Weapon::Machinegun);
    game::Weapon weapon = game::Weapon::Machinegun;
    game::Weapon previous_weapon = game::Weapon::Machinegun;
    std::optional<game::Holdable> holdable;
    std::array<std::optional<float>, game::kPowerupCount> powerups{};
    // Set once the expiry warning of a powerup has sounded; a new grant clears it.
    std::array<bool, game::kPowerupCount> powerup_warned{};
    // The screen tint of the last powerup grant, shown until powerup_tint_until.
    glm::vec4 powerup_tint{0.0f};
    float powerup_tint_until = 0.0f;
    std::uint32_t frags = 0;
    std::uint32_t deaths = 0;
    std::uint32_t frag_streak = 0;
    std::uint8_t team = 0;  // a client's side from the snapshots: 1 red, 2 blue, else none
    float spawn_protection_until = 0.0f;
    float last_fire_time = -std::numeric_limits<float>::infinity();
    float weapon_switch_time = -std::numeric_limits<float>::infinity();
    std::optional<Killer> death_killer;
    std::optional<Killer> last_killer;
    // Spectator state of a client: following `followed_slot`, else flying freely.
    bool spectating = false;
    bool following = false;
    std::uint8_t followed_slot = 0;
    // The client's other players and moving entities of the last applied snapshot.
    RemoteTracks remote_tracks;
    std::map<std::uint32_t, RemoteEntity> remote_entities;
    // Names by slot from the last snapshot that carried any; scores of every player seen (kept
    // after it leaves); the pickup ids the last snapshot reported taken.
    std::map<std::uint8_t, std::string> player_names;
    std::map<std::uint8_t, ScoreEntry> scores;
    std::set<std::uint16_t> taken_pickups;
    // Unspent time of the fixed movement steps (at most 0.064 s).
    float move_accumulator = 0.0f;
    // Armed by a jump, a jump pad, a teleport or a blast; cleared by the landing that ends it.
    bool airborne = false;
    float landed_at = -std::numeric_limits<float>::infinity();  // the last hard landing
    std::string death_cause;                                    // with death_killer: what the player died of
    std::int32_t armor = 0;
    std::optional<float> respawn_at;  // pending respawn of the player
    float last_respawn_at = 0.0f;
    float next_fire_at = 0.0f;
    float air = 12.0f;
    float next_drown_at = 0.0f;
    float next_bubble_at = 0.0f;
    float regen_accumulator = 0.0f;
    float zone_damage_remainder = 0.0f;  // the fraction of a hit point carried to the next frame
    float hurt_flash_until = 0.0f;
    float armor_flash_until = 0.0f;
    float damage_dir_until = 0.0f;
    glm::vec3 damage_dir{0.0f};  // where the last hit came from
    float shake = 0.0f;
    float shake_until = 0.0f;
    // The lightning of terrain levels.
    float screen_flash_until = 0.0f;
    float next_lightning_at = std::numeric_limits<float>::infinity();
    // The next low-health heartbeat; 0 while the health is at 40 or more.
    float next_heartbeat_at = 0.0f;
    float bob_phase = 0.0f;
    float step_phase = 0.0f;  // bob phase of the last footstep
    std::optional<std::size_t> footstep_last;
    float crouch_view_offset = 0.0f;
    // The view the scene builds: the eased camera lean (-1 left .. 1 right), the widening of
    // the last hit or kill (degrees, fading until fov_kick_until), and the view weapon's lag
    // (sideways, vertical; each within -3..3) behind the camera angles of the previous frame.
    float lean = 0.0f;
    float fov_kick = 0.0f;
    float fov_kick_until = 0.0f;
    glm::vec2 view_sway{0.0f};
    float last_view_yaw = 0.0f;
    float last_view_pitch = 0.0f;

    // Match.
    std::optional<Killer> match_result;  // set once the match is over
    float match_start = 0.0f;            // bots and the match clock wait for it
    float match_clock_origin = 0.0f;
    bool first_blood = false;
    std::optional<std::uint32_t> last_frags_left;  // last count told by the announcer
    std::uint32_t shots_fired = 0;
    std::uint32_t hits = 0;
    std::uint32_t time_warnings = 0;
    float last_frag_at = -std::numeric_limits<float>::infinity();
    float chat_cooldown = 0.0f;   // shared by every bot line
    float taunt_cooldown = 0.0f;  // the player's own
    bool quick_chat_open = false;
    float quick_chat_opened_at = 0.0f;

    // Bots and remote players.
    std::uint8_t initial_bots = 0;
    std::vector<game::ArenaBot> bots;
    std::uint32_t next_bot_id = 1;  // ArenaBot::id is never reused
    // Set once, by the first search that finds a complete character folder.
    std::optional<PlayerRig> player_rig;
    std::optional<RigMiss> rig_miss;  // until the next level
    // The remote players to draw this frame; empty outside client and demo modes.
    std::vector<RemotePose> remote_poses;

    // Effects and feeds.
    std::vector<Particle> particles;
    std::vector<KillFeedEntry> kill_feed;
    std::vector<ChatLine> chat_feed;
    std::vector<DamageNumber> damage_numbers;
    std::vector<Banner> banners;
    std::vector<PickupMessage> pickup_messages;  // the newest kPickupMessageCount
    std::vector<Medal> medals;
    std::vector<game::FlashEffect> flashes;
    std::vector<game::Projectile> projectiles;
    std::vector<RecentExplosion> recent_explosions;

    // Weapon fire feedback, written by fire_weapon.
    float next_click_time = 0.0f;  // earliest next dry-fire click
    float muzzle_flash_until = 0.0f;
    float recoil_kick = 0.0f;
    float recoil_pitch = 0.0f;
    float recoil_yaw = 0.0f;
    float hit_marker_until = 0.0f;
    float kill_marker_until = 0.0f;
    float crosshair_pulse_until = 0.0f;
    float crosshair_pulse_size = 0.0f;
    std::int32_t damage_combo = 0;  // running damage total shown by the HUD
    float damage_combo_time = 0.0f;
    bool rail_hit_streak = false;  // the previous railgun shot hit

    // Projectile models (none until loaded).
    game::ModelHandle rocket_model;
    game::ModelHandle plasma_model;
    game::ModelHandle grenade_model;

    // Audio: absent without an output device.
    std::shared_ptr<sound::SoundSystem> sound;
    // Set while the player's head is in water; the audio phase lowers the master volume then.
    bool underwater = false;
    // What the audio phase last applied: the volume cvars' modification counts and the water.
    struct AppliedVolumes {
        std::optional<std::uint32_t> master_count;
        std::optional<std::uint32_t> music_count;
        bool underwater = false;
    };
    AppliedVolumes applied_volumes;

    // Sound slots, filled by the level's sound set.
    std::optional<sound::SoundHandle> sfx_jump;
    std::optional<sound::SoundHandle> sfx_fall;  // landing
    std::optional<sound::SoundHandle> sfx_water_in;
    std::optional<sound::SoundHandle> sfx_water_out;
    std::optional<sound::SoundHandle> sfx_jumppad;
    std::optional<sound::SoundHandle> sfx_telein;
    std::optional<sound::SoundHandle> sfx_teleout;
    std::vector<sound::SoundHandle> sfx_footsteps;
    std::vector<std::pair<game::Weapon, sound::SoundHandle>> sfx_fire;  // at most one per weapon
    std::optional<sound::SoundHandle> sfx_pain25;
    std::optional<sound::SoundHandle> sfx_pain50;
    std::optional<sound::SoundHandle> sfx_weapon_pickup;
    std::optional<sound::SoundHandle> sfx_ammo_pickup;
    std::optional<sound::SoundHandle> sfx_noammo;
    std::optional<sound::SoundHandle> sfx_weapon_change;
    std::optional<sound::SoundHandle> sfx_explosion;
    std::optional<sound::SoundHandle> sfx_hit;
    std::optional<sound::SoundHandle> sfx_kill_confirm;  // also the frag sound
    std::vector<sound::SoundHandle> sfx_taunts;
    std::optional<sound::SoundHandle> sfx_humiliation;
    std::optional<sound::SoundHandle> sfx_one_frag;
    std::optional<sound::SoundHandle> sfx_two_frags;
    std::optional<sound::SoundHandle> sfx_three_frags;
    std::optional<sound::SoundHandle> sfx_excellent;
    std::optional<sound::SoundHandle> sfx_impressive;
    std::optional<sound::SoundHandle> sfx_powerup_warn;
    std::optional<sound::SoundHandle> sfx_powerup_end;  // a powerup wearing off

    // Editor and tools.
    bool editor_on = false;
    EditorPanel editor_panel;
    std::optional<std::string> active_prop;
    std::optional<std::size_t> selected_prop;
    std::map<std::string, float> prop_scales;
    // The loaded level's file stem, kept by both loaders: it names the level's edits file.
    std::optional<std::string> level_stem;
    // The running import dialog, if any (shared: the type is complete only in level/).
    std::shared_ptr<FileDialog> import_dialog;
    // Test seams. Without a renderer, the prop meshes load_glb_asset would have registered
    // (name → radius) when set; a save whose write fails after that many bytes.
    std::optional<std::map<std::string, float, std::less<>>> headless_prop_radii;
    std::optional<std::size_t> edits_fail_after;
    bool auto_shot_taken = false;

    // Set when the window or the renderer could not be created: the program then exits with a
    // failure status once the config is written.
    std::optional<std::string> fatal_error;

    static constexpr std::uint32_t weapon_bit(game::Weapon w) { return 1u << (static_cast<unsigned>(w) + 1); }

private:
    static game::MoveState initial_player_move() {
        game::MoveState m;
        m.on_ground = 1;
        return m;
    }
    static std::array<std::int32_t, 10> initial_ammo() {
        std::array<std::int32_t, 10> a{};
        a[static_cast<std::size_t>(game::Weapon::Machinegun) + 1] = 100;
        return a;
    }

    // `record`, the demo to write, is for a client only: other modes ignore it, silently.
    void set_up_net_mode(NetModeRequest request, std::uint8_t bots,
                         const std::optional<std::filesystem::path>& record);
    // The server request of set_up_net_mode (net/hosting.cpp): the listen server with its
    // `bots` bots, or solo when it cannot bind.
    void host_server(const net_request::Server& request, std::uint8_t bots);
    // The client request (net/client_mode.cpp): the connection bound to a local port, or solo
    // with a warning when it cannot bind; it records to `record` when one is given.
    void connect_client(const net_request::Client& request, const std::optional<std::filesystem::path>& record);
    // Score, result and shot counters of a new match, whose clock starts after the countdown.
    void reset_match_counters();

    // The parts of fire_weapon (match/fire.cpp).
    void play_fire_sound(game::Weapon w, glm::vec3 eye);
    void launch_projectile(game::Weapon w, bool alt, bool quad, glm::vec3 dir);
    void fire_hitscan(game::Weapon w, bool alt, bool quad, glm::vec3 eye, const game::ViewAxes& axes);
    void finish_shot_feedback(game::Weapon w, bool hit, bool direct_kill, bool humiliation);
    void dry_fire();

    // The parts of key_input (frame/input.cpp).
    void console_key(NamedKey key);
    void menu_key(EventLoop& loop, std::string_view code);
    void game_key(std::string_view code);

    void first_resume(EventLoop& loop);
    void mouse_look(double dx, double dy);
    void frame(EventLoop& loop);
    void frame_end(EventLoop& loop);
    bool console_open() const;
};

}  // namespace kr::engine
