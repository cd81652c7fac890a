#include "RunWriter.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orvaprobe {
namespace {
std::string bootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// Field 22 of /proc/PID/stat, after the command's parenthesis (which may hold spaces).
std::string startTimeOf(const std::string &pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}
} // namespace

std::string thisRunWriter() {
    const std::string pid = std::to_string(::getpid());
    return bootId() + " " + pid + " " + startTimeOf(pid);
}

bool runWriterAlive(const std::string &writer) {
    std::istringstream parts(writer);
    std::string boot, pid, start;
    if (!(parts >> boot >> pid >> start) || boot != bootId())
        return false;
    return startTimeOf(pid) == start;
}

} // namespace orvaprobe
