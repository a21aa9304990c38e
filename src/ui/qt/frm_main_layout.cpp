// The main window's layout: the bands, panels, About view and progress box.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "ui/pyramid_fields.h"
#include "ui/qt/artwork.h"
#include "ui/qt/frm_main.h"
#include "ui/qt/frm_main_parts.h"
#include "ui/qt/int_edit.h"
#include "ui/qt/preview_pane.h"
#include "ui/window_rules.h"

namespace trelvi::gui {

using namespace frm_main_parts;

// Builds the 80-pixel band of six mode buttons from one table: each row names the member pointer
// to fill, the caption, the artwork and the click handler. Adding a mode therefore means adding
// one row.
void TFrmMain::BuildButtons() {
  PButtons = new QWidget(this);
  PButtons->setGeometry(0, 0, kClientWidth, 80);
  auto* group = new QButtonGroup(this);
  const struct {
    QToolButton** button;
    const char* caption;
    ModeArt art;
    void (TFrmMain::*click)();
  } buttons[] = {
      {&btConvert, "Convert", ModeArt::Convert, &TFrmMain::btConvertClick},
      {&btCrop, "Crop", ModeArt::Crop, &TFrmMain::btCropClick},
      {&btResize, "Resize", ModeArt::Resize, &TFrmMain::btResizeClick},
      {&btSplit, "Split", ModeArt::Split, &TFrmMain::btSplitClick},
      {&btMerge, "Merge", ModeArt::Merge, &TFrmMain::btMergeClick},
      {&btAbout, "About", ModeArt::About, &TFrmMain::btAboutClick},
  };
  // Each button is 64 wide with a 6-pixel gap, so they start at 6, 76, 146, 216, 286 and 356, and
  // the last one ends at 420.
  int x = 6;
  for (const auto& b : buttons) {
    auto* button = new QToolButton(PButtons);
    button->setText(QString::fromLatin1(b.caption));
    button->setIcon(ModeIcon(b.art));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setFont(Bold(font()));
    button->setGeometry(x, 8, 64, 64);
    // The buttons are for the mouse: keyboard tabbing passes them by.
    button->setFocusPolicy(Qt::NoFocus);
    // The pressed look tells which mode is shown.
    button->setCheckable(true);
    button->setAutoRaise(false);
    // A QButtonGroup is exclusive by default, so checking one mode's button unchecks the one
    // checked before.
    group->addButton(button);
    // The handler is copied out of the row because the table is a local array that ends with this
    // function. A lambda holding a reference to the row would dangle.
    const auto click = b.click;
    connect(button, &QToolButton::clicked, this,
            [this, click] { (this->*click)(); });
    *b.button = button;
    // The step is the button width of 64 plus the 6-pixel gap.
    x += 70;
  }
}

// The input band sits directly under the button band, at 80, and is 153 tall. It holds the path
// field, its "..." button and the grey Info box. ClearInputInfoPanel empties the Info box's value
// labels and sbInputClick fills them.
void TFrmMain::BuildInput() {
  PInput = new QFrame(this);
  PInput->setGeometry(0, 80, kClientWidth, 153);
  PInput->setFrameShape(QFrame::NoFrame);

  lbInputFile =
      Label(QStringLiteral("Input file"), PInput, QRect(12, 4, 200, 18));
  EditInputFile = PathField(PInput, QRect(12, 22, 374, 24));
  sbInput = new QPushButton(QStringLiteral("..."), PInput);
  sbInput->setGeometry(390, 22, 24, 24);
  // When DroppedFile is false, a click opens the chooser. A drop sets the flag before calling the
  // same handler.
  connect(sbInput, &QPushButton::clicked, this, [this] { sbInputClick(); });

  // ShowInputMetadata also gives this box the full metadata lines as its tooltip, so hovering
  // anywhere over it shows them.
  PInfo = new QFrame(PInput);
  PInfo->setGeometry(12, 54, 402, 92);
  PInfo->setFrameShape(QFrame::StyledPanel);
  Fill(PInfo, kGreyColour);
  QLabel* header = Label(QStringLiteral("Info"), PInfo, QRect(1, 1, 400, 18),
                         Qt::AlignLeft | Qt::AlignVCenter);
  header->setIndent(8);
  header->setFont(Bold(font()));
  Fill(header, kGreyColour.darker(110));
  // This label lies over the right part of the header, from x 60, and the "Info" caption stays at
  // the left. ShowInputMetadata elides the summary in the middle to this label's width.
  lbMetadata = Label(QString(), PInfo, QRect(60, 1, 333, 18),
                     Qt::AlignRight | Qt::AlignVCenter);

  // The values sit in two columns at x 8 and x 212, with rows 17 pixels apart starting at 21.
  // Pixels has the last row, at 72, to itself.
  const struct {
    QLabel** value;
    const char* caption;
    int x, y;
  } pairs[] = {
      {&lbFileSize, "File size:", 8, 21},  {&lbWidth, "Width:", 8, 38},
      {&lbHeight, "Height:", 8, 55},       {&lbBits, "Bits:", 212, 21},
      {&lbChannels, "Channels:", 212, 38}, {&lbImage, "Image:", 212, 55},
      {&lbPixels, "Pixels:", 8, 72},
  };
  for (const auto& p : pairs) {
    // Each caption is 62 wide, and its value starts 64 pixels to the right of it.
    Label(QString::fromLatin1(p.caption), PInfo, QRect(p.x, p.y, 62, 18));
    // The pixels' line runs the box's width: "RGB with alpha, 32-bit
    // floating point" needs it.
    const int width = p.value == &lbPixels ? 318 : 118;
    QLabel* value =
        Label(QStringLiteral("-"), PInfo, QRect(p.x + 64, p.y, width, 18));
    value->setFont(Bold(font()));
    *p.value = value;
  }
}

// The mode panels are stacked in one 210-tall widget at 233, directly under the input band. Every
// panel covers the whole of it and is created hidden.
void TFrmMain::BuildPanels() {
  PMain = new QWidget(this);
  PMain->setGeometry(0, 233, kClientWidth, 210);

  auto panel = [this](const char* title, const char* subtitle) {
    auto* p = new QWidget(PMain);
    p->setGeometry(0, 0, kClientWidth, 210);
    QLabel* t = Label(QString::fromLatin1(title), p, QRect(16, 6, 394, 22));
    t->setFont(Bold(font(), 3));
    QLabel* s = Label(QString::fromLatin1(subtitle), p, QRect(16, 28, 394, 18));
    QPalette pal = s->palette();
    pal.setColor(QPalette::WindowText, QColor(80, 80, 88));
    s->setPalette(pal);
    auto* line = new QFrame(p);
    line->setGeometry(16, 50, 394, 2);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    p->hide();
    return p;
  };
  // Two groups fit side by side, at x 16 and x 220, each 190 wide and 90 tall.
  auto group = [](QWidget* parent, const char* title, int x) {
    auto* g = new QGroupBox(QString::fromLatin1(title), parent);
    g->setGeometry(x, 62, 190, 90);
    return g;
  };
  // A labelled integer field in a group; the click selects its whole text.
  auto field = [this](QGroupBox* g, const char* caption, int row,
                      std::int64_t initial, std::int64_t minimum,
                      std::int64_t maximum, bool programOnly) {
    // Row 0 is at y 24 and row 1 at y 54, both inside the 90-tall group.
    Label(QString::fromLatin1(caption), g, QRect(12, 24 + row * 30, 50, 22));
    // TIntEdit takes minimum, maximum, initial, which is a different order from this lambda's
    // parameters.
    auto* e = new TIntEdit(minimum, maximum, initial, g);
    e->setGeometry(70, 24 + row * 30, 106, 22);
    // True is passed for the values the program fills in: the resize height, the split counts and
    // the merge grid.
    e->SetProgramOnly(programOnly);
    e->SetSelectAllOnClick(true);
    return e;
  };

  PConvert =
      panel("Convert image", "Convert the image to a different file format");
  QLabel* whole = Label(
      QStringLiteral("The whole image is written again, row by row, in the "
                     "output format chosen below."),
      PConvert, QRect(16, 66, 394, 36), Qt::AlignLeft | Qt::AlignTop);
  whole->setWordWrap(true);

  PCrop = panel("Crop image",
                "Crop the image using the given coordinates and size");
  QGroupBox* point = group(PCrop, "Top left point", 16);
  // The top left point may be 0. The crop width and height start at 1.
  EditCropX = field(point, "X", 0, 0, 0, 9999999, false);
  EditCropY = field(point, "Y", 1, 0, 0, 9999999, false);
  QGroupBox* size = group(PCrop, "Size", 220);
  EditCropW = field(size, "Width", 0, 1, 1, 9999999, false);
  EditCropH = field(size, "Height", 1, 1, 1, 9999999, false);

  PResize = panel("Resize image", "Resize the image using the given width");
  QGroupBox* image = group(PResize, "Image size", 16);
  // The width starts at 1000 and is limited to 512 through 999999. The height is computed, and
  // sbInputClick shows it by calling jvSplitWidthChange(jvResizeW) after an input is read.
  jvResizeW = field(image, "Width", 0, 1000, 512, 999999, false);
  jvResizeH = field(image, "Height", 1, 0, 0, 999999, true);
  rbFastResize =
      new QRadioButton(QStringLiteral("Fast method (less quality)"), PResize);
  rbFastResize->setGeometry(24, 158, 380, 20);
  rbSlowResize =
      new QRadioButton(QStringLiteral("Slow method (better quality)"), PResize);
  rbSlowResize->setGeometry(24, 180, 380, 20);
  // Slow, better-quality resizing is the default.
  rbSlowResize->setChecked(true);

  PSplit = panel("Split image", "Slice the image into many smaller tiles");
  gbSplitTile = group(PSplit, "Tile dimensions", 16);
  // A tile side starts at 1000 and may not go below 256.
  jvSplitWidth = field(gbSplitTile, "Width", 0, 1000, 256, 9999999, false);
  jvSplitHeight = field(gbSplitTile, "Height", 1, 1000, 256, 9999999, false);
  gbSplitCount = group(PSplit, "Number of tiles", 220);
  jvSplitX = field(gbSplitCount, "X", 0, 0, 0, 9999999, true);
  jvSplitY = field(gbSplitCount, "Y", 1, 0, 0, 9999999, true);
  // The computed counts take no keyboard focus, and their events pass through this window's
  // eventFilter first.
  for (TIntEdit* e : {jvSplitX, jvSplitY}) {
    e->setFocusPolicy(Qt::NoFocus);
    e->installEventFilter(this);
  }
  BuildPyramidRow();

  PMerge = panel("Merge images", "Merge multiple tiles into one image");
  QGroupBox* grid = group(PMerge, "Number of tiles", 16);
  // sbInputClick sets these from the accepted tile selection's columns and rows.
  jvMergeX = field(grid, "X", 0, 0, 0, 999999, true);
  jvMergeY = field(grid, "Y", 1, 0, 0, 999999, true);

  // A change to any of these six fields recomputes the dependent values and then redraws the
  // preview overlay. BuildPreview gives different fields their own OnChange, so none of these
  // handlers is replaced.
  for (TIntEdit* e :
       {jvSplitWidth, jvSplitHeight, jvResizeW, jvResizeH, jvMergeX, jvMergeY})
    e->OnChange = [this, e] {
      jvSplitWidthChange(e);
      UpdatePreviewOverlay();
    };
}

// Below the split's groups: the pyramid's box, and its fields on one line,
// each caption as wide as its text so the line fits the panel.
void TFrmMain::BuildPyramidRow() {
  // The box sits at y 158 in the split panel, the same height as the fast-resize choice in its own
  // panel.
  cbPyramid = new QCheckBox(QStringLiteral("Web pyramid (Deep Zoom)"), PSplit);
  cbPyramid->setGeometry(24, 158, 380, 20);
  // One widget holds the line, so that its captions grey with its fields.
  auto* line = new QWidget(PSplit);
  line->setGeometry(0, 182, kClientWidth, 24);
  // The tile size and overlap fields start at a default-constructed PyramidRequest's values.
  const PyramidRequest defaults;
  jvPyramidTile =
      new TIntEdit(rules::kMinPyramidTileSize, rules::kMaxPyramidTileSize,
                   defaults.TileSize, line);
  jvPyramidOverlap =
      new TIntEdit(0, rules::kMaxPyramidOverlap, defaults.Overlap, line);
  cbPyramidFormat = new QComboBox(line);
  cbPyramidFormat->addItem(QStringLiteral("JPEG"));
  cbPyramidFormat->addItem(QStringLiteral("PNG"));
  // The format list is at least 72 wide, or wider if its own size hint asks for more.
  const struct {
    const char* caption;
    QWidget* field;
    int width;
  } row[] = {
      {"Tile size", jvPyramidTile, 56},
      {"Overlap", jvPyramidOverlap, 40},
      {"Tiles", cbPyramidFormat,
       std::max(72, cbPyramidFormat->sizeHint().width())},
  };
  // Each caption is first sized to its text, then its field follows 6 pixels after it, and the
  // next caption begins 16 pixels after the field. For example, a 50-pixel caption spans 44 to 94,
  // its 56-wide field spans 100 to 156, and the next caption starts at 172.
  int x = 44;
  for (const auto& r : row) {
    QLabel* caption =
        Label(QString::fromLatin1(r.caption), line, QRect(x, 1, 10, 22));
    caption->setBuddy(r.field);
    // The 10-pixel width given at creation is only a placeholder until the text's size hint is
    // known.
    caption->resize(caption->sizeHint().width(), 22);
    x += caption->width() + 6;
    r.field->setGeometry(x, 1, r.width, 22);
    x += r.width + 16;
  }
  for (TIntEdit* e : {jvPyramidTile, jvPyramidOverlap})
    e->SetSelectAllOnClick(true);
  // BuildPreview connects the same signal to the overlay as well, so a toggle runs both slots in
  // connection order.
  connect(cbPyramid, &QCheckBox::toggled, this,
          [this] { ApplyPyramidChoice(); });
}

// The output band starts at 443, under the 233 + 210 of the panels, and is 146 tall.
void TFrmMain::BuildOutput() {
  POutput = new QFrame(this);
  POutput->setGeometry(0, 443, kClientWidth, 146);

  // The output choices of the format table, four to a row in its order;
  // each column as wide as its widest caption, the columns spread over the
  // box. Further rows take room from the gaps below, not from the window:
  // three rows are closer together.
  auto* format = new QGroupBox(QStringLiteral(" Output format "), POutput);
  gbOutputFormat = format;
  constexpr int kPerRow = 4, kBoxWidth = 402, kInset = 16;
  // OutputButtons keeps each choice paired with its button. ApplyOutputChoices walks it to enable,
  // disable and re-check the buttons.
  for (const OutputChoiceRow& row : OutputChoices())
    OutputButtons.emplace_back(
        row.Choice, new QRadioButton(QString::fromUtf8(row.Caption), format));
  const int count = static_cast<int>(OutputButtons.size());
  // This is a rounded-up division: 9 choices give (9 + 3) / 4 = 3 rows, and three rows use the
  // tighter 17-pixel pitch.
  const int rows = (count + kPerRow - 1) / kPerRow;
  const int kRowPitch = rows > 2 ? 17 : 19;
  // A column's width is the widest size hint among the buttons at index i % 4.
  int columnWidth[kPerRow] = {};
  for (int i = 0; i < count; ++i)
    columnWidth[i % kPerRow] = std::max(
        columnWidth[i % kPerRow], OutputButtons[i].second->sizeHint().width());
  int used = 0;
  for (int w : columnWidth) used += w;
  // For column widths of 80, 70, 90 and 60, the gap is (402 - 32 - 300) / 3 = 23. If the columns
  // are too wide for that, the gap stays at 4.
  const int gap = std::max(4, (kBoxWidth - 2 * kInset - used) / (kPerRow - 1));
  for (int i = 0; i < count; ++i) {
    int x = kInset;
    // A button's x is the inset plus every earlier column's width and gap.
    for (int c = 0; c < i % kPerRow; ++c) x += columnWidth[c] + gap;
    // A single row sits at y 20 and is 20 tall. With more rows, row r sits at 17 + r × pitch, so
    // the third of three rows is at 51.
    OutputButtons[i].second->setGeometry(
        x, rows == 1 ? 20 : 17 + (i / kPerRow) * kRowPitch,
        columnWidth[i % kPerRow], rows == 1 ? 20 : kRowPitch);
  }
  // One row gives a 48-tall box, two rows give 22 + 38 = 60, and three rows give 22 + 51 = 73.
  const int boxHeight = rows == 1 ? 48 : 22 + rows * kRowPitch;
  format->setGeometry(12, 2, kBoxWidth, boxHeight);
  // The shift is how far the box grows past its one-row height, for example 12 with two rows, and
  // it moves the controls below it.
  const int shift = boxHeight - 48;

  // The Quality field closes the last row, at the box's right edge.
  const rules::QualityLimits quality = rules::OutputQualityLimits();
  lbQuality = new QLabel(QStringLiteral("Quality"), format);
  jvQuality = new TIntEdit(quality.Min, quality.Max, quality.Default, format);
  jvQuality->setToolTip(
      QStringLiteral("JPEG quality, %1 to %2: higher keeps more detail in "
                     "larger files")
          .arg(quality.Min)
          .arg(quality.Max));
  jvQuality->SetSelectAllOnClick(true);
  // The field sits at 402 - 16 - 44 = 342, and its caption ends 6 pixels to its left.
  const int lastRowY = rows == 1 ? 20 : 17 + (rows - 1) * kRowPitch;
  const int fieldX = kBoxWidth - kInset - 44;
  jvQuality->setGeometry(fieldX, lastRowY, 44, rows == 1 ? 20 : kRowPitch);
  const int labelWidth = lbQuality->sizeHint().width();
  lbQuality->setGeometry(fieldX - 6 - labelWidth, lastRowY, labelWidth,
                         rows == 1 ? 20 : kRowPitch);
  // Toggled fires for the button turned off as well as the one turned on, so one switch calls
  // ApplyOutputChoice twice.
  for (const auto& [choice, button] : OutputButtons)
    connect(button, &QRadioButton::toggled, this,
            [this] { ApplyOutputChoice(); });
  // OutputChoices() must yield at least one row, since front() on an empty vector is undefined.
  OutputButtons.front().second->setChecked(true);
  rbTif = OutputButton(trelvi::OutputChoice::Tif);
  rbTifLzw = OutputButton(trelvi::OutputChoice::TifLzw);
  rbRaw = OutputButton(trelvi::OutputChoice::Raw);
  rbKro = OutputButton(trelvi::OutputChoice::Kro);

  // The label under the box, the folder under it, the Start button under
  // that: three rows of choices leave no gap between them.
  const int folderY = rows > 2 ? 2 + boxHeight + 18 : 74 + shift;
  Label(QStringLiteral("Output directory"), POutput,
        QRect(12, folderY - 18, 200, 18));
  EditOutputFolder = PathField(POutput, QRect(12, folderY, 374, 24));
  EditOutputFolder->setToolTip(
      QStringLiteral("Double-click to write beside the input file"));
  // The field's events, including the double-click its tooltip offers, pass through this window's
  // eventFilter first.
  EditOutputFolder->installEventFilter(this);
  sbOutputFolder = new QPushButton(QStringLiteral("..."), POutput);
  sbOutputFolder->setGeometry(390, folderY, 24, 24);
  // If the field is empty, the chooser first fills it with the input file's directory and opens
  // there. A drop only clears DroppedFile.
  connect(sbOutputFolder, &QPushButton::clicked, this,
          [this] { sbOutputFolderClick(); });

  cbSyncOutputs =
      new QCheckBox(QStringLiteral("Sync outputs to disk"), POutput);
  // One row gives max(113, 102) = 113, and three rows give max(113, 121) = 121.
  cbSyncOutputs->setGeometry(12, std::max(113, folderY + 28), 200, 20);
  cbSyncOutputs->setToolTip(
      QStringLiteral("Flush each finished file to the disk, so that it "
                     "survives a power cut (slower)"));

  btStart = new QPushButton(QStringLiteral("Start"), POutput);
  // Below the folder, yet inside the band.
  btStart->setGeometry(
      314, std::max(folderY + 24, std::min(108 + shift, 146 - 32)), 100, 30);
  btStart->setFont(Bold(font()));
  connect(btStart, &QPushButton::clicked, this, [this] { btStartClick(); });
}

// The About view starts at 79 and is 509 tall, so it covers the input, panel and output bands. It
// is filled with the window colour so those do not show through.
void TFrmMain::BuildAbout() {
  PAbout = new QWidget(this);
  PAbout->setGeometry(0, 79, kClientWidth, 509);
  Fill(PAbout, kWindowColour);
  const Qt::Alignment centre = Qt::AlignCenter;

  imgLogo = new QLabel(PAbout);
  // The 96-wide logo is centred by giving it half the remaining client width on its left.
  imgLogo->setGeometry((kClientWidth - 96) / 2, 36, 96, 64);
  imgLogo->setPixmap(AboutLogo());
  imgLogo->setScaledContents(true);

  // The label starts empty.
  lbAboutInfo =
      Label(QString(), PAbout, QRect(0, 112, kClientWidth, 26), centre);
  lbAboutInfo->setFont(Bold(font(), 4));
  QLabel* summary =
      Label(QStringLiteral("Convert, crop, resize, split and merge images\n"
                           "far too large for memory"),
            PAbout, QRect(0, 142, kClientWidth, 36), centre);
  QPalette grey = summary->palette();
  grey.setColor(QPalette::WindowText, QColor(80, 80, 88));
  summary->setPalette(grey);

  lbHomePage = Label(QStringLiteral("Home page"), PAbout,
                     QRect(0, 200, kClientWidth, 18), centre);
  lbHomePage->setFont(Bold(font()));
  lbAboutHomepage = Label(QString::fromLatin1(kHomePage), PAbout,
                          QRect(113, 220, 200, 18), centre);
  QFont link = font();
  link.setUnderline(true);
  lbAboutHomepage->setFont(link);
  QPalette blue = lbAboutHomepage->palette();
  blue.setColor(QPalette::WindowText, QColor(0, 0, 204));
  lbAboutHomepage->setPalette(blue);
  lbAboutHomepage->setCursor(Qt::PointingHandCursor);
  // The link is a plain label, so clicks on it reach this window's eventFilter rather than a
  // signal.
  lbAboutHomepage->installEventFilter(this);

  Button1 = new QPushButton(QStringLiteral("Check for updates"), PAbout);
  Button1->setGeometry((kClientWidth - 150) / 2, 262, 150, 30);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  lbNewVersion =
      Label(QString(), PAbout, QRect(0, 300, kClientWidth, 20), centre);
  lbNewVersion->setFont(Bold(font()));
  // The version line stays hidden until it has something to say.
  lbNewVersion->hide();

  cbCheckForUpdates = new QCheckBox(
      QStringLiteral(" Automatically check for updates on startup"), PAbout);
  cbCheckForUpdates->setGeometry(0, 0, 300, 20);
  // The box's width is known only after adjustSize, and only then can it be centred.
  cbCheckForUpdates->adjustSize();
  cbCheckForUpdates->move((kClientWidth - cbCheckForUpdates->width()) / 2, 350);
}

// The progress box at 239 lies over the mode panel band, which runs from 233 to 443, and is 193
// tall.
void TFrmMain::BuildProgress() {
  PProgress = new QFrame(this);
  PProgress->setGeometry(25, 239, 377, 193);
  PProgress->setFrameShape(QFrame::Box);
  PProgress->setFrameShadow(QFrame::Plain);
  PProgress->setLineWidth(1);
  QPalette frame = PProgress->palette();
  frame.setColor(QPalette::WindowText, QColor(128, 128, 132));
  PProgress->setPalette(frame);

  // The header is inset 1 pixel on each side so that the box's 1-pixel border stays visible.
  lbProgressInfo = Label(QStringLiteral("Progress info"), PProgress,
                         QRect(1, 1, 375, 24), Qt::AlignCenter);
  lbProgressInfo->setFont(Bold(font()));
  Fill(lbProgressInfo, kHeaderColour);
  QPalette white = lbProgressInfo->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  lbProgressInfo->setPalette(white);

  lbStatusDescr =
      Label(QString(), PProgress, QRect(10, 44, 357, 20), Qt::AlignCenter);
  lbStatusDescr->setFont(Bold(font()));
  // The box's grey border colour is not for its texts.
  QPalette black = lbStatusDescr->palette();
  black.setColor(QPalette::WindowText, Qt::black);
  lbStatusDescr->setPalette(black);

  PBStatus = new QProgressBar(PProgress);
  PBStatus->setGeometry(20, 80, 337, 24);
  PBStatus->setTextVisible(true);
  PBStatus->setAlignment(Qt::AlignCenter);
  PBStatus->setStyleSheet(QStringLiteral(
      "QProgressBar { background: white; border: 1px solid #8c8c90;"
      " text-align: center; color: black; }"
      "QProgressBar::chunk { background: rgb(0, 224, 0); }"));

  lbTimeLeft =
      Label(QString(), PProgress, QRect(10, 108, 357, 20), Qt::AlignCenter);
  // The time line shares the status line's black text palette.
  lbTimeLeft->setPalette(black);

  btPause = new QPushButton(QStringLiteral("Pause"), PProgress);
  btPause->setGeometry(20, 140, 100, 30);
  connect(btPause, &QPushButton::clicked, this, [this] { btPauseClick(); });
  btAbort = new QPushButton(QStringLiteral("Abort"), PProgress);
  btAbort->setGeometry(257, 140, 100, 30);
  connect(btAbort, &QPushButton::clicked, this, [this] { btAbortClick(); });
  // The box starts with the running look, which is white.
  SetProgressLook(false);
}

// The preview takes the window's width to the right of the client area, less 12, and its height
// less 35. The window's size at this call sets them.
void TFrmMain::BuildPreview() {
  Preview = new PreviewPane(this);
  Preview->setGeometry(kClientWidth, 8, width() - kClientWidth - 12,
                       height() - 8 - 19 - 8);
  Preview->OnCropDragged = [this](const rules::ImageRect& r) {
    // The fields follow the drag; their own change then finds the
    // rectangle already where they say.
    EditCropX->SetValue(r.X);
    EditCropY->SetValue(r.Y);
    EditCropW->SetValue(r.W);
    EditCropH->SetValue(r.H);
  };
  // These edits, and cbPyramid below, must already exist, so the panels and the pyramid row are
  // built before this.
  for (TIntEdit* e :
       {EditCropX, EditCropY, EditCropW, EditCropH, jvPyramidTile})
    e->OnChange = [this] { UpdatePreviewOverlay(); };
  connect(cbPyramid, &QCheckBox::toggled, this,
          [this] { UpdatePreviewOverlay(); });
  // At a 40 ms interval the job is polled about 25 times a second. StartPreview starts the timer,
  // and PollPreview stops it once the job is no longer running.
  previewTimer_ = new QTimer(this);
  previewTimer_->setInterval(40);
  connect(previewTimer_, &QTimer::timeout, this, [this] { PollPreview(); });
}

// A paused operation shows its box grey; otherwise the box is white.
void TFrmMain::SetProgressLook(bool paused) {
  Fill(PProgress, paused ? kGreyColour : QColor(Qt::white));
}

}  // namespace trelvi::gui
