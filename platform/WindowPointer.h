#pragma once
#include <QCursor>

#include <optional>

class QWidget;

// The window's pointer number, which doubles as the busy flag: 0 default, 11 hourglass,
// 99 the custom image. Every change is mirrored to the window's cursor.
class WindowPointer {
  public:
    static constexpr int Default = 0;
    static constexpr int Hourglass = 11;
    static constexpr int Custom = 99;

    explicit WindowPointer(QWidget &window) : window_(window) {}

    int value() const { return value_; }
    void set(int value);
    void setCustomImage(std::optional<QCursor> cursor);
    bool hasCustomImage() const { return custom_.has_value(); }
    // The cursor the window shows now.
    Qt::CursorShape shape() const;
    // The hourglass over every part of the window, the lists' own pointers included, for work
    // that takes no input meanwhile; false gives the parts their own pointers back.
    void showBusyEverywhere(bool busy);

  private:
    QWidget &window_;
    int value_ = Default;
    std::optional<QCursor> custom_;
    bool busyEverywhere_ = false;
};
