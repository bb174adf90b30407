#pragma once
// The import dialog as a child process that the frame polls: the first program of a list that
// exists is started with an argv (no shell), stdin from /dev/null, stdout to a non-blocking
// pipe and no other descriptor of ours. Its answer is the path it prints.
//
//   auto started = FileDialog::start(import_dialog_programs(home));
//   ... each frame: if (auto outcome = dialog->poll()) { ... }
//
// Destroying a dialog that still runs ends its child and reaps it.
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kr::engine {

struct DialogProgram {
    std::string program;            // looked up on PATH
    std::vector<std::string> args;  // without the program name
};
// zenity, then kdialog starting in `home`; both filter on *.glb / *.GLB.
std::vector<DialogProgram> import_dialog_programs(std::string_view home);

inline constexpr std::string_view kImportDialogTitle = "Importer un GLB pour le mode éditeur";
// More output than this is not a path.
inline constexpr std::size_t kMaxDialogOutput = 4096;

namespace dialog_outcome {
struct Chosen {
    std::string path;  // raw bytes, one trailing "\n" removed
};
struct Cancelled {};
struct Failed {
    int code;  // exit status, 128 + signal for a killed child, -1 for an overlong answer
};
}  // namespace dialog_outcome
using DialogOutcome = std::variant<dialog_outcome::Chosen, dialog_outcome::Cancelled, dialog_outcome::Failed>;

class FileDialog {
public:
    // None when no program of the list exists (`error` then holds ENOENT), or another spawn
    // error (in `error`).
    static std::shared_ptr<FileDialog> start(std::span<const DialogProgram> programs, int& error);
    ~FileDialog();
    FileDialog(const FileDialog&) = delete;
    FileDialog& operator=(const FileDialog&) = delete;

    // Reads what the child printed; its outcome once it has exited, none while it runs.
    std::optional<DialogOutcome> poll();
    pid_t pid() const { return pid_; }

private:
    FileDialog(pid_t pid, int out) : pid_(pid), out_(out) {}
    void drain();

    pid_t pid_;
    int out_;
    bool reaped_ = false;
    bool overlong_ = false;
    std::string output_;
};

}  // namespace kr::engine
