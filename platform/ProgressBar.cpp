/*
 * Shows a position and a caption while limiting how often they are drawn. Both setters store their
 * value and call changed, which draws at once or leaves it to the pending_ timer; draw takes the
 * newest values, so those in between may never be shown.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int FrameMs = 33;
}

ProgressBar::ProgressBar(QWidget *parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, &ProgressBar::draw);
}

void ProgressBar::setPosition(double value) {
    position_ = value;
    changed();
}

void ProgressBar::setCaption(const QString &text) {
    caption_ = text;
    changed();
}

void ProgressBar::changed() {
    if (!sinceShown_.isValid() || sinceShown_.elapsed() >= FrameMs)
        draw();
    else if (!pending_.isActive())
        pending_.start(FrameMs - int(sinceShown_.elapsed()));
}

void ProgressBar::draw() {
    sinceShown_.restart();
    pending_.stop();
    // NaN and infinity count as 0, since lround could not turn them into a usable number.
    const double shown = std::clamp(std::isfinite(position_) ? position_ : 0.0, 0.0, 100.0);
    setValue(static_cast<int>(std::lround(shown)));
    QString format = caption_;
    format.replace(QStringLiteral("%"), QStringLiteral("%%"));
    setFormat(format);
}

// A caption longer than the bar (a note of the checker's) ends in an ellipsis when drawn; the
// bar's tooltip holds it whole.
QString ProgressBar::text() const {
    return fontMetrics().elidedText(QProgressBar::text(), Qt::ElideRight, std::max(0, width() - 12));
}
