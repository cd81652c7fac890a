#pragma once
#include <QString>
#include <QStringList>

// Reads a whole text file into lines, choosing the encoding from its byte-order mark.
// Raises Failure when the file cannot be opened or read. Never returns an empty list:
// a file without text gives one empty line.
QStringList ReadFileLines(const QString &path);

// True for the UTF-16 and UTF-32 marks; notes a UTF-8 mark in IsUtf8File().
bool IsUnicodeFile(const QString &path);
bool IsUtf8File();

// The two readers: the line reader cuts at LF (dropping a CR before it); the UTF-8 reader
// cuts only at CR LF.
QStringList ReadLinesWithFso(const QString &path);
QStringList ReadLinesUtf8(const QString &path);
QStringList SplitLines(const QString &text);
