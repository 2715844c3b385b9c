// Runs a program of the build as a child process with a deadline and answers its exit code and
// what it wrote to standard output and standard error (through files in a given folder).
#pragma once

#include "support/BoundedWait.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace testsupport
{

struct ProgramOutcome
{
    int status; // the exit code; -1 when killed by a signal or not ended in time
    std::string out, err;
};

// Runs `path` with `args` (argv[0] is `name`); its streams go to files in `folder`.
inline ProgramOutcome RunProgram(std::string const& path, std::string const& name,
                                 std::vector<std::string> const& args, std::string const& folder)
{
    std::vector<char*> argv{const_cast<char*>(name.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = folder + "/" + name + ".out", err = folder + "/" + name + ".err";
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    const int status = ExitCodeWithin(pid, kGuardMs, name);
    const auto read = [](std::string const& file)
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    return {status, read(out), read(err)};
}

} // namespace testsupport
