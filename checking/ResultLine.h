#pragma once
#include <QString>

// One line of the checker's output: which list it files the site into, if any.
struct ResultLine {
    enum Verdict { None, Up, Down } verdict = None;
    bool isResult = false; // the line names a site
    QString site;
};
ResultLine parseResultLine(const QString &line);

// A site as the checker writes it in its line: control characters as \xNN.
QString lineForm(const QString &site);
