#pragma once
// Runs a shell command for a test and returns what it printed on standard
// output; `status` receives its exit status, or -1 when it did not exit.
#include <sys/wait.h>

#include <cstdio>
#include <string>

inline std::string run_command(const std::string &command, int &status) {
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}
