/*
 * Runs the About box's update check from a 500 ms timer. A button press shows a "checking" label
 * and arms the timer. The first tick creates and starts a TCheckVersion, and later ticks poll it
 * until it reports Finished. The timer then stops, the label shows the result, and the checker is
 * released. CurrentState tells idle, armed and running apart from the timer and the checker.
 */
#include "update/update_controller.h"

#include "operations/trelvi.h"

namespace trelvi {

namespace {
constexpr int kTimerIntervalMs = 500;
}

UpdateController::UpdateController(AboutView& view) : view_(view) {
  CheckForUpdatesTimer.setInterval(kTimerIntervalMs);
  // With the timer as the connection's context, Qt drops the connection when the timer is
  // destroyed.
  QObject::connect(&CheckForUpdatesTimer, &QTimer::timeout,
                   &CheckForUpdatesTimer,
                   [this] { CheckForUpdatesTimerTimer(); });
}

UpdateController::~UpdateController() {
  CheckForUpdatesTimer.stop();
  VersionChecker.reset();
}

void UpdateController::EnableTimer() {
  // Restarting an active timer would postpone its next tick, so a user
  // pressing the button again and again would keep the check from starting.
  if (!CheckForUpdatesTimer.isActive()) CheckForUpdatesTimer.start();
}

void UpdateController::Button1Click() {
  view_.ShowNewVersionLabel(QStringLiteral("Checking for updates..."),
                            LabelColour::Black);
  EnableTimer();
}

void UpdateController::CheckForUpdatesTimerTimer() {
  // The checker is only created on a tick, so the label change from the button shows first.
  if (!VersionChecker) {
    VersionChecker = std::make_unique<TCheckVersion>();
    VersionChecker->CurrVersion = QString::fromLatin1(kVersion);
    VersionChecker->ServerAddress = ServerAddress;
    VersionChecker->TransferTimeoutMs = TransferTimeoutMs;
    VersionChecker->Start();
    return;
  }
  if (!VersionChecker->Finished()) return;
  CheckForUpdatesTimer.stop();
  if (VersionChecker->NewVersion) {
    view_.ShowNewVersionLabel(QStringLiteral("New software version available"),
                              LabelColour::Red);
  } else {
    view_.ShowNewVersionLabel(QStringLiteral("No new updates available"),
                              LabelColour::Black);
  }
  // Releasing the checker lets the next press start a fresh check.
  VersionChecker.reset();
}

UpdateController::State UpdateController::CurrentState() const {
  if (!CheckForUpdatesTimer.isActive()) return State::Idle;
  return VersionChecker ? State::Running : State::Armed;
}

}  // namespace trelvi
