#include "platform/ProgressBar.h"

#include <algorithm>
#include <cmath>

ProgressBar::ProgressBar(QWidget *parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
}

void ProgressBar::setPosition(double value) {
    position_ = value;
    const double shown = std::clamp(std::isfinite(value) ? value : 0.0, 0.0, 100.0);
    setValue(static_cast<int>(std::lround(shown)));
}

void ProgressBar::setCaption(const QString &text) {
    caption_ = text;
    QString format = text;
    format.replace(QStringLiteral("%"), QStringLiteral("%%"));
    setFormat(format);
}
