#pragma once

// The preview pane beside the controls: the picture, fitted and centred,
// over a checkerboard where it has alpha, and what the mode shown draws on
// it (the crop rectangle, the split's grid, the resize's caption, or the
// merge's grid of tiles). The rules (pane to image, the drag and its
// clamp, the grids) are the toolkit-free ones of ui/preview_rules.h; this
// only paints and passes the mouse on.

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/preview_rules.h"

namespace trelvi::gui {

class PreviewPane : public QWidget {
 public:
  enum class Overlay { None, Crop, Grid, Merge };

  explicit PreviewPane(QWidget* parent = nullptr);

  // The picture of an image of imageW x imageH pixels; a null image clears
  // it.
  void SetPicture(const QImage& picture, std::uint64_t imageW,
                  std::uint64_t imageH);
  void ClearPicture();
  bool HasPicture() const { return !picture_.isNull(); }
  const QImage& Picture() const { return picture_; }
  // A line in the middle of the pane (progress, or why there is no
  // picture); empty: none.
  void SetMessage(const QString& text);
  QString Message() const { return message_; }
  // A line under the picture (the resize's output size); empty: none.
  void SetCaption(const QString& text);
  QString Caption() const { return caption_; }

  void SetOverlay(Overlay overlay);
  Overlay CurrentOverlay() const { return overlay_; }
  void SetCrop(const rules::ImageRect& crop);
  const rules::ImageRect& Crop() const { return crop_; }
  void SetGrid(const rules::GridLines& grid);
  const rules::GridLines& Grid() const { return grid_; }
  void SetMergeLayout(const rules::MergeLayout& layout);
  const rules::MergeLayout& Merge() const { return merge_; }
  // Called with each rectangle a drag makes.
  std::function<void(const rules::ImageRect&)> OnCropDragged;

  // Where the picture is in the pane now.
  rules::PaneMapping Mapping() const;

  static constexpr int kMinSide = 400;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void PaintMerge(class QPainter& painter);
  void UpdateCursor(const rules::PanePoint& at);

  QImage picture_;
  std::uint64_t imageW_ = 0, imageH_ = 0;
  QString message_, caption_;
  Overlay overlay_ = Overlay::None;
  rules::ImageRect crop_;
  rules::GridLines grid_;
  rules::MergeLayout merge_;
  std::optional<rules::CropDrag> drag_;
};

}  // namespace trelvi::gui
