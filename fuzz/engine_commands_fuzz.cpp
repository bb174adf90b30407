// The App's console commands on arbitrary lines: nothing crashes, editor values stay finite,
// edits names stay plain file names, and the integer parsers agree with one another.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/command.hpp"
#include "engine/app/commands.hpp"

namespace {

namespace ac = kr::engine::app_command;

void check_numbers(std::string_view token) {
    const auto u8 = kr::engine::parse_command_u8(token);
    const auto usize = kr::engine::parse_command_usize(token);
    const auto i32 = kr::engine::parse_command_i32(token);
    if (u8 && (!usize || *usize != *u8 || !i32 || *i32 != *u8)) std::abort();
    if (i32 && *i32 >= 0 && !token.starts_with('-') && (!usize || *usize != static_cast<std::uint64_t>(*i32)))
        std::abort();
}

bool plain_name(const std::string& name) {
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name != "..";
}

void check(const kr::engine::AppCommand& command) {
    if (const auto* m = std::get_if<ac::EdMove>(&command)) {
        if (!std::isfinite(m->dx) || !std::isfinite(m->dy) || !std::isfinite(m->dz)) std::abort();
    } else if (const auto* s = std::get_if<ac::EdScale>(&command)) {
        if (!std::isfinite(s->factor)) std::abort();
    } else if (const auto* r = std::get_if<ac::EdRotate>(&command)) {
        if (!std::isfinite(r->degrees)) std::abort();
    } else if (const auto* sp = std::get_if<ac::EdSpawn>(&command)) {
        if (sp->scale && !std::isfinite(*sp->scale)) std::abort();
    } else if (const auto* save = std::get_if<ac::EdSave>(&command)) {
        if (!plain_name(save->name)) std::abort();
    } else if (const auto* load = std::get_if<ac::EdLoad>(&command)) {
        if (!plain_name(load->name)) std::abort();
    } else if (const auto* say = std::get_if<ac::Say>(&command)) {
        if (say->text.empty()) std::abort();
    }
}

struct Wiring {
    std::shared_ptr<kr::common::CommandRegistry> commands = std::make_shared<kr::common::CommandRegistry>();
    std::shared_ptr<kr::engine::CommandQueue> queue = std::make_shared<kr::engine::CommandQueue>();

    Wiring() {
        kr::engine::register_app_commands(*commands, queue,
                                          [](const char*) { return std::optional<std::string>(); });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Wiring wiring;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        for (const auto& token : kr::common::tokenize_command_line(line)) check_numbers(token);
        wiring.commands->dispatch(line);
        start = end + 1;
    }
    for (const auto& command : wiring.queue->take_all()) check(command);
    return 0;
}
