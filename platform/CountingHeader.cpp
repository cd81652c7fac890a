/*
 * Paints a number over the header's first section and answers tooltip events. Both texts are
 * fetched through callbacks when needed, so the owner must ask for a repaint when the number
 * changes.
 */
#include "CountingHeader.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

CountingHeader::CountingHeader(std::function<int()> count, QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent), count_(std::move(count)) {}

QString groupedNumber(qsizetype value) {
    QString digits = QString::number(value);
    // 1234567 becomes "1234 567", then "1 234 567". The digit test keeps a space from following
    // the minus of -123.
    for (qsizetype at = digits.size() - 3; at > 0 && digits[at - 1].isDigit(); at -= 3)
        digits.insert(at, u' ');
    return digits;
}

QString CountingHeader::countText() const { return groupedNumber(count_()); }

void CountingHeader::paintEvent(QPaintEvent *event) {
    QHeaderView::paintEvent(event);
    if (QHeaderView::count() == 0) // no column yet
        return;
    QPainter painter(viewport());
    // The section's end moves with sideways scrolling, hence the clip to the viewport's width.
    const int end = sectionViewportPosition(0) + sectionSize(0);
    QRect room(0, 0, std::min(end, viewport()->width()) - 6, viewport()->height());
    painter.setPen(QColor(0x5b, 0x6b, 0x7b));
    painter.drawText(room, Qt::AlignRight | Qt::AlignVCenter, countText());
}

bool CountingHeader::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip && tipText_) {
        const QString text = tipText_();
        auto *help = static_cast<QHelpEvent *>(event);
        // The event counts as handled even without text.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text.toHtmlEscaped(), this);
        return true;
    }
    return QHeaderView::viewportEvent(event);
}
