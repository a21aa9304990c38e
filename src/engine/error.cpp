/*
 * Chains and shows errors: After attaches a cause only when it is a real error, and ShowError
 * recurses into the cause first, so the earliest failure reaches the person before the later ones,
 * each through its kind's channel.
 */
#include "engine/error.h"

#include "engine/ui_services.h"

namespace trelvi {

Error Error::After(const Error& cause) && {
  // A cause of kind None is dropped, so an empty link is never shown.
  if (cause) Cause = std::make_shared<const Error>(cause);
  return std::move(*this);
}

void ShowError(const Error& error, UiServices& ui,
               const std::function<void(const std::string&)>& errorHook) {
  if (error.Cause) ShowError(*error.Cause, ui, errorHook);
  switch (error.Kind) {
    case ErrorKind::Refused:
    case ErrorKind::NeedsDimensions:
      ui.ShowMessageBox(error.Message);
      break;
    case ErrorKind::Forbidden:
      ui.ShowMessageDialog(error.Message, MsgIcon::Error, MsgButtons::Ok);
      break;
    case ErrorKind::Failed:
      if (errorHook) errorHook(error.Message);
      break;
    case ErrorKind::None:
    case ErrorKind::Declined:
    case ErrorKind::Unreadable:
      break;
  }
}

}  // namespace trelvi
