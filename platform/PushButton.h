#pragma once
#include <QPushButton>

// A button that also reports every pointer move over it.
class PushButton : public QPushButton {
    Q_OBJECT
  public:
    explicit PushButton(const QString &caption, QWidget *parent = nullptr);

  signals:
    void mouseMoved();

  protected:
    void mouseMoveEvent(QMouseEvent *event) override;
};
