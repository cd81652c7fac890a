#pragma once
#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct ProgramResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

// Runs a program to its end with the given arguments, extra environment and standard input.
ProgramResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                         const std::vector<std::pair<std::string, std::string>> &environment = {},
                         const std::string &input = "");
