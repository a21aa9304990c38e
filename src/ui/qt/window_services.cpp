/*
 * Implements the window-services interface with real Qt dialogs: an open-file dialog that
 * remembers its directory and selected filter between calls, a folder picker, a confirmation form
 * made on demand, and the desktop's address opener. The filter list is built once, in the
 * constructor, from the format list, and the first selection is its last entry. ConfirmAbort makes
 * the confirmation form itself, with no owner, when CreateDialogs has not run before it.
 */
#include "ui/qt/window_services.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include "ui/format_lists.h"
#include "ui/qt/frm_confirm.h"

namespace trelvi::gui {

namespace {
// Turns each filter string of the format list into a QString and keeps their order.
QStringList InputFilters() {
  QStringList filters;
  for (const std::string& f : rules::OpenDialogFilters())
    filters << QString::fromStdString(f);
  return filters;
}
}  // namespace

// filters_ is declared before lastFilter_, so it is filled first; last() needs the list to hold at
// least one filter.
QtWindowServices::QtWindowServices()
    : filters_(InputFilters()), lastFilter_(filters_.last()) {}

// confirm_ is a QPointer, so it reads null once its owner widget has destroyed the form, and the
// delete then does nothing.
QtWindowServices::~QtWindowServices() { delete confirm_; }

void QtWindowServices::CreateDialogs(QWidget* owner) {
  // A child of the main window, so that it stays in front of it.
  if (!confirm_) confirm_ = new TFrmConfirm(owner);
}

TFrmConfirm* QtWindowServices::Confirm() const { return confirm_; }

std::optional<std::vector<std::string>> QtWindowServices::ChooseInputFiles(
    QWidget* parent, bool multiple) {
  QFileDialog dialog(parent, QStringLiteral("Trelvi Tools - input file"),
                     lastInputDirectory_);
  dialog.setNameFilters(filters_);
  dialog.selectNameFilter(lastFilter_);
  dialog.setFileMode(multiple ? QFileDialog::ExistingFiles
                              : QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setSizeGripEnabled(true);
  // A cancel leaves the remembered directory and filter as they were.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  lastInputDirectory_ = dialog.directory().absolutePath();
  lastFilter_ = dialog.selectedNameFilter();
  std::vector<std::string> files;
  for (const QString& f : dialog.selectedFiles())
    files.push_back(f.toStdString());
  // An accepted dialog that yields no paths is treated like a cancel.
  if (files.empty()) return std::nullopt;
  return files;
}

std::optional<std::string> QtWindowServices::ChooseFolder(
    QWidget* parent, const std::string& startDirectory) {
  const QString folder = QFileDialog::getExistingDirectory(
      parent, QStringLiteral("Trelvi Tools - output directory"),
      QString::fromStdString(startDirectory));
  // getExistingDirectory returns an empty string when the user cancels.
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

int QtWindowServices::ConfirmAbort(std::uint16_t x, std::uint16_t y) {
  if (!confirm_) CreateDialogs(nullptr);
  return confirm_->CenterAndShow(x, y);
}

void QtWindowServices::OpenAddress(const QString& address) {
  QDesktopServices::openUrl(QUrl(address));
}

}  // namespace trelvi::gui
