/*
 * Gives the console front end its user-interface services: messages and questions go to stderr,
 * answers are read from stdin, and a single progress line is redrawn in place using carriage
 * return and erase-line codes. Attach binds the engine's error, status and progress hooks to this
 * object, so the engine drives ShowProgress, UpdateProgress, Status and HideProgress through them.
 * A SIGINT handler counts presses in a shared atomic, and ProcessEvents copies a pending press
 * into the engine's Aborted flag. lineOpen_ records that the cursor sits on an unfinished progress
 * line, which FinishLine erases before other output.
 */
#include "cli/console_ui.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "engine/utils.h"
#include "ui/time_left.h"

namespace trelvi::cli {

namespace {
// Count of SIGINTs received, shared by the handler and the main flow; an atomic lets both touch it
// without a lock.
std::atomic<int> g_interrupts{0};

extern "C" void OnInterrupt(int) {
  // fetch_add returns the previous count, which is 0 on the first press, so that press is only
  // recorded; from the second press on, the process ends with status 130 (128 plus SIGINT's number
  // 2), and _exit runs no atexit handlers or stream flushes from inside the handler.
  if (g_interrupts.fetch_add(1) >= 1) _exit(130);
}

// Rounds to the nearest second and treats negatives as zero; the result is MM:SS below an hour and
// H:MM:SS from one hour up, for example 59.6 gives "01:00" and 3725.4 gives "1:02:05".
std::string Clock(double seconds) {
  if (seconds < 0) seconds = 0;
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60,
                  s % 60);
  else
    std::snprintf(text, sizeof text, "%02ld:%02ld", s / 60, s % 60);
  return text;
}
}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

// The count only grows, so once a Ctrl-C has arrived this stays true for the rest of the process.
bool InterruptRequested() { return g_interrupts.load() > 0; }

// Both terminal checks are made once here: stdin decides whether questions can be asked, and
// stderr decides whether the progress line is drawn.
ConsoleUi::ConsoleUi(ConsoleOptions options)
    : options_(options),
      terminalIn_(isatty(STDIN_FILENO) != 0),
      terminalErr_(isatty(STDERR_FILENO) != 0) {}

void ConsoleUi::FinishLine() {
  if (lineOpen_) {
    // The "\r" returns to column 0 and "\033[K" erases to the end of the line, so the progress
    // text disappears instead of staying in front of the next message.
    std::fputs("\r\033[K", stderr);
    lineOpen_ = false;
  }
}

void ConsoleUi::ShowMessageBox(const std::string& text) {
  FinishLine();
  // Messages keep their own line breaks; a CR LF pair becomes one break.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the CR of a CR LF pair is dropped, and a lone CR is kept: "a\r\nb" becomes "a\nb".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  std::fprintf(stderr, "%s\n", out.c_str());
  std::fflush(stderr);
}

bool ConsoleUi::PromptLine(const std::string& prompt, std::string& answer) {
  FinishLine();
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  // At end of input or on a read error (Ctrl-D, for instance), a newline is printed so the next
  // output does not continue the prompt line, and false is returned.
  if (!std::getline(std::cin, answer)) {
    std::fputc('\n', stderr);
    return false;
  }
  return true;
}

MsgResult ConsoleUi::ShowMessageDialog(const std::string& text, MsgIcon,
                                       MsgButtons buttons) {
  if (buttons == MsgButtons::Ok) {
    ShowMessageBox(text);
    return MsgResult::Ok;
  }
  // Without a terminal nobody can answer: the question is shown as it is
  // and answered by --overwrite, or No.
  if (options_.Overwrite || !terminalIn_) {
    ShowMessageBox(text);
    return options_.Overwrite ? MsgResult::Yes : MsgResult::No;
  }
  std::string answer;
  // End of input counts as No, and so does an empty line; only y, Y, yes and Yes give Yes.
  if (!PromptLine(text + " [y/N] ", answer)) return MsgResult::No;
  return (answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes")
             ? MsgResult::Yes
             : MsgResult::No;
}

bool ConsoleUi::CanAskRawDimensions() const {
  // True when the options already give a size or a bit depth, or when a terminal can be asked.
  return options_.RawWidth != 0 || options_.RawBits != 0 || terminalIn_;
}

RawDialogResult ConsoleUi::AskRawDimensions(std::int64_t fileSize,
                                            std::uint32_t width,
                                            std::uint32_t height) {
  rawModel_.Prepare(fileSize, width, height, 0);
  if (options_.RawWidth != 0 || options_.RawBits != 0) {
    // The given size must fit the file exactly, as the dialog's OK demands;
    // otherwise the reader refuses the file with its own message.
    rawModel_.Set8Bit(options_.RawBits != 16);
    rawModel_.SetWidthText(std::to_string(options_.RawWidth));
    rawModel_.SetHeightText(std::to_string(options_.RawHeight));
    // When bits is neither 8 nor 16 (none given included), the model's size check is skipped and a
    // result with its first field set and all numbers zero is returned.
    if (options_.RawBits != 8 && options_.RawBits != 16) return {true, 0, 0, 0};
    // When the given size does not fit the file, the requested bits are passed back with zero
    // dimensions.
    if (!rawModel_.SpeedButton1Click()) return {true, 0, 0, options_.RawBits};
    return rawModel_.Result();
  }
  // With no options and no terminal, the default result is returned, the same value a cancelled
  // prompt returns below.
  if (!terminalIn_) return {};

  FinishLine();
  std::fprintf(stderr, "RAW Info - File size : %s\n",
               rawModel_.SizeText().c_str());
  // The three questions repeat until the model accepts the values; end of input at any prompt
  // leaves the loop as a cancel. An empty answer keeps the bracketed value, and a bits answer
  // other than 8 or 16 is ignored.
  for (;;) {
    std::string answer;
    if (!PromptLine(std::string("Bits (8 or 16) [") +
                        (rawModel_.Is8Bit() ? "8" : "16") + "]: ",
                    answer))
      break;
    if (answer == "8" || answer == "16") rawModel_.Set8Bit(answer == "8");
    if (!PromptLine("Width [" + rawModel_.WidthText() + "]: ", answer)) break;
    if (!answer.empty()) rawModel_.SetWidthText(answer);
    if (!PromptLine("Height [" + rawModel_.HeightText() + "]: ", answer)) break;
    if (!answer.empty()) rawModel_.SetHeightText(answer);
    if (rawModel_.SpeedButton1Click()) return rawModel_.Result();
    std::fprintf(stderr,
                 "Width x height must match the %lld pixels the file holds at "
                 "%u bits. Press Ctrl-D to cancel.\n",
                 static_cast<long long>(rawModel_.NumPixel), rawModel_.Bits());
  }
  rawModel_.SpeedButton2Click();
  return {};
}

void ConsoleUi::ProcessEvents() {
  // Reached from the status and progress hooks, so a Ctrl-C takes effect at the engine's next
  // report.
  if (engine_ && InterruptRequested()) engine_->Aborted = true;
}

void ConsoleUi::Attach(TTrelvi& engine) {
  engine_ = &engine;
  // The hooks capture this, so the console must outlive the engine's use of them.
  engine.OnError = [this](const std::string& m) { ShowMessageBox(m); };
  engine.OnStatus = [this](const std::string& m) {
    Status(m);
    ProcessEvents();
  };
  engine.OnShowProgress = [this](std::int32_t max, const std::string& d) {
    ShowProgress(max, d);
  };
  engine.OnUpdateProgress = [this](std::int32_t c) {
    // The abort check comes before the redraw, so every progress step can pass a pending Ctrl-C to
    // the engine.
    ProcessEvents();
    UpdateProgress(c);
  };
  engine.OnHideProgress = [this] { HideProgress(); };
}

void ConsoleUi::ShowProgress(std::int32_t max, const std::string& desc) {
  max_ = max;
  current_ = 0;
  desc_ = desc;
  status_.clear();
  progressShown_ = true;
  started_ = std::chrono::steady_clock::now();
  // A new progress display clears the stop flag, unless Ctrl-C was pressed.
  if (engine_) engine_->Aborted = InterruptRequested();
  Redraw(true);
}

void ConsoleUi::UpdateProgress(std::int32_t current) {
  current_ = current;
  Redraw(false);
}

void ConsoleUi::HideProgress() {
  // A forced redraw shows the final count before FinishLine erases the line.
  if (progressShown_) Redraw(true);
  progressShown_ = false;
  FinishLine();
}

void ConsoleUi::Status(const std::string& text) {
  status_ = text;
  Redraw(false);
}

void ConsoleUi::Redraw(bool force) {
  // Nothing is drawn with --quiet, when stderr is not a terminal, or outside ShowProgress and
  // HideProgress; Status text is still stored in those cases.
  if (options_.Quiet || !terminalErr_ || !progressShown_) return;
  const auto now = std::chrono::steady_clock::now();
  // Unforced redraws are limited to one per 100 ms so that rapid updates do not flood the
  // terminal.
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  // The fraction is clamped to 1, and a max of 0 or less gives 0; for example, 750 of 1000 gives
  // 0.75, which fills 18 of 24 cells and shows "75%".
  const double fraction =
      max_ > 0 ? std::min(1.0, static_cast<double>(current_) / max_) : 0.0;
  constexpr int kBar = 24;
  const int filled = static_cast<int>(fraction * kBar);
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  // The window's progress box reckons the time left by the same rule.
  const double seconds = rules::SecondsLeft(elapsed, fraction);
  const std::string left =
      fraction > 0.001 && seconds >= 0 ? Clock(seconds) : "--:--";
  std::string line = desc_.empty() ? std::string() : desc_ + " ";
  line += '[';
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kBar - filled), '.');
  line += "] ";
  char numbers[160];
  std::snprintf(
      numbers, sizeof numbers, "%3d%% %s/%s rows, %s elapsed, %s left",
      static_cast<int>(fraction * 100), FormatGrouped(current_).c_str(),
      FormatGrouped(max_).c_str(), Clock(elapsed).c_str(), left.c_str());
  line += numbers;
  if (!status_.empty()) line += "  " + status_;
  // No newline is written, so each draw overwrites the previous one; lineOpen_ records that the
  // line is still open.
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  lineOpen_ = true;
}

}  // namespace trelvi::cli
