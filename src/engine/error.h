#pragma once

// How a failure travels: readers, writers, the engine and the operations
// return an Error (what kind of failure, and the text the user reads);
// only the front ends show it, each in the way its kind asks for.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace trelvi {

class UiServices;

enum class ErrorKind : std::uint8_t {
  None,
  // The input or the output cannot be used as it is (a file refused by its
  // format, a file that cannot be created, memory): a plain message box.
  Refused,
  // Something the program does not allow (replacing the input, an output
  // another program is writing): an error dialog.
  Forbidden,
  // The run failed part of the way (a row that cannot be read or written,
  // a full disk, a tile that is not valid): the error hook, which the
  // window shows as an error and the command line prints.
  Failed,
  // The person declined (the overwrite question, the RAW dimensions dialog)
  // or stopped the run: nothing more to say.
  Declined,
  // A file its format cannot make anything of and has no words for (no
  // TIFF at all for libtiff): nothing is shown; the caller says what it
  // says of a file that is no image.
  Unreadable,
  // A RAW file whose name and size do not give its dimensions: the front
  // end asks for them and describes the file again. The message is the one
  // shown when nobody can be asked.
  NeedsDimensions,
};

// A failure and what led to it: the cause is shown first, as it happened
// first (the box of a tile that cannot be created, then the split's own
// error).
struct [[nodiscard]] Error {
  ErrorKind Kind = ErrorKind::None;
  std::string Message;
  std::shared_ptr<const Error> Cause;
  // Whether the run it ends counts as failed (Abort's flag is set). Not so
  // for a question declined, or for an output that could not be created:
  // that ends a crop quietly, once the person has been told why.
  bool Fails = true;

  Error() = default;
  Error(ErrorKind kind, std::string message)
      : Kind(kind), Message(std::move(message)) {}

  explicit operator bool() const { return Kind != ErrorKind::None; }

  // This error, after `cause` (which may be no error at all).
  Error After(const Error& cause) &&;
  // This error, ending its run without failing it.
  Error Quiet() && {
    Fails = false;
    return std::move(*this);
  }

  static Error Refused(std::string m) {
    return {ErrorKind::Refused, std::move(m)};
  }
  static Error Forbidden(std::string m) {
    return {ErrorKind::Forbidden, std::move(m)};
  }
  static Error Failed(std::string m) {
    return {ErrorKind::Failed, std::move(m)};
  }
  static Error Declined() { return Error(ErrorKind::Declined, {}).Quiet(); }
  static Error Unreadable() { return {ErrorKind::Unreadable, {}}; }
};

// Shows an error, its causes first: Refused in a message box, Forbidden in
// an error dialog, Failed through the error hook (when there is one);
// Declined and Unreadable show nothing, NeedsDimensions its message in a
// box.
void ShowError(const Error& error, UiServices& ui,
               const std::function<void(const std::string&)>& errorHook);

}  // namespace trelvi
