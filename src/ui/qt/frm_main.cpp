// The main window: construction, creation and closing, the modes. Its
// layout, input and output, Start and progress have files of their own.
#include "ui/qt/frm_main.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QThread>
#include <QToolButton>
#include <algorithm>
#include <initializer_list>

#include "ui/qt/frm_confirm.h"
#include "ui/qt/frm_main_parts.h"
#include "ui/qt/int_edit.h"
#include "ui/qt/preview_pane.h"
#include "ui/qt/taskbar_progress.h"
#include "ui/qt/window_services.h"

#ifdef TRELVI_HAVE_UPDATE_CHECK
#include "update/update_controller.h"
#endif

namespace trelvi::gui {

using namespace frm_main_parts;

// The About view's update check, when the program is built with one.
#ifdef TRELVI_HAVE_UPDATE_CHECK
struct TFrmMain::Updates final : AboutView {
  // Window is declared before Controller, so it is set before the controller is built with this
  // object as its view.
  explicit Updates(TFrmMain& window) : Window(window), Controller(*this) {}
  void ShowNewVersionLabel(const QString& text, LabelColour colour) override {
    Window.lbNewVersion->setText(text);
    QPalette p = Window.lbNewVersion->palette();
    // Red is used for the red colour; every other value shows in black.
    p.setColor(QPalette::WindowText, colour == LabelColour::Red
                                         ? QColor(Qt::red)
                                         : QColor(Qt::black));
    Window.lbNewVersion->setPalette(p);
    Window.lbNewVersion->show();
  }
  TFrmMain& Window;
  UpdateController Controller;
};
#else
struct TFrmMain::Updates {
  explicit Updates(TFrmMain&) {}
};
#endif

TFrmMain::TFrmMain(UiServices& ui, WindowServices& windows,
                   TFrmMainOptions options, QWidget* parent)
    : QWidget(parent),
      Ui(ui),
      MainEngine(ui),
      windows_(windows),
      options_(std::move(options)) {
  setWindowTitle(QStringLiteral("Trelvi Tools ") +
                 QString::fromLatin1(kVersion));
  // The controls keep their column; the preview pane beside them grows
  // with the window.
  setMinimumSize(kClientWidth + PreviewPane::kMinSide + 12, kClientHeight);
  resize(kClientWidth + kPaneWidth, kClientHeight);
  Fill(this, kWindowColour);
  QFont font(QStringLiteral("Tahoma"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  setFont(font);

  // A progress sink passed in is used but not owned. Otherwise the window creates and owns a
  // LauncherEntryProgress.
  if (options_.Taskbar) {
    taskbar_ = options_.Taskbar;
  } else {
    ownTaskbar_ = std::make_unique<LauncherEntryProgress>();
    taskbar_ = ownTaskbar_.get();
  }

  BuildButtons();
  BuildInput();
  BuildPanels();
  BuildOutput();
  BuildAbout();
  BuildProgress();
  BuildPreview();
  StatusBar = new QStatusBar(this);
  // The status bar is a fixed 19-pixel strip along the bottom edge, and resizeEvent keeps it
  // there.
  StatusBar->setGeometry(0, height() - 19, width(), 19);
  StatusBar->setSizeGripEnabled(false);
  statusLabel_ = new QLabel(StatusBar);
  statusLabel_->setIndent(4);
  StatusBar->addWidget(statusLabel_, 1);

  updates_ = std::make_unique<Updates>(*this);
#ifdef TRELVI_HAVE_UPDATE_CHECK
  // The built-in server address is replaced only when the options name one.
  if (!options_.UpdateServer.isEmpty())
    updates_->Controller.ServerAddress = options_.UpdateServer;
#else
  // Without the update check, the About view's button can do nothing, so it is disabled.
  Button1->setEnabled(false);
#endif

  // Runs after every control exists, because it hides panels and sets fields built above.
  FormCreate();
}

// The preview's thread stops before any widget it reports to goes.
TFrmMain::~TFrmMain() { Previewer.Cancel(); }

// ---------------------------------------------------------------------------
// Creation and closing.

void TFrmMain::FormCreate() {
  // The resize pipeline runs one tile worker at a time: each worker already
  // spreads its tile over every processor.
  const auto cores =
      static_cast<std::uint16_t>(std::max(QThread::idealThreadCount(), 0));
  // Every path ends at 1: more than one core gives 1, and a count of 0 (also what a negative
  // idealThreadCount becomes) is raised to 1.
  NumOfCores = cores > 1 ? 1 : cores;
  if (NumOfCores == 0) NumOfCores = 1;

  PProgress->hide();
  SelectPanel(pnAbout);
  PInput->hide();
  POutput->hide();

  if (!options_.SettingsFile.empty()) {
    Setup.Create(options_.SettingsFile);
    const SetupValues values = Setup.Load();
    move(values.WindowPosX, values.WindowPosY);
    cbCheckForUpdates->setChecked(values.CheckForUpdates);
    cbSyncOutputs->setChecked(values.SyncOutputs);
#ifdef TRELVI_HAVE_UPDATE_CHECK
    // The update timer starts only when the saved settings ask for it. Without a settings file, it
    // stays off.
    if (values.CheckForUpdates) updates_->Controller.EnableTimer();
#endif
  }

  MainEngine.InitEngine();
  // The hooks send the engine's errors, status and progress to this window's methods, which run on
  // the same thread as the engine.
  MainEngine.OnError = [this](const std::string& m) { ShowError(m); };
  MainEngine.OnStatus = [this](const std::string& m) { ShowStatus(m); };
  MainEngine.OnShowProgress = [this](std::int32_t max, const std::string& d) {
    ShowProgress(max, d);
  };
  MainEngine.OnUpdateProgress = [this](std::int32_t c) { UpdateProgress(c); };
  MainEngine.OnHideProgress = [this] { HideProgress(); };

  DroppedFile = false;
  setAcceptDrops(true);

  // Both split tile sides are bounded by the same shared maximum.
  jvSplitWidth->SetMaxValue(rules::kMaxTileSide);
  jvSplitHeight->SetMaxValue(rules::kMaxTileSide);
}

void TFrmMain::FormClose() {
  // Without a settings file, nothing is saved. Otherwise Free follows Save, so the settings object
  // is released only after the values are written.
  if (options_.SettingsFile.empty()) return;
  // Nobody is left to tell when the file cannot be written.
  Setup.Save({pos().x(), pos().y(), cbCheckForUpdates->isChecked(),
              cbSyncOutputs->isChecked()});
  Setup.Free();
}

void TFrmMain::closeEvent(QCloseEvent* event) {
  if (operationRunning_) {
    // The operation is inside one of our hooks: it must stop and clean up
    // before the window may go. It closes the window once it has returned.
    if (!closeRequested_) {
      const QPoint at = pos();
      // The confirmation box opens offset from the window's corner. The position is clamped into
      // 0..65535 so it fits the uint16 the service takes.
      const auto x =
          static_cast<std::uint16_t>(std::clamp(at.x() + 20, 0, 65535));
      const auto y =
          static_cast<std::uint16_t>(std::clamp(at.y() + 100, 0, 65535));
      if (windows_.ConfirmAbort(x, y) == mrYes) {
        // On Yes, the engine's Aborted flag is set and Paused is cleared. The window then waits
        // for the operation to return before closing.
        closeRequested_ = true;
        MainEngine.Aborted = true;
        Paused = false;
      }
    }
    // The close is refused either way. Once closeRequested_ is set, further close attempts are
    // ignored without asking again.
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

// ---------------------------------------------------------------------------
// Modes.

void TFrmMain::SelectPanel(TPanel panel) {
  ShowStatus(std::string());
  // The input and output bands show only for the panels numbered below About.
  PInput->setVisible(panel < pnAbout);
  // Merge turns the input into a multi-file list, so all single-image state, including the running
  // preview, is dropped.
  if (panel == pnMerge) {
    lbInputFile->setText(QStringLiteral("Input files"));
    EditInputFile->clear();
    EditInputFile->setToolTip(QString());
    odFiles.clear();
    odMultiSelect = true;
    ClearInputInfoPanel();
    // The input field no longer names the single image, so no operation
    // may still use it, nor its preview.
    MainEngine.InInfo.ImageIsOk = false;
    Previewer.Cancel();
    Preview->ClearPicture();
    Preview->SetMessage(QString());
    Preview->SetMergeLayout({});
    jvMergeX->SetValue(0);
    jvMergeY->SetValue(0);
  } else {
    lbInputFile->setText(QStringLiteral("Input file"));
    // The single-input state is reset only when leaving Merge. Switching between the other modes
    // keeps the chosen input.
    if (CurrentPanel == pnMerge) {
      odMultiSelect = false;
      odFiles.clear();
      EditInputFile->clear();
      EditInputFile->setToolTip(QString());
      ClearInputInfoPanel();
      jvSplitX->SetValue(0);
      jvSplitY->SetValue(0);
      Preview->SetMessage(QString());
    }
  }

  QWidget* const panels[] = {PConvert, PCrop, PResize, PSplit, PMerge, PAbout};
  QToolButton* const buttons[] = {btConvert, btCrop,  btResize,
                                  btSplit,   btMerge, btAbout};
  // Panel values start at 1, so index i stands for panel i+1. Only the chosen button is checked
  // here.
  for (int i = 0; i < 6; ++i) {
    panels[i]->setVisible(i + 1 == panel);
    if (i + 1 == panel) {
      panels[i]->raise();
      buttons[i]->setChecked(true);
    }
  }
  btStart->setText(panel == pnSplit   ? QStringLiteral("Split")
                   : panel == pnMerge ? QStringLiteral("Merge")
                                      : QStringLiteral("Start"));
  POutput->setVisible(panel < pnAbout);
  // Keeps the progress box above the panel just raised.
  if (PProgress->isVisible()) PProgress->raise();
  CurrentPanel = panel;
  // Runs after CurrentPanel is set, since it enables controls for the mode now shown.
  ApplyPyramidChoice();
  UpdatePreviewOverlay();
}

void TFrmMain::btConvertClick() { SelectPanel(pnConvert); }
void TFrmMain::btCropClick() { SelectPanel(pnCrop); }
void TFrmMain::btResizeClick() { SelectPanel(pnResize); }
void TFrmMain::btSplitClick() {
  SelectPanel(pnSplit);
  // Then runs the width field's change handler, as if its value had just changed.
  jvSplitWidthChange(jvSplitWidth);
}
void TFrmMain::btMergeClick() { SelectPanel(pnMerge); }
void TFrmMain::btAboutClick() { SelectPanel(pnAbout); }

// This list must match EnableButtons', so that a run leaves the same eleven widgets enabled as it
// disabled.
void TFrmMain::DisableButtons() {
  for (QWidget* w : std::initializer_list<QWidget*>{
           btConvert, btCrop, btResize, rbSlowResize, rbFastResize, btSplit,
           btMerge, btAbout, sbInput, sbOutputFolder, btStart})
    w->setEnabled(false);
}

void TFrmMain::EnableButtons() {
  for (QWidget* w : std::initializer_list<QWidget*>{
           btConvert, btCrop, btResize, rbSlowResize, rbFastResize, btSplit,
           btMerge, btAbout, sbInput, sbOutputFolder, btStart})
    w->setEnabled(true);
}

void TFrmMain::jvSplitXEnter() { focusNextChild(); }

void TFrmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The null checks are needed because resize() in the constructor sends this event before the
  // preview and status bar are built. The pane keeps 8 pixels above and 12 to the right, and stops
  // 8 pixels above the 19-pixel status bar.
  if (Preview)
    Preview->setGeometry(kClientWidth, 8, width() - kClientWidth - 12,
                         height() - 8 - 19 - 8);
  if (StatusBar) StatusBar->setGeometry(0, height() - 19, width(), 19);
}

void TFrmMain::EditOutputFolderDblClick() { EditOutputFolder->clear(); }

void TFrmMain::lbAboutHomepageClick() {
  windows_.OpenAddress(QString::fromLatin1(kHomePage));
}

void TFrmMain::Button1Click() {
#ifdef TRELVI_HAVE_UPDATE_CHECK
  updates_->Controller.Button1Click();
#endif
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
  // Focus entering the split X or Y field is passed on to the next control. Returning false still
  // lets the field see the event.
  if ((watched == jvSplitX || watched == jvSplitY) &&
      event->type() == QEvent::FocusIn) {
    jvSplitXEnter();
    return false;
  }
  if (watched == EditOutputFolder &&
      event->type() == QEvent::MouseButtonDblClick) {
    EditOutputFolderDblClick();
    // Returning true consumes the double-click, so the field itself never handles it.
    return true;
  }
  if (watched == lbAboutHomepage &&
      event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    lbAboutHomepageClick();
    return true;
  }
  // Every other event goes to the base class's filter.
  return QWidget::eventFilter(watched, event);
}

}  // namespace trelvi::gui
