#pragma once
#include <chrono>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct ProgramResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

// Starts args[0] with args, the environment envp and its standard streams on the given files
// (output files are created); -1 when it cannot start.
pid_t startProgram(std::vector<std::string> args, char **envp, const std::string &in,
                   const std::string &out, const std::string &err);

// Runs a program to its end with the given arguments, extra environment and standard input.
ProgramResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                         const std::vector<std::pair<std::string, std::string>> &environment = {},
                         const std::string &input = "");
