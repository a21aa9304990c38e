#include "ui/format_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace trelvi::rules {
namespace {

// The filters the window has always shown, with PSD added before the last;
// a format added later comes after these, its extensions in the last one.
TEST(FormatLists, TheOpenDialogHasAFilterPerFormatThenEveryFormat) {
  const std::vector<std::string> filters = OpenDialogFilters();
  ASSERT_GE(filters.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(filters.begin(), filters.begin() + 4),
            (std::vector<std::string>{
                "TIF (*.tif *.tiff)",
                "RAW (*.raw *.rgb)",
                "KRO (*.kro)",
                "PSD (*.psd *.psb)",
            }));
  EXPECT_EQ(filters.back().rfind("All suported file types (*.tif *.tiff *.raw "
                                 "*.rgb *.kro *.psd *.psb",
                                 0),
            0u)
      << filters.back();
  EXPECT_EQ(filters.back().back(), ')');
}

// Whatever rows the table gains: each format once, in its filter and in the
// last one, and in the desktop entry by at least one type.
TEST(FormatLists, EveryFormatOfTheTableIsListedOnce) {
  const std::vector<const FormatUnit*> order = FormatsInChoiceOrder();
  EXPECT_EQ(order.size(), Formats().size());
  const std::vector<std::string> filters = OpenDialogFilters();
  ASSERT_EQ(filters.size(), Formats().size() + 1);
  const std::string mimeTypes = DesktopMimeTypes();
  for (const FormatUnit& unit : Formats()) {
    SCOPED_TRACE(unit.Description);
    EXPECT_EQ(std::count(order.begin(), order.end(), &unit), 1);
    const auto own = std::find_if(
        filters.begin(), filters.end() - 1, [&unit](const std::string& f) {
          return f.starts_with(std::string(unit.Description) + " (");
        });
    ASSERT_NE(own, filters.end() - 1);
    for (std::string ext : unit.Extensions) {
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      EXPECT_NE(own->find("*" + ext), std::string::npos) << *own;
      EXPECT_NE(filters.back().find("*" + ext), std::string::npos);
    }
    ASSERT_FALSE(unit.MimeTypes.empty());
    for (const std::string& type : unit.MimeTypes)
      EXPECT_NE(mimeTypes.find(type + ";"), std::string::npos) << mimeTypes;
  }
}

TEST(FormatLists, TheDesktopEntryListsTheTypesInTheWindowsOrder) {
  EXPECT_EQ(DesktopMimeTypes().rfind("image/tiff;image/x-panasonic-rw;"
                                     "image/x-kro;image/vnd.adobe.photoshop;",
                                     0),
            0u)
      << DesktopMimeTypes();
}

}  // namespace
}  // namespace trelvi::rules
