#pragma once

#include <string>
#include <vector>

#include "engine/format_table.h"

// The lists of formats the desktop and the open dialog show, made from the
// format table, so that a format's row brings its entries along.
namespace trelvi::rules {

// Every format in the order the user sees them: as the output choices come
// (TIFF, RAW, KRO, PSD), then any format that is only read, in the table's
// order.
std::vector<const FormatUnit*> FormatsInChoiceOrder();

// The open dialog's filters: one per format, as "TIF (*.tif *.tiff)", then
// one for every file the program reads, the last, selected at first.
std::vector<std::string> OpenDialogFilters();

// The desktop entry's MimeType value: every format's types, each ended by
// ';'.
std::string DesktopMimeTypes();

}  // namespace trelvi::rules
