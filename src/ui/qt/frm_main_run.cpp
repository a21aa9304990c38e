// The main window's parameters, Start and the operations it runs.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <system_error>
#include <utility>

#include "operations/pyramid_op.h"
#include "resize/resize_pipeline.h"
#include "ui/pyramid_fields.h"
#include "ui/qt/frm_main.h"
#include "ui/qt/frm_main_parts.h"
#include "ui/qt/int_edit.h"
#include "ui/qt/preview_pane.h"
#include "ui/window_rules.h"

namespace trelvi::gui {

using namespace frm_main_parts;

// Keeps the split and resize fields consistent with the loaded input, and does nothing without a
// valid one. A tile side the sender changed is clamped first to the image side, then to
// kMaxTileSide. Columns and rows are recounted by ceiling division; for example, a width of 12000
// with 5000-wide tiles gives 12000/5000 = 2, plus 1 for the 2000 left over, so 3 columns. A
// changed resize width sets the height from the input's proportions.
void TFrmMain::jvSplitWidthChange(QObject* sender) {
  const TFileInfo& in = MainEngine.InInfo;
  if (!in.ImageIsOk) return;
  const std::int64_t w = in.Width, h = in.Height;
  const std::int64_t maxTile = rules::kMaxTileSide;
  if (sender == jvSplitWidth) {
    if (jvSplitWidth->Value() > w) jvSplitWidth->SetValue(w);
    if (jvSplitWidth->Value() > maxTile) jvSplitWidth->SetValue(maxTile);
  }
  if (sender == jvSplitHeight) {
    if (jvSplitHeight->Value() > h) jvSplitHeight->SetValue(h);
    if (jvSplitHeight->Value() > maxTile) jvSplitHeight->SetValue(maxTile);
  }
  if (sender == jvSplitWidth || sender == jvSplitHeight) {
    const std::int64_t tw = jvSplitWidth->Value(), th = jvSplitHeight->Value();
    // Counts follow only tile sides of at least kMinTileSide; smaller ones leave the old counts in
    // place.
    if (tw >= rules::kMinTileSide && th >= rules::kMinTileSide) {
      jvSplitX->SetValue(w / tw + (w % tw > 0 ? 1 : 0));
      jvSplitY->SetValue(h / th + (h % th > 0 ? 1 : 0));
    }
  }
  if (sender == jvResizeW) {
    const std::int64_t n = jvResizeW->Value();
    // The width must fit a uint32 before the cast; outside that range the height is left
    // unchanged.
    if (n >= rules::kMinTileSide && n <= UINT32_MAX)
      jvResizeH->SetValue(rules::ResizedHeight(in.Width, in.Height,
                                               static_cast<std::uint32_t>(n)));
  }
}

// Returns the checked button's choice; with none checked, it returns the first entry of
// OutputChoices().
trelvi::OutputChoice TFrmMain::OutputChoice() const {
  for (const auto& [choice, button] : OutputButtons)
    if (button->isChecked()) return choice;
  return OutputChoices().front().Choice;
}

// Returns nullptr when no button was registered for the choice.
QRadioButton* TFrmMain::OutputButton(trelvi::OutputChoice choice) const {
  for (const auto& [c, button] : OutputButtons)
    if (c == choice) return button;
  return nullptr;
}

// Writes the chosen format into the engine's output settings, then the quality that
// rules::OutputQuality derives from that format and the quality field.
void TFrmMain::SetOutputType() {
  SetOutputChoice(MainEngine.Output, OutputChoice());
  MainEngine.Output.Quality =
      rules::OutputQuality(OutputChoice(), jvQuality->Value());
}

// The quality field and its label are usable only for formats that rules::TakesQuality accepts.
void TFrmMain::ApplyOutputChoice() {
  const bool quality = rules::TakesQuality(OutputChoice());
  jvQuality->setEnabled(quality);
  lbQuality->setEnabled(quality);
}

std::string TFrmMain::GetOutputFolder(const std::string& source) const {
  return trelvi::GetOutputFolder(EditOutputFolder->text().toStdString(),
                                 source);
}

void TFrmMain::btStartClick() {
  // Start services events before anything is disabled: a second click
  // arriving then must not begin a second run inside the first.
  if (operationRunning_) return;
  // The guard is set before anything below can service events, and cleared only after RunStart
  // returns.
  operationRunning_ = true;
  // The run reads the input alone: a preview being made stops.
  CancelPreview();
  MainEngine.Output.Sync = cbSyncOutputs->isChecked();
  const bool ran = RunStart();
  operationRunning_ = false;
  // CancelPreview stopped any preview in progress, so one is restarted here when none is shown. It
  // is skipped in merge mode, without a valid input, or while the window is closing.
  if (!Preview->HasPicture() && CurrentPanel != pnMerge &&
      MainEngine.InInfo.ImageIsOk && !closeRequested_)
    StartPreview();
  // When RunStart refused at its folder check, the error it showed stays and no outcome replaces
  // it.
  if (ran) {
    ShowStatus(rules::StartOutcome(MainEngine.Aborted, startOutputs_));
    HideProgress();
    EnableButtons();
  }
  // The close is queued on the event loop, so the window closes only after this handler has
  // returned.
  if (closeRequested_) QTimer::singleShot(0, this, [this] { close(); });
}

// Returns false only when a chosen output directory is missing. The split branches fill
// startOutputs_ themselves and return early. Every other mode records OutInfo.FileName, when the
// engine set one.
bool TFrmMain::RunStart() {
  ShowStatus(std::string());
  if (!FolderDialogDirectory.empty()) {
    std::error_code ec;
    // The error_code overload makes a failing check count as "not a directory" instead of
    // throwing.
    if (!std::filesystem::is_directory(FolderDialogDirectory, ec)) {
      ShowError("Output directory doesn't exists");
      return false;
    }
  }
  SetOutputType();
  // What this run writes, for its outcome; a name left from an earlier run
  // must not count.
  startOutputs_.clear();
  MainEngine.OutInfo.FileName.clear();
  switch (CurrentPanel) {
    case pnConvert:
      // A convert is a crop of the whole input: origin 0,0 with the full width and height.
      RunCropConvert(0, 0, static_cast<std::int32_t>(MainEngine.InInfo.Width),
                     static_cast<std::int32_t>(MainEngine.InInfo.Height));
      break;
    case pnCrop:
      StartCrop();
      break;
    case pnResize:
      DoResize();
      break;
    case pnSplit: {
      if (cbPyramid->isChecked()) {
        // RunPyramid records its own descriptor file as the output.
        RunPyramid();
        return true;
      }
      // Calling the change handler as if the width field had changed reclamps the tile width and
      // recounts the tiles before the split reads them.
      jvSplitWidthChange(jvSplitWidth);
      std::vector<std::string> list;
      RunSplit(list);
      startOutputs_ = std::move(list);
      return true;
    }
    case pnMerge:
      RunMerge();
      break;
    default:
      break;
  }
  if (!MainEngine.OutInfo.FileName.empty())
    startOutputs_.push_back(MainEngine.OutInfo.FileName);
  return true;
}

// An invalid rectangle shows the message from rules::CheckCrop and sets Aborted, which
// btStartClick passes on to rules::StartOutcome.
void TFrmMain::StartCrop() {
  const std::string message = rules::CheckCrop(
      EditCropX->Value(), EditCropY->Value(), EditCropW->Value(),
      EditCropH->Value(), MainEngine.InInfo.Width, MainEngine.InInfo.Height);
  if (!message.empty()) {
    ShowError(message);
    MainEngine.Aborted = true;
    return;
  }
  RunCropConvert(static_cast<std::int32_t>(EditCropX->Value()),
                 static_cast<std::int32_t>(EditCropY->Value()),
                 static_cast<std::int32_t>(EditCropW->Value()),
                 static_cast<std::int32_t>(EditCropH->Value()));
}

void TFrmMain::RunCropConvert(std::int32_t x, std::int32_t y, std::int32_t w,
                              std::int32_t h) {
  // The output folder is resolved from the input's file name. The buttons stay disabled only while
  // the engine call runs.
  DisableButtons();
  const std::string folder = GetOutputFolder(MainEngine.InInfo.FileName);
  MainEngine.CropImage(x, y, w, h, folder, std::string());
  EnableButtons();
}

void TFrmMain::RunSplit(std::vector<std::string>& list) {
  DisableButtons();
  const std::string folder = GetOutputFolder(MainEngine.InInfo.FileName);
  MainEngine.SplitImage(static_cast<std::uint32_t>(jvSplitWidth->Value()),
                        static_cast<std::uint32_t>(jvSplitHeight->Value()),
                        list, folder, std::string());
  EnableButtons();
}

void TFrmMain::RunPyramid() {
  DisableButtons();
  const std::string& input = MainEngine.InInfo.FileName;
  const std::string folder = GetOutputFolder(input);
  rules::PyramidFields fields;
  fields.TileSize = jvPyramidTile->Value();
  fields.Overlap = jvPyramidOverlap->Value();
  // Index 1 of the format box selects PNG; any other index does not.
  fields.Png = cbPyramidFormat->currentIndex() == 1;
  // The descriptor is counted as an output only when PyramidImage reports success.
  if (PyramidImage(MainEngine, rules::PyramidRequestFrom(
                                   fields, folder, DefaultViewerScript())))
    startOutputs_.push_back(PyramidDescriptorFile(folder, input));
  EnableButtons();
}

// rules::SplitControls decides which groups are usable, from whether the split panel is shown and
// whether a pyramid is chosen.
void TFrmMain::ApplyPyramidChoice() {
  const rules::SplitPanelControls controls =
      rules::SplitControls(CurrentPanel == pnSplit, cbPyramid->isChecked());
  gbSplitTile->setEnabled(controls.TileFields);
  gbSplitCount->setEnabled(controls.TileFields);
  // The pyramid's fields share the line that holds their captions.
  jvPyramidTile->parentWidget()->setEnabled(controls.PyramidFields);
  gbOutputFormat->setEnabled(controls.OutputFormat);
}

// When the check says not to run, an empty message means a silent return. A non-empty one is
// shown, and the run is marked aborted.
void TFrmMain::RunMerge() {
  const rules::MergeCheck check = rules::CheckMergeCount(
      odFiles.size(), static_cast<std::uint32_t>(jvMergeX->Value()),
      static_cast<std::uint32_t>(jvMergeY->Value()));
  if (!check.Run) {
    if (!check.Message.empty()) {
      ShowError(check.Message);
      MainEngine.Aborted = true;
    }
    return;
  }
  DisableButtons();
  const std::string folder = GetOutputFolder(odFiles.front());
  MainEngine.MergeTiles(static_cast<std::uint32_t>(jvMergeX->Value()),
                        static_cast<std::uint32_t>(jvMergeY->Value()), odFiles,
                        folder, std::string());
  EnableButtons();
}

// The pipeline disables and enables the buttons itself, through the callbacks. It gets the folder
// field's raw text rather than a folder resolved by GetOutputFolder.
void TFrmMain::DoResize() {
  TResizePipeline pipeline(MainEngine);
  pipeline.OnDisableButtons = [this] { DisableButtons(); };
  pipeline.OnEnableButtons = [this] { EnableButtons(); };
  TResizeParams params;
  params.NewW = static_cast<std::int32_t>(jvResizeW->Value());
  params.NewH = static_cast<std::int32_t>(jvResizeH->Value());
  params.FastMethod = rbFastResize->isChecked();
  params.OutputFolder = EditOutputFolder->text().toStdString();
  params.Output = OutputChoice();
  params.NumOfCores = NumOfCores;
  pipeline.DoResize(params);
}

}  // namespace trelvi::gui
