/*
 * Paints the preview widget and turns mouse input into crop rectangles. The setters store state
 * and ask for a repaint. paintEvent fills the pane, fits the picture through rules::PaneMapping
 * (over a checkerboard where it has alpha), draws the current overlay, then the message and
 * caption. The Merge overlay paints only the tile grid, through PaintMerge. In the Crop overlay, a
 * left press on the picture starts a rules::CropDrag; moves feed it, store the rectangle and
 * report it through OnCropDragged, and the release ends it.
 */
#include "ui/qt/preview_pane.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace trelvi::gui {

namespace {

const QColor kPaneColour(64, 64, 68);
// Room kept under the picture for the caption.
constexpr int kCaptionHeight = 22;

// Maps each grip to a resize cursor; New falls through to the crosshair.
Qt::CursorShape CursorFor(rules::CropGrip grip) {
  switch (grip) {
    case rules::CropGrip::Move:
      return Qt::SizeAllCursor;
    case rules::CropGrip::Left:
    case rules::CropGrip::Right:
      return Qt::SizeHorCursor;
    case rules::CropGrip::Top:
    case rules::CropGrip::Bottom:
      return Qt::SizeVerCursor;
    case rules::CropGrip::TopLeft:
    case rules::CropGrip::BottomRight:
      return Qt::SizeFDiagCursor;
    case rules::CropGrip::TopRight:
    case rules::CropGrip::BottomLeft:
      return Qt::SizeBDiagCursor;
    case rules::CropGrip::New:
      break;
  }
  return Qt::CrossCursor;
}

rules::PanePoint At(const QMouseEvent* event) {
  const QPointF p = event->position();
  return {p.x(), p.y()};
}

QRectF ToQt(const rules::PaneRect& r) { return QRectF(r.X, r.Y, r.W, r.H); }

}  // namespace

// Mouse tracking lets moves without a pressed button reach mouseMoveEvent for cursor updates. The
// opaque attribute fits paintEvent, which fills the whole pane first.
PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
  setMinimumSize(kMinSide, kMinSide);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The image size is kept apart from the picture's. Mapping uses imageW_ and imageH_, so crop and
// grid values are image pixels, while the picture is stretched over the same target.
void PreviewPane::SetPicture(const QImage& picture, std::uint64_t imageW,
                             std::uint64_t imageH) {
  picture_ = picture;
  imageW_ = imageW;
  imageH_ = imageH;
  update();
}

// Dropping the picture also ends any drag; the image size is left as it was.
void PreviewPane::ClearPicture() {
  picture_ = QImage();
  drag_.reset();
  update();
}

// These setters repaint only when the value actually changes.
void PreviewPane::SetMessage(const QString& text) {
  if (text == message_) return;
  message_ = text;
  update();
}

void PreviewPane::SetCaption(const QString& text) {
  if (text == caption_) return;
  caption_ = text;
  update();
}

// A new overlay ends any drag and puts the arrow cursor back.
void PreviewPane::SetOverlay(Overlay overlay) {
  if (overlay == overlay_) return;
  overlay_ = overlay;
  drag_.reset();
  setCursor(Qt::ArrowCursor);
  update();
}

void PreviewPane::SetCrop(const rules::ImageRect& crop) {
  if (crop == crop_) return;
  crop_ = crop;
  update();
}

void PreviewPane::SetGrid(const rules::GridLines& grid) {
  if (grid == grid_) return;
  grid_ = grid;
  update();
}

void PreviewPane::SetMergeLayout(const rules::MergeLayout& layout) {
  merge_ = layout;
  update();
}

// Fits the image size into the pane with the caption strip taken off its height.
rules::PaneMapping PreviewPane::Mapping() const {
  return rules::PaneMapping(imageW_, imageH_, width(),
                            height() - kCaptionHeight, 12);
}

void PreviewPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kPaneColour);
  // The merge view draws no picture, message or caption.
  if (overlay_ == Overlay::Merge) {
    PaintMerge(p);
    return;
  }
  const rules::PaneMapping mapping = Mapping();
  if (!picture_.isNull() && mapping.Valid()) {
    const QRectF target = ToQt(mapping.Picture());
    if (picture_.hasAlphaChannel()) {
      // Alpha shows as the checkerboard every image program draws.
      constexpr int kSquare = 8;
      // A 16×16 tile, light grey with two white 8-pixel squares on one diagonal. Translating the
      // brush starts the pattern at the picture's corner rather than the widget's.
      QImage squares(2 * kSquare, 2 * kSquare, QImage::Format_RGB32);
      squares.fill(QColor(204, 204, 204));
      QPainter s(&squares);
      s.fillRect(0, 0, kSquare, kSquare, QColor(255, 255, 255));
      s.fillRect(kSquare, kSquare, kSquare, kSquare, QColor(255, 255, 255));
      s.end();
      QBrush brush(squares);
      brush.setTransform(QTransform::fromTranslate(target.x(), target.y()));
      p.fillRect(target, brush);
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, picture_);

    if (overlay_ == Overlay::Crop) {
      // Outside the rectangle darkened, the rectangle and its grips drawn.
      const QRectF crop = ToQt(mapping.ToPane(crop_));
      // A painter path fills by the odd-even rule by default, so the part where the two rectangles
      // overlap stays unfilled. Only the area outside the crop is darkened.
      QPainterPath shade;
      shade.addRect(target);
      shade.addRect(crop);
      p.fillPath(shade, QColor(0, 0, 0, 120));
      // A black dashed line over a white solid one keeps the outline visible on both light and
      // dark pictures.
      p.setPen(QPen(QColor(255, 255, 255), 1, Qt::SolidLine));
      p.drawRect(crop);
      p.setPen(QPen(QColor(0, 0, 0), 1, Qt::DashLine));
      p.drawRect(crop);
      const QPointF grips[] = {crop.topLeft(), crop.topRight(),
                               crop.bottomLeft(), crop.bottomRight()};
      for (const QPointF& g : grips)
        p.fillRect(QRectF(g.x() - 3, g.y() - 3, 6, 6), Qt::white);
    } else if (overlay_ == Overlay::Grid) {
      p.setPen(QPen(QColor(255, 230, 0, 220), 1));
      const auto& pic = mapping.Picture();
      // Grid positions are in image pixels, mapped to the pane. Each line spans the picture's full
      // height or width.
      for (std::uint64_t x : grid_.Xs) {
        const double px = mapping.ToPane(static_cast<double>(x), 0).X;
        p.drawLine(QPointF(px, pic.Y), QPointF(px, pic.Y + pic.H));
      }
      for (std::uint64_t y : grid_.Ys) {
        const double py = mapping.ToPane(0, static_cast<double>(y)).Y;
        p.drawLine(QPointF(pic.X, py), QPointF(pic.X + pic.W, py));
      }
    }
  }
  p.setPen(Qt::white);
  // The placeholder shows only when there is neither a picture nor a message.
  if (picture_.isNull() && message_.isEmpty()) {
    p.setPen(QColor(170, 170, 176));
    p.drawText(rect(), Qt::AlignCenter,
               QStringLiteral("The input's picture shows here"));
    p.setPen(Qt::white);
  }
  if (!message_.isEmpty())
    p.drawText(rect().adjusted(16, 16, -16, -16),
               Qt::AlignCenter | Qt::TextWordWrap, message_);
  if (!caption_.isEmpty()) {
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QRect(0, height() - kCaptionHeight - 4, width(), kCaptionHeight),
               Qt::AlignCenter, caption_);
  }
}

void PreviewPane::PaintMerge(QPainter& p) {
  p.setPen(Qt::white);
  // Columns above zero with no rows or no cells reports too many tiles. Columns of zero or less
  // asks for tiles.
  if (merge_.Columns <= 0 || merge_.Rows <= 0 || merge_.Cells.empty()) {
    p.drawText(rect(), Qt::AlignCenter,
               merge_.Columns > 0
                   ? QStringLiteral("Too many tiles to draw")
                   : QStringLiteral("Choose the tiles to merge"));
    return;
  }
  // Each tile a cell at the place its name gives; a missing one crossed
  // out in red.
  const rules::PaneMapping grid(static_cast<std::uint64_t>(merge_.Columns),
                                static_cast<std::uint64_t>(merge_.Rows),
                                width(), height() - kCaptionHeight, 12);
  if (!grid.Valid()) return;
  // The grid is mapped as an image of Columns×Rows units, so one unit's scale is a cell's side.
  // Columns and rows count from 1; for example, column 3 starts at 2 × cell.
  const double cell = grid.Scale();
  QFont small = font();
  p.setFont(small);
  for (const rules::MergeCell& c : merge_.Cells) {
    const QRectF r(grid.Picture().X + (c.Column - 1) * cell,
                   grid.Picture().Y + (c.Row - 1) * cell, cell, cell);
    const QRectF inner = r.adjusted(2, 2, -2, -2);
    if (c.Missing) {
      p.fillRect(inner, QColor(120, 30, 30));
      p.setPen(QPen(QColor(255, 90, 90), 2));
      p.drawLine(inner.topLeft(), inner.bottomRight());
      p.drawLine(inner.topRight(), inner.bottomLeft());
      p.setPen(Qt::white);
      // The two-line label needs cells wider than 40 pixels; a present tile's one-line label needs
      // more than 24.
      if (cell > 40)
        p.drawText(inner, Qt::AlignCenter,
                   QStringLiteral("missing\nx%1y%2").arg(c.Column).arg(c.Row));
    } else {
      p.fillRect(inner, QColor(90, 110, 140));
      p.setPen(Qt::white);
      // The position its name gives: names are too long for a cell.
      if (cell > 24)
        p.drawText(inner, Qt::AlignCenter,
                   QStringLiteral("x%1 y%2").arg(c.Column).arg(c.Row));
    }
  }
  // For example, 48 tiles with 2 missing read "8 × 6 tiles, 2 missing" along the bottom.
  const std::size_t missing = merge_.MissingCount();
  const QString line =
      missing == 0
          ? QStringLiteral("%1 × %2 tiles").arg(merge_.Columns).arg(merge_.Rows)
          : QStringLiteral("%1 × %2 tiles, %3 missing")
                .arg(merge_.Columns)
                .arg(merge_.Rows)
                .arg(missing);
  p.drawText(QRect(0, height() - kCaptionHeight - 4, width(), kCaptionHeight),
             Qt::AlignCenter, line);
}

void PreviewPane::UpdateCursor(const rules::PanePoint& at) {
  // The crop cursors apply only in the Crop overlay with a picture; otherwise the widget's cursor
  // is unset.
  if (overlay_ != Overlay::Crop || picture_.isNull()) {
    unsetCursor();
    return;
  }
  setCursor(CursorFor(rules::GripAt(Mapping(), crop_, at)));
}

void PreviewPane::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || overlay_ != Overlay::Crop ||
      picture_.isNull() || !Mapping().Valid())
    return QWidget::mousePressEvent(event);
  // The drag is built from the mapping, the crop and the press point as they are at the press.
  drag_.emplace(Mapping(), crop_, At(event));
  // A press outside the rectangle starts a new one there and then.
  if (drag_->Grip() == rules::CropGrip::New) {
    crop_ = drag_->At(At(event));
    update();
    if (OnCropDragged) OnCropDragged(crop_);
  }
}

void PreviewPane::mouseMoveEvent(QMouseEvent* event) {
  // Without a drag, a move only updates the cursor.
  if (!drag_) {
    UpdateCursor(At(event));
    return;
  }
  const rules::ImageRect r = drag_->At(At(event));
  // A rectangle equal to the current one causes no repaint and no callback.
  if (r == crop_) return;
  crop_ = r;
  update();
  if (OnCropDragged) OnCropDragged(crop_);
}

void PreviewPane::mouseReleaseEvent(QMouseEvent* event) {
  if (drag_) {
    // The release point counts as a final move before the drag ends. The cursor is then refreshed
    // for where the mouse now is.
    mouseMoveEvent(event);
    drag_.reset();
  }
  UpdateCursor(At(event));
}

}  // namespace trelvi::gui
