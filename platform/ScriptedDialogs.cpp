/*
 * Stands in for the user: a call records its request in shown, runs onShow if set, then takes its
 * answer from the front of the matching queue. Because the queue is read last, onShow can still
 * add or change the answer for the very box it is given.
 */
#include "ScriptedDialogs.h"

namespace {
template <typename T> T takeOr(std::deque<T> &queue, T fallback) {
    // front() on an empty deque is undefined, so the fallback must be settled first.
    if (queue.empty())
        return fallback;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}
} // namespace

int ScriptedDialogs::messageBox(const QString &text, int style, const QString &title) {
    shown.push_back({QStringLiteral("message"), text, style, title, {}, {}, {}});
    if (onShow)
        onShow(shown.back());
    // Only the low three bits choose the buttons, so higher style flags do not change the
    // fallback.
    const int fallback = (style & 7) == MsgStyle::YesNo ? MsgAnswer::Yes : MsgAnswer::Ok;
    return takeOr(messageAnswers, fallback);
}

QString ScriptedDialogs::inputBox(const QString &prompt, const QString &title) {
    shown.push_back({QStringLiteral("input"), prompt, 0, title, {}, {}, {}});
    if (onShow)
        onShow(shown.back());
    return takeOr(inputAnswers, QString());
}

QStringList ScriptedDialogs::openFiles(const FileDialogRequest &request) {
    shown.push_back({QStringLiteral("open"), request.title, 0, request.title, request, {}, {}});
    if (onShow)
        onShow(shown.back());
    return takeOr(openAnswers, QStringList());
}

QString ScriptedDialogs::saveFile(const FileDialogRequest &request) {
    shown.push_back({QStringLiteral("save"), request.title, 0, request.title, request, {}, {}});
    if (onShow)
        onShow(shown.back());
    return takeOr(saveAnswers, QString());
}

void ScriptedDialogs::showTable(const TableRequest &request) {
    Shown table{QStringLiteral("table"), request.text, 0, request.title, {}, {}, {}};
    // Rows are fetched at once, so later changes to the source leave the record as it was.
    for (qsizetype i = 0; i < request.rowCount; ++i)
        table.rows.append(request.row(i));
    table.headers = request.headers;
    shown.push_back(std::move(table));
    if (onShow)
        onShow(shown.back());
    // The queued answer is used up even when the request has no save function.
    if (takeOr(tableSaves, false) && request.save)
        request.save();
}

std::vector<ScriptedDialogs::Shown> ScriptedDialogs::messages() const {
    std::vector<Shown> out;
    for (const auto &s : shown)
        if (s.kind == QLatin1String("message"))
            out.push_back(s);
    return out;
}
