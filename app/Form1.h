#pragma once
#include "Form1Controls.h"
#include "CommonDialog.h"
#include "PushButton.h"
#include "WindowPointer.h"

#include <QMenu>
#include <QWidget>

#include <functional>
#include <memory>

// The main window: owns every control, lays them out, and hands each event to its handler.
class Form1 : public QWidget, public Form1Controls {
    Q_OBJECT
  public:
    Form1(Dialogs &dialogs, QString programFolder, QWidget *parent = nullptr);
    ~Form1() override;

    void Form_Load();
    void Form_Unload();

    PushButton *PushButton1; // "Save Results" (down list)
    PushButton *PushButton2; // "Clear List" (down list)
    PushButton *PushButton3; // "Load List From Text File"
    PushButton *PushButton4; // "Start Checking"
    PushButton *PushButton5; // "Add One Site"
    PushButton *PushButton6; // "Save Results" (up list)
    PushButton *PushButton7; // "Load Sample/Example Data"
    PushButton *PushButton8; // "Help"
    PushButton *PushButton9; // "Clear List" (up list)
    PushButton *PushButton11; // "Clear List" (list to check)

    // Ends the process at once; tests put something gentler here.
    std::function<void()> endProgram;

  protected:
    void closeEvent(QCloseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

  private:
    void buildControls();
    void wireHandlers();
    void addRemoveMarkedMenu(QMenu &menu);

    std::unique_ptr<WindowPointer> pointer_;
    std::unique_ptr<CommonDialog> commonDialog_;
};

// Loads the skin file beside the program, if there is one.
void ApplySkin(Form1 &form);
// Sets the application title from the product name.
void SetAppTitle(Form1Controls &form);
