#pragma once

// What an operation runs in: the person's user-interface services (the
// questions it may have to ask), the stop flag that Abort and Ctrl-C set,
// and the hooks through which it shows its progress. It shows no error:
// it returns what went wrong, and the front end shows it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/image_description.h"
#include "engine/ui_services.h"

namespace trelvi {

// The five hooks through which the engine reaches the person.
struct RunHooks {
  std::function<void(const std::string&)> OnError;
  std::function<void(const std::string&)> OnStatus;
  std::function<void(std::int32_t, const std::string&)> OnShowProgress;
  std::function<void(std::int32_t)> OnUpdateProgress;
  std::function<void()> OnHideProgress;
};

class RunContext {
 public:
  // stop is the flag that a confirmed Abort or Ctrl-C sets while the run
  // services events; a progress start may clear it.
  RunContext(UiServices& ui, bool& stop, const RunHooks& hooks)
      : ui_(ui), stop_(stop), hooks_(hooks) {}

  UiServices& Ui() const { return ui_; }
  bool Stopped() const { return stop_; }
  // The run stops here, as if Abort had been pressed (a failure that ends
  // it, or a step that refuses to go on).
  void Stop() const { stop_ = true; }

  void Status(const std::string& text) const {
    if (hooks_.OnStatus) hooks_.OnStatus(text);
  }
  void ShowProgress(std::int32_t max, const std::string& desc) const {
    if (hooks_.OnShowProgress) hooks_.OnShowProgress(max, desc);
  }
  void UpdateProgress(std::int32_t current) const {
    if (hooks_.OnUpdateProgress) hooks_.OnUpdateProgress(current);
  }
  void HideProgress() const {
    if (hooks_.OnHideProgress) hooks_.OnHideProgress();
  }

 private:
  UiServices& ui_;
  bool& stop_;
  const RunHooks& hooks_;
};

// What a run leaves: the outputs it wrote, complete under their final
// names, what went wrong (nothing when it did all it was asked), and the
// image it wrote as its writer took it (a split's: the first tile's).
struct [[nodiscard]] RunResult {
  std::vector<std::string> Files;
  Error Failure;
  ImageDescription Image;
};

// A run that wrote nothing, and why.
inline RunResult NothingWritten(Error why) {
  RunResult result;
  result.Failure = std::move(why);
  return result;
}

}  // namespace trelvi
