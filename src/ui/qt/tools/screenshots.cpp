// Saves a picture of the window in each mode, of the About view as a first
// start shows it and with both answers of the update check (from a server of
// its own on 127.0.0.1), of a real resize running and paused by its Pause
// button, and of the two small dialogs, for the documentation:
//   xvfb-run -a build/release/trelvi-gui-screenshots docs/
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "ui/qt/app_setup.h"
#include "ui/qt/frm_confirm.h"
#include "ui/qt/frm_main.h"
#include "ui/qt/frm_raw_info.h"
#include "ui/qt/int_edit.h"
#include "ui/qt/preview_pane.h"
#include "ui/qt/qt_ui_services.h"
#include "ui/qt/window_services.h"

#ifdef TRELVI_HAVE_UPDATE_CHECK
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#endif

namespace {

using namespace trelvi;
using namespace trelvi::gui;

// Dialogs answer nothing here: the pictures show the window as it is. The
// abort question is answered as the script says.
class QuietWindowServices final : public WindowServices {
 public:
  std::optional<std::vector<std::string>> ChooseInputFiles(QWidget*,
                                                           bool) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseFolder(QWidget*,
                                          const std::string&) override {
    return std::nullopt;
  }
  int ConfirmAbort(std::uint16_t, std::uint16_t) override {
    return AbortAnswer;
  }
  void OpenAddress(const QString&) override {}
  int AbortAnswer = mrNo;
};

void Save(QWidget* widget, const QString& file) {
  widget->show();
  widget->raise();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  if (!widget->grab().save(file))
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  else
    std::printf("%s\n", qPrintable(file));
}

#ifdef TRELVI_HAVE_UPDATE_CHECK
// An update server on 127.0.0.1 that answers every request with Version,
// served from this thread's event loop.
class VersionServer {
 public:
  VersionServer() {
    if (!server_.listen(QHostAddress::LocalHost, 0))
      std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    QObject::connect(&server_, &QTcpServer::newConnection, &server_,
                     [this] { Accept(); });
  }
  QString Address() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
  }
  QByteArray Version;

 private:
  void Accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::disconnected, socket,
                       &QObject::deleteLater);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        const QByteArray head =
            socket->property("head").toByteArray() + socket->readAll();
        socket->setProperty("head", head);
        if (!head.contains("\r\n\r\n")) return;
        const QByteArray body = Version + "\r\n";
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
            "Content-Length: " +
            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
            body);
        socket->disconnectFromHost();
      });
    }
  }
  QTcpServer server_;
};

// Presses "Check for updates" and waits, at most ten seconds, for the answer.
bool CheckForUpdates(TFrmMain& w) {
  w.Button1->click();
  QDeadlineTimer deadline(10000);
  while (w.lbNewVersion->text() == QStringLiteral("Checking for updates...")) {
    if (deadline.hasExpired()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}
#endif

// Runs a resize of the window's input and, from inside it, saves the
// running window, presses Pause, saves the paused window and aborts; false
// when the run never reached its tile step.
bool ResizeRunAndPause(TFrmMain& w, QuietWindowServices& windows,
                       const QString& out) {
  enum { kRunning, kPaused, kDone } stage = kRunning;
  bool inside = false;
  QTimer script;
  script.setInterval(0);
  QObject::connect(&script, &QTimer::timeout, [&] {
    // Saving services events, which would come back here.
    if (inside || !w.PProgress->isVisible()) return;
    inside = true;
    if (stage == kRunning &&
        w.lbStatusDescr->text() == QStringLiteral("Step 2/4") &&
        w.PBStatus->value() >= 2 &&
        w.StatusText().startsWith(QStringLiteral("Resizing tile"))) {
      Save(&w, out + "/window-progress.png");
      w.btPause->click();
      stage = kPaused;
    } else if (stage == kPaused && w.Paused) {
      Save(&w, out + "/window-paused.png");
      windows.AbortAnswer = mrYes;
      w.btAbort->click();
      windows.AbortAnswer = mrNo;
      stage = kDone;
      script.stop();
    }
    inside = false;
  });
  script.start();
  w.btStart->click();
  script.stop();
  return stage == kDone;
}

// Waits, at most a minute, for the window's preview of its input.
void WaitForPreview(TFrmMain& w) {
  QDeadlineTimer deadline(60000);
  while (w.Previewer.Poll() == rules::PreviewJob::State::Running &&
         !deadline.hasExpired())
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  // The window takes the finished picture at its next poll, every 40 ms:
  // a busy machine may need a few of them.
  QDeadlineTimer settle(300);
  while (!settle.hasExpired())
    QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A harbour at dusk as a RAW file, row by row: a sky, a sun, hills, the
// sea with the sun's reflection, so that the previews show a picture.
void Scene(const std::string& name, std::uint32_t width, std::uint32_t height) {
  std::ofstream file(name, std::ios::binary);
  std::vector<char> row(std::size_t{width} * 3);
  const double horizon = 0.62;
  for (std::uint32_t y = 0; y < height; ++y) {
    const double v = static_cast<double>(y) / height;
    for (std::uint32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      double r, g, b;
      const double hill = horizon - 0.08 - 0.06 * std::sin(u * 9.0) -
                          0.04 * std::sin(u * 23.0 + 1.3) -
                          0.02 * std::sin(u * 61.0);
      const double sunDx = (u - 0.7) * width / height, sunDy = v - 0.42;
      const double sun = std::sqrt(sunDx * sunDx + sunDy * sunDy);
      if (v < horizon) {
        const double t = v / horizon;
        r = 40 + 215 * t;
        g = 60 + 110 * t;
        b = 150 - 60 * t;
        if (sun < 0.06) {
          r = 255;
          g = 230;
          b = 150;
        } else if (sun < 0.12) {
          const double k = (0.12 - sun) / 0.06;
          r += (255 - r) * k * 0.6;
          g += (200 - g) * k * 0.6;
        }
        if (v > hill) {
          const double k = 0.25 + 0.1 * std::sin(u * 140.0);
          r *= k;
          g *= k;
          b *= k + 0.05;
        }
      } else {
        const double t = (v - horizon) / (1 - horizon);
        r = 60 - 40 * t;
        g = 80 - 40 * t;
        b = 120 - 50 * t;
        const double wave =
            0.5 + 0.5 * std::sin(v * 900.0 + std::sin(u * 40.0));
        const double glow = std::exp(-std::pow((u - 0.7) * 9.0, 2)) * wave;
        r += 190 * glow;
        g += 140 * glow;
        b += 40 * glow;
      }
      char* p = &row[std::size_t{x} * 3];
      p[0] = static_cast<char>(std::clamp(r, 0.0, 255.0));
      p[1] = static_cast<char>(std::clamp(g, 0.0, 255.0));
      p[2] = static_cast<char>(std::clamp(b, 0.0, 255.0));
    }
    file.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

void Touch(const std::string& name, std::uintmax_t size) {
  std::ofstream(name, std::ios::binary).close();
  // Sparse: the picture needs the size, not the bytes.
  std::filesystem::resize_file(name, size);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  SetUpApplication();
  const QString out =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(out);

  // A short, plain folder name reads better in the pictures than a
  // temporary folder's.
  const std::string root =
      (QDir::tempPath() + QStringLiteral("/Panoramas")).toStdString();
  if (std::filesystem::exists(root)) {
    std::fprintf(stderr, "%s exists; not touching it\n", root.c_str());
    return 1;
  }
  std::filesystem::create_directories(root + "/tiles");
  std::filesystem::create_directories(root + "/out");
  // Pictures to preview: wide enough for the resize, small enough to be
  // made in a moment.
  const std::string pano = root + "/harbour_12000X5000.raw";
  Scene(pano, 12000, 5000);
  // The resize really runs: small enough to split into temporary tiles in
  // a moment.
  const std::string strip = root + "/harbour_strip_24000X1600.raw";
  Scene(strip, 24000, 1600);
  // The previews are cached in a folder of the run's own, not the
  // desktop's.
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(root + "/cache"));

  QtUiServices ui;
  QuietWindowServices windows;
  TFrmMainOptions options;
  // No settings file yet: the window as a first start shows it.
  options.SettingsFile = root + "/trelvi-gui.ini";
#ifdef TRELVI_HAVE_UPDATE_CHECK
  VersionServer updates;
  // The first start's automatic check finds this version.
  updates.Version = QByteArray(kVersion);
  options.UpdateServer = updates.Address();
#endif
  TFrmMain w(ui, windows, options);
  ui.SetMainWindow(&w);
  w.lbAboutInfo->setText(w.windowTitle());
  w.show();

  Save(&w, out + "/window-about.png");

#ifdef TRELVI_HAVE_UPDATE_CHECK
  const std::pair<QByteArray, QString> answers[] = {
      {QByteArray(kVersion), QStringLiteral("/about-no-update.png")},
      {QByteArrayLiteral("2.1.1"), QStringLiteral("/about-new-version.png")},
  };
  for (const auto& [version, file] : answers) {
    updates.Version = version;
    if (!CheckForUpdates(w)) {
      std::fprintf(stderr, "the update check did not answer\n");
      std::filesystem::remove_all(root);
      return 1;
    }
    Save(&w, out + file);
  }
#endif

  w.btConvertClick();
  w.WMDropFiles({pano}, QPoint(200, 150));
  WaitForPreview(w);
  w.WMDropFiles({root + "/out"}, QPoint(200, 520));
  w.rbTifLzw->setChecked(true);
  Save(&w, out + "/window-convert.png");

  w.btCropClick();
  w.EditCropX->SetValue(6500);
  w.EditCropY->SetValue(1200);
  w.EditCropW->SetValue(3600);
  w.EditCropH->SetValue(2400);
  Save(&w, out + "/window-crop.png");

  w.btResizeClick();
  w.jvResizeW->SetValue(5000);
  Save(&w, out + "/window-resize.png");

  w.btSplitClick();
  w.jvSplitWidth->SetValue(2000);
  w.jvSplitHeight->SetValue(2000);
  w.ShowStatus("Image is valid");
  Save(&w, out + "/window-split.png");
  w.cbPyramid->setChecked(true);
  Save(&w, out + "/window-split-pyramid.png");
  w.cbPyramid->setChecked(false);

  w.btMergeClick();
  std::vector<std::string> tiles;
  for (int row = 1; row <= 6; ++row)
    for (int col = 1; col <= 8; ++col) {
      tiles.push_back(root + "/tiles/harbour_5000X5000_x" +
                      std::to_string(col) + "y" + std::to_string(row) + ".tif");
      Touch(tiles.back(), 0);
    }
  w.WMDropFiles(tiles, QPoint(200, 150));
  Save(&w, out + "/window-merge.png");

  w.btResizeClick();
  w.WMDropFiles({strip}, QPoint(200, 150));
  WaitForPreview(w);
  w.WMDropFiles({root + "/out"}, QPoint(200, 520));
  w.jvResizeW->SetValue(6000);
  if (!ResizeRunAndPause(w, windows, out)) {
    std::fprintf(stderr, "the resize did not reach its tile step\n");
    std::filesystem::remove_all(root);
    return 1;
  }
  std::printf("after the abort: %s\n", qPrintable(w.StatusText()));

  ui.CreateDialogs();
  TFrmRawInfo* raw = ui.RawInfo();
  raw->Prepare(6000000, 0, 0, 0, w.pos());
  raw->Model.SetWidthText("1000");
  raw->edWidth->setText(QStringLiteral("1000"));
  raw->EdHeight->setText(QString::fromStdString(raw->Model.HeightText()));
  Save(raw, out + "/dialog-raw-info.png");
  raw->hide();

  TFrmConfirm confirm(&w);
  Save(&confirm, out + "/dialog-confirm.png");
  confirm.hide();
  std::filesystem::remove_all(root);
  return 0;
}
