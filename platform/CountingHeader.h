#pragma once
#include <QHeaderView>

#include <functional>

// "12 345" for 12345: figures a person reads at a glance.
QString groupedNumber(qsizetype value);

// A list's header that shows how many entries the list holds, right-aligned at the end of the
// first column (or of the visible part of it, left of any scroll bar), beside the header text and
// never in it: the header text is what a saved list's first line holds. Hovering it shows what
// tipText says, when it says anything.
class CountingHeader : public QHeaderView {
    Q_OBJECT
  public:
    CountingHeader(std::function<int()> count, QWidget *parent);
    void setTipText(std::function<QString()> tipText) { tipText_ = std::move(tipText); }
    QString tipText() const { return tipText_ ? tipText_() : QString(); }
    QString countText() const;

  protected:
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;

  private:
    std::function<int()> count_;
    std::function<QString()> tipText_;
};
