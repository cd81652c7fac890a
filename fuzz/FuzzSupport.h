#pragma once
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// A file of this fuzzer process's own, written anew for each input and removed at exit.
QString scratchFile(const uint8_t *data, size_t size);

// Starts the Qt side once, on the offscreen platform (pointer images need a GUI application).
void startQt(int *argc, char ***argv, bool gui);

// Stops the run at once when a property does not hold, so that the input is kept.
void require(bool holds, const char *what);
