#pragma once
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

// A 0-100 bar with a caption drawn on it. The position keeps its fraction and is
// rounded (and held to the range) only for drawing. Changes reach the screen at most
// about thirty times a second, so a loop that moves the bar for every one of a hundred
// thousand entries does not spend its time drawing.
class ProgressBar : public QProgressBar {
    Q_OBJECT
  public:
    explicit ProgressBar(QWidget *parent = nullptr);

    double position() const { return position_; }
    void setPosition(double value);
    QString caption() const { return caption_; }
    void setCaption(const QString &text);
    QString text() const override;

  private:
    void changed();
    void draw();

    double position_ = 0;
    QString caption_;
    QElapsedTimer sinceShown_;
    QTimer pending_;
};
