#include "CountingHeader.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

CountingHeader::CountingHeader(std::function<int()> count, QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent), count_(std::move(count)) {}

QString groupedNumber(qsizetype value) {
    QString digits = QString::number(value);
    for (qsizetype at = digits.size() - 3; at > 0 && digits[at - 1].isDigit(); at -= 3)
        digits.insert(at, u' ');
    return digits;
}

QString CountingHeader::countText() const { return groupedNumber(count_()); }

void CountingHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const {
    QHeaderView::paintSection(painter, rect, logicalIndex);
    if (logicalIndex != 0)
        return;
    painter->save();
    QRect room = rect;
    room.setRight(std::min(rect.right(), viewport()->width() - 1) - 6);
    painter->setPen(palette().color(QPalette::PlaceholderText));
    painter->drawText(room, Qt::AlignRight | Qt::AlignVCenter, countText());
    painter->restore();
}

bool CountingHeader::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip && tipText_) {
        const QString text = tipText_();
        auto *help = static_cast<QHelpEvent *>(event);
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text.toHtmlEscaped(), this);
        return true;
    }
    return QHeaderView::viewportEvent(event);
}
