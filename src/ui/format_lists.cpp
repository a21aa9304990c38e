/*
 * Builds the format lists the user sees from the format table. FormatsInChoiceOrder fixes one
 * order: the output choices first, then the table's remaining formats. The open dialog's filters
 * and the desktop MimeType string both walk that order, so they always agree.
 */
#include "ui/format_lists.h"

#include <algorithm>
#include <cctype>

namespace trelvi::rules {

std::vector<const FormatUnit*> FormatsInChoiceOrder() {
  std::vector<const FormatUnit*> formats;
  // Skips null lookups and formats already listed, so an output-choice format is not listed again
  // when the whole table is walked.
  const auto add = [&formats](const FormatUnit* unit) {
    if (unit &&
        std::find(formats.begin(), formats.end(), unit) == formats.end())
      formats.push_back(unit);
  };
  for (const OutputChoiceRow& row : OutputChoices()) add(FindFormat(row.Type));
  for (const FormatUnit& unit : Formats()) add(&unit);
  return formats;
}

std::vector<std::string> OpenDialogFilters() {
  std::vector<std::string> filters;
  std::string all;
  for (const FormatUnit* unit : FormatsInChoiceOrder()) {
    std::string patterns;
    for (const std::string& ext : unit->Extensions) {
      std::string pattern = "*";
      // Lowercases each extension after a '*'; no dot is added here.
      for (char c : ext)
        pattern +=
            static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      patterns += (patterns.empty() ? "" : " ") + pattern;
    }
    filters.push_back(std::string(unit->Description) + " (" + patterns + ")");
    // Collects every pattern for the final catch-all filter.
    all += (all.empty() ? "" : " ") + patterns;
  }
  // Worded as the window has always shown it, misspelling and all.
  filters.push_back("All suported file types (" + all + ")");
  return filters;
}

std::string DesktopMimeTypes() {
  std::string list;
  for (const FormatUnit* unit : FormatsInChoiceOrder())
    for (const std::string& type : unit->MimeTypes) list += type + ";";
  return list;
}

}  // namespace trelvi::rules
