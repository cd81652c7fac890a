#pragma once
#include "MainWindowControls.h"
#include "CommonDialog.h"
#include "PushButton.h"
#include "WindowPointer.h"

#include <QMenu>
#include <QWidget>

#include <functional>
#include <memory>

// The main window: owns every control, lays them out, and hands each event to its handler.
class MainWindow : public QWidget, public MainWindowControls {
    Q_OBJECT
  public:
    MainWindow(Dialogs &dialogs, QString programFolder, QWidget *parent = nullptr);
    ~MainWindow() override;

    void onLoad();
    void onUnload();

    PushButton *saveDownButton; // "Save Results" (down list)
    PushButton *clearDownButton; // "Clear List" (down list)
    PushButton *loadListButton; // "Load List From Text File"
    PushButton *startButton; // "Start Checking"
    PushButton *addOneSiteButton; // "Add One Site"
    PushButton *saveUpButton; // "Save Results" (up list)
    PushButton *loadSamplesButton; // "Load Sample/Example Data"
    PushButton *helpButton; // "Help"
    PushButton *clearUpButton; // "Clear List" (up list)
    PushButton *clearToCheckButton; // "Clear List" (list to check)

    // Ends the process at once; tests put something gentler here.
    std::function<void()> endProgram;

  protected:
    void closeEvent(QCloseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

  private:
    void buildControls();
    void wireHandlers();
    void addRemoveMarkedMenu(QMenu &menu);
    void addResultItems(QMenu &menu, ListView &results, int position,
                        const std::function<QList<int>()> &everyDownEntry);

    std::unique_ptr<WindowPointer> pointer_;
    std::unique_ptr<CommonDialog> commonDialog_;
};

// Loads the skin file beside the program, if there is one.
void ApplySkin(MainWindow &form);
// Sets the application title from the product name.
void SetAppTitle(MainWindowControls &form);
