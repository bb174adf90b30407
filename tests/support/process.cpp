/*
 * Starts a child process with a chosen environment and working folder and gathers its output until
 * both streams close, then its exit status. run_small_game() prepares a folder tree with a pak and
 * a config, layers the environment and arguments, and hands over to run_process(). The caller can
 * then look for the picture under the same root with find_screenshot().
 */
#include "support/process.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kr::testsupport {

EnvChanges isolated_game_env(const std::filesystem::path& root) {
    return {{"XDG_CONFIG_HOME", (root / "cfg").string()},
            {"HOME", (root / "home").string()},
            {"APPDATA", std::nullopt},
            {"KR_SPAWN_BOTS", std::nullopt},
            {"LIBGL_ALWAYS_SOFTWARE", "1"},
            {"NO_COLOR", "1"},
            {"SPDLOG_LEVEL", std::nullopt}};
}

std::optional<std::filesystem::path> find_screenshot(const std::filesystem::path& root) {
    // Directory order is unspecified, so with several screenshots any of them may be returned.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("shot-") && name.ends_with(".tga")) return entry.path();
    }
    return std::nullopt;
}

ProcessResult run_small_game(const std::string& program, const TempTree& tree, const Pk3Writer& pak,
                             const std::vector<std::string>& args, const EnvChanges& env) {
    pak.write(tree.path("base/basekr/pak0.pk3"));
    tree.write("cfg/kr-forge/krconfig.cfg", "seta r_fullscreen \"0\"\n");
    EnvChanges all = isolated_game_env(tree.root());
    all["KR_AUTOSHOT"] = "1";
    // Applied last, so the caller can override or remove even the isolation settings and
    // KR_AUTOSHOT.
    for (const auto& [name, value] : env) all[name] = value;
    std::vector<std::string> all_args{"--base", tree.path("base").string(), "--width", "64", "--height",
                                      "48"};
    all_args.insert(all_args.end(), args.begin(), args.end());
    return run_process(program, all_args, all, tree.root().string());
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env_changes,
                          const std::string& working_folder) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        // Changed variables are left out here and appended below only if they have a value, so no
        // name appears twice.
        if (!env_changes.count(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : env_changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    // These pointers refer into the strings of env, which must not be modified or resized until
    // the spawn is done; the same holds for argv_text.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    ProcessResult result;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0) return result;
    if (pipe(err_pipe) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    pid_t pid = 0;
    // posix_spawn does not search PATH, so program must be a path to the file.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write ends, or the reads below would never see end of file and
    // the loop would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc == 0) {
        // Both pipes are polled together, because a child that fills one while the parent waits on
        // the other would block for ever.
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        int open_count = 2;
        while (open_count > 0) {
            if (poll(fds, 2, -1) < 0) break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    // poll ignores negative descriptors, so a finished stream stays in the array
                    // while the other is still read.
                    fds[i].fd = -1;
                    --open_count;
                } else {
                    (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
                }
            }
        }
        int status = 0;
        // A child killed by a signal has not exited normally, so exit_code stays -1.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
}

}  // namespace kr::testsupport
