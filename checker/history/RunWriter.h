#pragma once
#include <string>

namespace orvaprobe {

// Which process writes a run: the boot, the process id and its start time, so that a run left
// "running" by a process that is gone (killed, or the machine restarted) is known as cut short.
std::string thisRunWriter();
bool runWriterAlive(const std::string &writer);

} // namespace orvaprobe
