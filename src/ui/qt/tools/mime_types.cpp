// Prints the desktop entry's MimeType value, the types of every format the
// program reads, from the format table; the packaging writes the entry
// with it:
//   trelvi-gui-mime-types
#include <cstdio>

#include "ui/format_lists.h"

int main() {
  const std::string list = trelvi::rules::DesktopMimeTypes();
  return std::printf("%s\n", list.c_str()) < 0 ? 1 : 0;
}
