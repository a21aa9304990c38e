#include <filesystem>
#include <system_error>

#include "engine/utils.h"
#include "operations/pyramid/viewer_page.h"
#include "operations/pyramid_op.h"

namespace trelvi {

namespace fs = std::filesystem;

std::string ViewerScriptFor(const std::string& executable) {
  // Only paths relative to the program itself: an installed tree keeps the
  // script in <prefix>/share/trelvi beside <prefix>/bin, and the build puts
  // its copy in share/trelvi beside its programs, so the same rule works
  // wherever either was moved to, and no path of the building machine is
  // compiled in.
  const fs::path dir = fs::path(executable).parent_path();
  if (dir.empty()) return {};
  for (const fs::path& prefix : {dir, dir.parent_path()}) {
    const fs::path script =
        prefix / "share" / "trelvi" / pyramid::kViewerScriptName;
    if (FileExists(script.string())) return script.string();
  }
  return {};
}

std::string DefaultViewerScript() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return ViewerScriptFor(self.string());
}

}  // namespace trelvi
