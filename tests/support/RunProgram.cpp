/*
 * Runs a child process with its three standard streams redirected to files in a temporary folder,
 * then gathers its exit code, output and running time. The folder lives until the function
 * returns, so both output files are read back before its destructor removes them.
 */
#include "RunProgram.h"

#include "Process.h"
#include "TempDir.h"

#include <map>

extern char **environ;

ProgramResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                         const std::vector<std::pair<std::string, std::string>> &environment,
                         const std::string &input) {
    TempDir dir;
    ProcessSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.stdinPath = dir.write(QStringLiteral("in"), QByteArray::fromStdString(input)).toStdString();
    spec.stdoutPath = dir.file(QStringLiteral("out")).toStdString();
    spec.stderrPath = dir.file(QStringLiteral("err")).toStdString();
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        // Only the first '=' splits: "A=b=c" gives name "A" and value "b=c".
        const size_t eq = entry.find('=');
        env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    // Applied after the inherited entries, so a caller's value replaces one of the same name, and
    // the child gets each name once.
    for (const auto &[name, value] : environment)
        env[name] = value;
    for (const auto &[name, value] : env)
        spec.environment.push_back(name + "=" + value);

    ProgramResult result;
    const auto started = std::chrono::steady_clock::now();
    ChildProcess process;
    // If the start fails, exitCode keeps its initial -1.
    if (process.start(spec) == 0)
        result.exitCode = process.wait();
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    result.out = readBytes(QString::fromStdString(spec.stdoutPath)).toStdString();
    result.err = readBytes(QString::fromStdString(spec.stderrPath)).toStdString();
    return result;
}
