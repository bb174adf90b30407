/*
 * Runs a file chooser as a child process and turns its output and exit status into one outcome,
 * without making the frame wait. start() tries the programs in order and hands the pid and the
 * pipe's read end to a FileDialog. Each poll() moves what is in the pipe to output_ and then
 * checks for the exit; reaped_ records that the child has been collected, so that neither a later
 * poll() nor the destructor waits for that pid again.
 */
#include "engine/level/file_dialog.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kr::engine {

std::vector<DialogProgram> import_dialog_programs(std::string_view home) {
    return {
        {"zenity",
         {"--file-selection", "--title=" + std::string(kImportDialogTitle),
          "--file-filter=glTF binary | *.glb *.GLB"}},
        {"kdialog",
         {"--title", std::string(kImportDialogTitle), "--getopenfilename",
          home.empty() ? std::string(".") : std::string(home), "*.glb *.GLB|glTF binary"}},
    };
}

namespace {

// One attempt; the child's pid, or the spawn's error.
int spawn_one(const DialogProgram& program, int out_write, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0) return e;
    int error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy on descriptor 1 does not inherit close-on-exec, so it survives into the program
    // while the pipe's own descriptors are closed.
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, out_write, 1);
    // Our sockets (the game's UDP port among them) are not all close-on-exec.
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (error == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.program.c_str()));
        for (const std::string& arg : program.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        error = posix_spawnp(&pid, program.program.c_str(), &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

}  // namespace

std::shared_ptr<FileDialog> FileDialog::start(std::span<const DialogProgram> programs, int& error) {
    // Stands as the result when the list is empty.
    error = ENOENT;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = errno;
        return nullptr;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    for (const DialogProgram& program : programs) {
        pid_t pid = -1;
        error = spawn_one(program, fds[1], pid);
        // Only a missing program moves on to the next one. After any other result our write end is
        // closed, as the pipe reports end of file only once no writer is left.
        if (error == ENOENT) continue;
        ::close(fds[1]);
        if (error != 0) {
            ::close(fds[0]);
            return nullptr;
        }
        return std::shared_ptr<FileDialog>(new FileDialog(pid, fds[0]));
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return nullptr;
}

FileDialog::~FileDialog() {
    if (!reaped_) {
        // The App is going: the dialog's answer has no one to take it.
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(out_);
}

void FileDialog::drain() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EAGAIN, EOF or an error: nothing more now
        // Past the limit the rest is read and dropped, so the child never blocks on us.
        const std::size_t room = kMaxDialogOutput + 1 - std::min(output_.size(), kMaxDialogOutput + 1);
        // With 4000 bytes held and 4096 read, room is 97: output_ stops at 4097, one past the
        // limit, which is enough to set overlong_.
        output_.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        if (output_.size() > kMaxDialogOutput) overlong_ = true;
    }
}

std::optional<DialogOutcome> FileDialog::poll() {
    if (reaped_) return std::nullopt;
    // Comes before the exit check: a child blocked on a full pipe could not exit.
    drain();
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0) return std::nullopt;
    reaped_ = true;
    if (done < 0) return dialog_outcome::Failed{-1};
    drain();  // what it wrote just before exiting
    // Tested before the exit code, so a cut-off path is never returned as chosen, even after exit
    // 0.
    if (overlong_) return dialog_outcome::Failed{-1};
    // A child killed by SIGKILL (9) gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 1) return dialog_outcome::Cancelled{};
    if (code != 0) return dialog_outcome::Failed{code};
    std::string path = std::move(output_);
    if (path.ends_with('\n')) path.pop_back();
    return dialog_outcome::Chosen{std::move(path)};
}

}  // namespace kr::engine
