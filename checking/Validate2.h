#pragma once
#include "Form1Controls.h"

#include <QHash>
#include <QStringList>

#include <functional>

// Where one check run keeps its files: a private folder made for the run. Without the folder
// (it could not be made) every path is empty, so nothing lands anywhere else.
struct RunFolder {
    QString path;
    QString checkerPath() const { return file(QStringLiteral("orvaprobe")); }
    QString messagePath() const { return file(QStringLiteral("message.txt")); }
    QString sitesPath() const { return file(QStringLiteral("sites.txt")); }
    QString reportPath() const { return file(QStringLiteral("report.jsonl")); }

  private:
    QString file(const QString &name) const { return path.isEmpty() ? QString() : path + u'/' + name; }
};

// Runs the checker once for every site of sites (each followed by one space) and files
// each reported site into upList or downList.
void Tandrel2(Form1Controls &form, const RunFolder &folder, const QString &sites,
              ListView &upList, ListView &downList);

class ErrorTrap;
class ResultFiling;
struct ResultLine;
// What becomes of a verdict (a result line with Up or Down, its site the exact text handed over).
using VerdictFiler = std::function<void(const ResultLine &result, ResultFiling &filing)>;
// What the caller tells the checker step: the item count by which the wait's bar creeps (never
// 0), and the list that the sites without a verdict stay in, as a failure report names it.
struct CheckerStep {
    int itemCount = 1;
    QString unfiledList;
};
// The checker run once for sites, under trap's statements 100-150, every verdict handed to
// fileVerdict as the checker writes it and, for what is left, after it ends.
void runChecker(Form1Controls &form, const RunFolder &folder, const QString &sites,
                const CheckerStep &step, ErrorTrap &trap, const VerdictFiler &fileVerdict);

// How the site texts reach the checker: as many as the system takes on the command line,
// the rest through its standard input.
struct CheckerArguments {
    // "check", "--", sites..., and "-0", "-" when stdinSites is not empty
    QStringList commandLine;
    QStringList stdinSites; // each ended by a NUL byte on the checker's input: never split
    qsizetype siteCount() const;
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

// A site as the checker writes it in its line: control characters as \xNN.
QString lineForm(const QString &site);

// The sites handed to one checker run, found again by the form its lines give them, so that a
// site is filed with the exact text it was handed over as.
class HandedOverSites {
  public:
    explicit HandedOverSites(const CheckerArguments &arguments);
    // The exact text of the next site handed over whose line form is printed; printed itself
    // when none is left (a checker that wrote a site it was not given).
    QString take(const QString &printed);

  private:
    QHash<QString, QStringList> byLineForm_;
};

// What the error report says of a checker run that failed (status is RunAndWait's result, not
// 0): the cause, the first lines the checker wrote that are not results, and how many of the
// sites it was given got no verdict, and that they stay in unfiledList. lines is what it wrote.
QString checkerFailure(int status, const QStringList &lines, qsizetype siteCount,
                       const QString &unfiledList);
