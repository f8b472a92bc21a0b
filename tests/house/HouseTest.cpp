// The house as drawn: every product file includes only its own folder and the floors below it,
// and no widget is used below the window. Tests, tools and benchmarks stand on the side.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Floors from the ground up; folders on one floor do not use each other.
const std::map<std::string, int> kFloors = {
    {"resources", 0}, {"core", 1}, {"layout", 2}, {"platform", 2}, {"secure", 3},
    {"audit", 3},     {"burn", 4}, {"ui", 5},     {"host", 5},     {"plugin", 6},
};

// Folders whose files may draw widgets.
const std::vector<std::string> kWidgetFolders = {"ui", "host", "plugin"};

// The few arrows that run sideways on purpose, with their reason.
struct Allowed {
  std::string fromFolder;
  std::string header;
  const char* reason;
};
const std::vector<Allowed> kAllowed = {
    {"host", "plugin/PluginInfo.h", "the host reads the plug-in's information record, whose layout it fixes"},
};

struct Include {
  std::string file;  // relative to the source root
  int line = 0;
  std::string header;
};

fs::path SourceRoot() {
  const char* root = std::getenv("ZEL_SOURCE_DIR");
  return root != nullptr ? fs::path(root) : fs::path(ZEL_SOURCE_ROOT);
}

std::string FolderOf(const std::string& relative) { return relative.substr(0, relative.find('/')); }

// The header an #include line names, between its quotes or angle brackets; empty for other lines.
std::string IncludedHeader(const std::string& line) {
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return {};
  i = line.find_first_not_of(" \t", i + 1);
  constexpr std::string_view kInclude = "include";
  if (i == std::string::npos || line.compare(i, kInclude.size(), kInclude) != 0) return {};
  i = line.find_first_not_of(" \t", i + kInclude.size());
  if (i == std::string::npos || (line[i] != '"' && line[i] != '<')) return {};
  const std::size_t end = line.find(line[i] == '"' ? '"' : '>', i + 1);
  return end == std::string::npos ? std::string() : line.substr(i + 1, end - i - 1);
}

std::vector<Include> ProductIncludes(const fs::path& root) {
  std::vector<Include> found;
  for (const auto& [folder, floor] : kFloors) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream in(entry.path());
      std::string text;
      int number = 0;
      while (std::getline(in, text)) {
        ++number;
        const std::string header = IncludedHeader(text);
        if (!header.empty())
          found.push_back({fs::relative(entry.path(), root).generic_string(), number, header});
      }
    }
  }
  return found;
}

// Why an include breaks the house, or nothing when it fits.
std::optional<std::string> Breach(const Include& inc) {
  const std::string from = FolderOf(inc.file);
  const auto slash = inc.header.find('/');
  if (slash == std::string::npos) return std::nullopt;  // a system or library header
  const std::string to = inc.header.substr(0, slash);
  const auto target = kFloors.find(to);
  if (target == kFloors.end() || to == from) return std::nullopt;
  for (const Allowed& a : kAllowed) {
    if (a.fromFolder == from && a.header == inc.header) return std::nullopt;
  }
  const int fromFloor = kFloors.at(from);
  if (target->second < fromFloor) return std::nullopt;
  return from + "/ may not use " + to + "/ (" +
         (target->second == fromFloor ? "same floor" : "a floor above") + ")";
}

bool IsWidgetHeader(const std::string& header) {
  const fs::path widgets = fs::path(ZEL_QT_INCLUDE_DIR) / "QtWidgets";
  const std::string name = header.rfind("QtWidgets/", 0) == 0 ? header.substr(10) : header;
  return name.find('/') == std::string::npos && fs::exists(widgets / name);
}

TEST(House, EveryIncludeRunsDownTheFloors) {
  const std::vector<Include> includes = ProductIncludes(SourceRoot());
  ASSERT_GT(includes.size(), 100u) << "no product sources found under " << SourceRoot();
  for (const Include& inc : includes) {
    if (const auto why = Breach(inc))
      ADD_FAILURE() << inc.file << ":" << inc.line << ": " << inc.header << ": " << *why;
  }
}

TEST(House, NoWidgetBelowTheWindow) {
  ASSERT_TRUE(fs::exists(fs::path(ZEL_QT_INCLUDE_DIR) / "QtWidgets" / "QWidget"));
  for (const Include& inc : ProductIncludes(SourceRoot())) {
    const std::string from = FolderOf(inc.file);
    if (std::find(kWidgetFolders.begin(), kWidgetFolders.end(), from) != kWidgetFolders.end()) continue;
    if (IsWidgetHeader(inc.header))
      ADD_FAILURE() << inc.file << ":" << inc.line << ": widget header " << inc.header;
  }
}

// The rule itself, on made-up includes.
TEST(House, RuleTable) {
  struct Case {
    const char* file;
    const char* header;
    bool fits;
  };
  const Case cases[] = {
      {"burn/BurnWorker.cpp", "secure/SecurePackage.h", true},
      {"burn/BurnWorker.cpp", "burn/BurnJob.h", true},
      {"core/RunLog.cpp", "resources/Resources.h", true},
      {"core/RunLog.cpp", "layout/DiscLayout.h", false},
      {"layout/DiscLayout.cpp", "platform/BurnPlatform.h", false},
      {"platform/VirtualBackend.cpp", "layout/FileInfo.h", false},
      {"secure/SecurePackage.cpp", "audit/BurnAudit.h", false},
      {"burn/BurnWorker.cpp", "ui/BurnDialog.h", false},
      {"ui/BurnDialog.cpp", "host/HostSession.h", false},
      {"host/Main.cpp", "plugin/PluginInfo.h", true},
      {"host/Main.cpp", "plugin/Handlers.h", false},
      {"ui/BurnDialog.cpp", "QWidget", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!Breach({c.file, 1, c.header}).has_value(), c.fits) << c.file << " -> " << c.header;
  }
}

}  // namespace
