/*
 * Turns the program's arguments into a Cli, or into a CliExit holding the exit code and texts when
 * the parser ends the run. Numeric options are bound to strings, checked by a decimal-only
 * validator while parsing and converted afterwards, when the text is known to fit its field.
 * Options without a default are copied only if they were given, which keeps "absent" apart from
 * "empty". Nothing is printed here: the caller gets the output as strings. The overload for a
 * vector of strings only builds an argv and forwards to the main one.
 */
#include "engine/startup/cli.hpp"

#include <sstream>

#include <CLI/CLI.hpp>

#include "common/text.hpp"
#include "engine/app/version.hpp"

namespace kr::engine {
namespace {

constexpr const char* kAbout = "Korva 3 FORGE EDITION — portage moderne de Korva III Arena";

constexpr const char* kBotsHelp =
    "Nombre de bots à spawn au démarrage.\n\n"
    "* En `--host` (serveur réseau) : ils tournent côté autoritatif. * En solo / `--connect` : ils sont "
    "locaux, drainés par `load_map` une fois la map chargée.\n\n"
    "**Défaut = 3** pour qu'un lancement nu (`kr.exe` double-cliqué ou via raccourci sans argument) ait quand "
    "même de la vie en jeu. Mettre `--bots 0` pour vraiment jouer seul.";

// Decimal only: the parser's own conversion would also take octal and hexadecimal forms.
std::optional<std::uint64_t> parse_decimal(const std::string& text, std::uint64_t max, std::string& why) {
    std::string_view digits(text);
    // One leading plus is allowed: "+5" gives 5, "+" alone counts as empty, and "++5" or "-5"
    // fails on its first remaining character.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) {
        why = "cannot parse integer from empty string";
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            why = "invalid digit found in string";
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit stops long input early. With a limit of 255, "256" goes 2, 25,
        // 256 and is refused, while "0008" passes as 8. For limits of up to 32 bits the 64-bit
        // value cannot overflow before this test.
        if (value > max) {
            why = "number too large to fit in target type";
            return std::nullopt;
        }
    }
    return value;
}

CLI::Validator decimal_up_to(std::uint64_t max) {
    // An empty string tells the parser that the value is accepted; other text becomes the error
    // message. The limit is captured by value because the validator outlives this call.
    return CLI::Validator(
        [max](std::string& text) {
            std::string why;
            return parse_decimal(text, max, why) ? std::string() : why;
        },
        "", "decimal");
}

// Used for the options kept as text. The path options --base, --record and --play do not carry it,
// so their values reach the file system layer as given.
const CLI::Validator kUtf8Text(
    [](std::string& text) { return common::is_valid_utf8(text) ? std::string() : std::string("invalid UTF-8"); },
    "", "utf-8");

// Meant for text that decimal_up_to has already accepted. It applies no limit of its own, so the
// range must have been checked before, and the fallback to 0 is not reached for such text.
std::uint64_t decimal_value(const std::string& text) {
    std::string why;
    return parse_decimal(text, ~std::uint64_t{0}, why).value_or(0);
}

}  // namespace

std::variant<Cli, CliExit> parse_cli(int argc, const char* const* argv) {
    Cli cli;
    CLI::App app{kAbout, std::string(kProgramName)};
    // The version flag ends parsing through an exception, as help does, so both leave by the catch
    // block below with code 0.
    app.set_version_flag("-V,--version", std::string(kProgramName) + " " + std::string(kVersion));

    // The parser keeps references to these strings and writes into them during parse, so they must
    // live as long as app does.
    std::string base, record, play, map, host, connect, team;
    // These texts are converted after every successful parse and so override the defaults in Cli.
    // A new default has to be changed here, in default_val, in Cli and, for the bots, in the help
    // text.
    std::string width = "1280", height = "720", max_clients = "8", bots = "3";

    auto* base_opt = app.add_option("--base", base,
                                    "Dossier de base contenant `basekr/` et les pk3 ; absent : $KR_BASE, puis "
                                    "détection automatique d'une installation boutique ou boîte")
                         ->type_name("BASE");
    // Each --mod takes exactly one value and may be repeated. "--mod a --mod b" yields a, b in
    // that order, while "--mod a b" does not swallow b as a second mod.
    app.add_option("--mod", cli.mods,
                   "Mods montés par-dessus `basekr`, dans l'ordre (ex: `--mod monmod --mod autremod`)")
        ->type_name("MODS")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(kUtf8Text);
    auto* map_opt = app.add_option("--map", map,
                                   "Map à charger au démarrage (chemin logique dans le VFS, ex `maps/krdm1.bsp`)")
                        ->type_name("MAP")
                        ->check(kUtf8Text);
    // As with the other flags below, giving it twice is an error and so is "--dedicated=false":
    // the flag is either present or not.
    app.add_flag("--dedicated", cli.dedicated, "Désactive la fenêtre + rendu (mode dedicated / headless)")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
    app.add_option("--width", width, "Largeur initiale de la fenêtre")
        ->type_name("WIDTH")
        ->default_val("1280")
        ->check(decimal_up_to(0xFFFFFFFFu));
    app.add_option("--height", height, "Hauteur initiale de la fenêtre")
        ->type_name("HEIGHT")
        ->default_val("720")
        ->check(decimal_up_to(0xFFFFFFFFu));
    // The parser itself does not exclude --host together with --connect or --play. All given
    // values are stored, and the code that reads Cli has to apply the precedence described in the
    // help texts.
    auto* host_opt = app.add_option("--host", host,
                                    "Héberge un serveur multijoueur autoritatif sur `addr:port` (ex: `--host "
                                    "0.0.0.0:27960`). Mutuellement exclusif avec `--connect` — `--connect` l'emporte")
                         ->type_name("HOST")
                         ->check(kUtf8Text);
    auto* connect_opt = app.add_option("--connect", connect,
                                       "Se connecte à un serveur distant (ex: `--connect 127.0.0.1:27960`). Si "
                                       "l'adresse est invalide, on retombe en solo avec un warning")
                            ->type_name("CONNECT")
                            ->check(kUtf8Text);
    app.add_option("--max-clients", max_clients, "Nombre max de clients côté serveur. Ignoré hors mode `--host`")
        ->type_name("MAX_CLIENTS")
        ->default_val("8")
        ->check(decimal_up_to(255));
    app.add_option("--bots", bots, kBotsHelp)->type_name("BOTS")->default_val("3")->check(decimal_up_to(255));
    app.add_flag("--vr", cli.vr,
                 "Active le chemin VR (OpenXR). Scaffold actuellement — en absence de runtime XR détecté, retombe "
                 "en rendu mono sans rien casser")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
    app.add_flag("--spectate", cli.spectate,
                 "Connect en spectateur — pas de body dans le monde, immunité aux dégâts/pickups, juste pour "
                 "regarder un match en cours. Ignoré hors mode `--connect`")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
    auto* team_opt = app.add_option("--team", team,
                                    "Équipe à rejoindre en mode TDM : `red`, `blue`, `free` (FFA). Ignoré hors "
                                    "mode `--connect`. Default = `free`")
                         ->type_name("TEAM")
                         ->check(kUtf8Text);
    auto* record_opt = app.add_option("--record", record,
                                      "Enregistre une démo (snapshots reçus) dans le fichier passé. Format simple "
                                      "`KRRD` v1 : header + records `(elapsed_ms u32, payload_len u32, bytes)`. "
                                      "Mode client uniquement")
                           ->type_name("RECORD");
    // Bound directly to the field, so it needs no copy after parsing. Only the encoding is
    // checked: a value other than "ffa" or "tdm" passes through to the caller, as an unlisted
    // --team does.
    app.add_option("--gametype", cli.gametype,
                   "Mode de jeu côté serveur : `ffa` (default) ou `tdm`. Ignoré hors mode `--host` — c'est le "
                   "serveur distant qui décide")
        ->type_name("GAMETYPE")
        ->default_val("ffa")
        ->check(kUtf8Text);
    app.add_flag("--no-friendly-fire", cli.no_friendly_fire,
                 "Désactive le friendly-fire en TDM. Sans effet en FFA (où il n'y a pas d'équipe). Ignoré hors "
                 "mode `--host`")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
    auto* play_opt = app.add_option("--play", play,
                                    "Lit une démo `.krrdm` enregistrée auparavant (cf. `--record`). Mutuellement "
                                    "exclusif avec `--connect` / `--host` ; si présent, l'emporte sur le solo et "
                                    "le multi")
                         ->type_name("PLAY");

    std::ostringstream out, err;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit writes the help, version or error text to these streams instead of the console and
        // returns the matching code. The partly filled cli is dropped.
        const int code = app.exit(e, out, err);
        return CliExit{code, out.str(), err.str()};
    }

    // An option tests true only if it appeared on the command line. Without the test, a missing
    // --map would become an empty path instead of nullopt.
    if (*base_opt) cli.base = std::filesystem::path(base);
    if (*map_opt) cli.map = map;
    if (*host_opt) cli.host = host;
    if (*connect_opt) cli.connect = connect;
    if (*team_opt) cli.team = team;
    if (*record_opt) cli.record = std::filesystem::path(record);
    if (*play_opt) cli.play = std::filesystem::path(play);
    // The casts lose nothing, because the validators capped width and height at 0xFFFFFFFF and the
    // two counts below at 255; "--bots 256" never gets this far.
    cli.width = static_cast<std::uint32_t>(decimal_value(width));
    cli.height = static_cast<std::uint32_t>(decimal_value(height));
    cli.max_clients = static_cast<std::uint8_t>(decimal_value(max_clients));
    cli.bots = static_cast<std::uint8_t>(decimal_value(bots));
    return cli;
}

std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& args) {
    // The pointers refer to the strings in args, which outlive the call. The result holds its own
    // copies, so it does not depend on args afterwards.
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return parse_cli(static_cast<int>(argv.size()), argv.data());
}

}  // namespace kr::engine
