#pragma once
#include <QProgressBar>

// A 0-100 bar with a caption drawn on it. The position keeps its fraction and is
// rounded (and held to the range) only for drawing.
class ProgressBar : public QProgressBar {
    Q_OBJECT
  public:
    explicit ProgressBar(QWidget *parent = nullptr);

    double position() const { return position_; }
    void setPosition(double value);
    QString caption() const { return caption_; }
    void setCaption(const QString &text);

  private:
    double position_ = 0;
    QString caption_;
};
