// The main window's preview: made on the preview job's thread, polled here,
// and drawn on by the mode shown.
#include <QCheckBox>
#include <QImage>
#include <QTimer>

#include "ui/qt/frm_main.h"
#include "ui/qt/frm_main_parts.h"
#include "ui/qt/int_edit.h"
#include "ui/qt/preview_pane.h"
#include "ui/thumbnail_cache.h"

namespace trelvi::gui {

using namespace frm_main_parts;

namespace {

QImage ToQImage(const PreviewPixels& preview) {
  const QImage::Format format =
      preview.Format.Alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
  // A deep copy: the job's pixels are its own.
  return QImage(preview.Pixels.data(), static_cast<int>(preview.Width),
                static_cast<int>(preview.Height),
                static_cast<qsizetype>(preview.RowBytes()), format)
      .copy();
}

}  // namespace

void TFrmMain::StartPreview() {
  const TFileInfo& in = MainEngine.InInfo;
  Preview->ClearPicture();
  if (!in.ImageIsOk) {
    Previewer.Cancel();
    previewTimer_->stop();
    Preview->SetMessage(QString());
    return;
  }
  rules::PreviewJob::Options options;
  // The pane's long side in the screen's pixels, so that the picture is
  // sharp on the first showing.
  const qreal ratio = devicePixelRatioF();
  options.LongSide = static_cast<std::uint32_t>(
      std::max(Preview->width(), Preview->height()) * ratio);
  options.CacheFolder = rules::ThumbnailFolder();
  Previewer.Start(in, options);
  Preview->SetMessage(QStringLiteral("Making the preview..."));
  UpdatePreviewOverlay();
  previewTimer_->start();
  PollPreview();
}

void TFrmMain::CancelPreview() {
  if (Previewer.Poll() != rules::PreviewJob::State::Running) return;
  Previewer.Cancel();
  previewTimer_->stop();
  Preview->SetMessage(QStringLiteral("Preview stopped"));
}

void TFrmMain::PollPreview() {
  switch (Previewer.Poll()) {
    case rules::PreviewJob::State::Running:
      Preview->SetMessage(
          QStringLiteral("Making the preview... %1%")
              .arg(static_cast<int>(Previewer.Progress() * 100)));
      return;
    case rules::PreviewJob::State::Done:
      previewTimer_->stop();
      Preview->SetMessage(QString());
      Preview->SetPicture(ToQImage(Previewer.Result()), MainEngine.InInfo.Width,
                          MainEngine.InInfo.Height);
      // The thread is over; joining it now leaves none behind.
      Previewer.Cancel();
      return;
    case rules::PreviewJob::State::Failed:
      previewTimer_->stop();
      Preview->SetMessage(FromStd(Previewer.Reason()));
      Previewer.Cancel();
      return;
    case rules::PreviewJob::State::Idle:
      previewTimer_->stop();
      return;
  }
}

void TFrmMain::UpdatePreviewOverlay() {
  if (!Preview) return;
  Preview->setVisible(CurrentPanel != pnAbout && CurrentPanel != pnNone);
  const TFileInfo& in = MainEngine.InInfo;
  using Overlay = PreviewPane::Overlay;
  QString caption;
  switch (CurrentPanel) {
    case pnCrop: {
      Preview->SetOverlay(Overlay::Crop);
      // Typed values move the rectangle; what lies outside the image is
      // drawn held inside it, and Start still refuses it.
      Preview->SetCrop(
          rules::ClampToImage({EditCropX->Value(), EditCropY->Value(),
                               EditCropW->Value(), EditCropH->Value()},
                              in.Width, in.Height));
      break;
    }
    case pnSplit:
      Preview->SetOverlay(Overlay::Grid);
      if (in.ImageIsOk)
        Preview->SetGrid(
            cbPyramid->isChecked()
                ? rules::PyramidGridLines(
                      in.Width, in.Height,
                      static_cast<std::uint32_t>(jvPyramidTile->Value()))
                : rules::SplitGridLines(
                      in.Width, in.Height,
                      static_cast<std::uint32_t>(jvSplitWidth->Value()),
                      static_cast<std::uint32_t>(jvSplitHeight->Value())));
      break;
    case pnResize:
      Preview->SetOverlay(Overlay::None);
      if (in.ImageIsOk)
        caption = FromStd(
            rules::ResizeCaption(jvResizeW->Value(), jvResizeH->Value()));
      break;
    case pnMerge:
      Preview->SetOverlay(Overlay::Merge);
      Preview->SetMergeLayout(rules::LayoutMergeTiles(odFiles));
      break;
    default:
      Preview->SetOverlay(Overlay::None);
      break;
  }
  Preview->SetCaption(caption);
}

}  // namespace trelvi::gui
