#pragma once
// Runs a program as a child process and collects its exit status and output, for tests of
// process-wide behaviour (logging set-up, the command line, start-up).
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kr::testsupport {

struct ProcessResult {
    int exit_code = -1;  // -1 when it could not start or did not exit normally
    std::string out;
    std::string err;
};

// `env_changes` maps a variable to its value, or to none to remove it; the rest of the
// environment is inherited.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env_changes = {},
                          const std::string& working_folder = {});

}  // namespace kr::testsupport
