#pragma once
#include "app/shell/Form1Controls.h"

#include <QStringList>

// Where one check run keeps its files: a private folder made for the run.
struct RunFolder {
    QString path;
    QString checkerPath() const { return path + QStringLiteral("/orvaprobe"); }
    QString messagePath() const { return path + QStringLiteral("/message.txt"); }
    QString sitesPath() const { return path + QStringLiteral("/sites.txt"); }
};

// Runs the checker once for every site of sites (each followed by one space) and files
// each reported site into upList or downList.
void Tandrel2(Form1Controls &form, const RunFolder &folder, const QString &sites,
              ListView &upList, ListView &downList);

// How the site texts reach the checker: as many as the system takes on the command line,
// the rest through its standard input.
struct CheckerArguments {
    QStringList commandLine; // "check", "--", sites..., and "-" when stdinSites is not empty
    QStringList stdinSites;
};
CheckerArguments checkerArguments(const QString &sites, qsizetype commandLineBudget);
// The room for site texts on the command line of this system.
qsizetype commandLineBudget();

// One line of the checker's output: which list it files the site into, if any.
struct ResultLine {
    enum Verdict { None, Up, Down } verdict = None;
    bool isResult = false; // the line names a site
    QString site;
};
ResultLine parseResultLine(const QString &line);
