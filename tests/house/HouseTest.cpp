// The house as drawn: every product file includes only its own folder and the floors below it,
// a room of a floor only its own room and the floor's hall, and no widget is used below the
// window. Tests, tools and benchmarks stand on the side. Each include is judged by the file it
// reaches, found as the compiler finds it.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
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

// Floors split into rooms that do not use each other; a room uses its own files and the floor's
// hall (the files directly in the floor's folder), and the hall may use every room. A room that
// does not exist yet simply has no files.
const std::map<std::string, std::set<std::string>> kRooms = {
    {"platform", {"iso", "mmc", "virtual", "win"}},
};

// Folders that stand on the side: nothing in the house uses them.
const std::set<std::string> kSideFolders = {"tests", "tools", "bench"};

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
  bool quoted = true;  // "header" rather than <header>
};

// Whether a path relative to the source root names a file of the tree.
using InTree = std::function<bool(const std::string& relative)>;

fs::path SourceRoot() {
  const char* root = std::getenv("ZEL_SOURCE_DIR");
  return root != nullptr ? fs::path(root) : fs::path(ZEL_SOURCE_ROOT);
}

std::string FolderOf(const std::string& relative) { return relative.substr(0, relative.find('/')); }

// Where a file stands: its floor's folder and, on a floor with rooms, its room (empty in the hall).
struct Place {
  std::string floor;
  std::string room;
};

Place PlaceOf(const std::string& relative) {
  Place place{FolderOf(relative), {}};
  const auto rooms = kRooms.find(place.floor);
  const std::size_t start = place.floor.size() + 1;
  const std::size_t slash = relative.find('/', start);
  if (rooms != kRooms.end() && slash != std::string::npos) {
    const std::string sub = relative.substr(start, slash - start);
    if (rooms->second.count(sub) != 0) place.room = sub;
  }
  return place;
}

std::string Describe(const Place& place) {
  return place.floor + "/" + (place.room.empty() ? "" : place.room + "/");
}

// The file of the tree an include reaches, relative to the source root, as the compiler looks for
// it: a quoted name first beside the including file, then (as a bracketed one) from the source
// root. Nothing for a header outside the tree (the system's, Qt's, a library's).
std::optional<std::string> Resolve(const Include& inc, const InTree& inTree) {
  std::vector<fs::path> bases;
  if (inc.quoted) bases.push_back(fs::path(inc.file).parent_path());
  bases.emplace_back();
  // A made-up root, so that ".." past the top and absolute names leave it.
  const fs::path root = "/root-of-the-tree";
  for (const fs::path& base : bases) {
    const fs::path relative = (root / base / inc.header).lexically_normal().lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") continue;
    if (inTree(relative.generic_string())) return relative.generic_string();
  }
  return std::nullopt;
}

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
        if (!header.empty()) {
          const bool quoted = text[text.find_first_of("\"<")] == '"';
          found.push_back({fs::relative(entry.path(), root).generic_string(), number, header, quoted});
        }
      }
    }
  }
  return found;
}

InTree FilesUnder(const fs::path& root) {
  return [root](const std::string& relative) { return fs::is_regular_file(root / relative); };
}

// Why an include breaks the house, or nothing when it fits.
std::optional<std::string> Breach(const Include& inc, const InTree& inTree) {
  const std::optional<std::string> reached = Resolve(inc, inTree);
  if (!reached) return std::nullopt;
  const Place from = PlaceOf(inc.file);
  const Place to = PlaceOf(*reached);
  if (kSideFolders.count(to.floor) != 0)
    return Describe(from) + " may not use " + Describe(to) + " (on the side)";
  const auto target = kFloors.find(to.floor);
  if (target == kFloors.end()) return std::nullopt;
  for (const Allowed& a : kAllowed) {
    if (a.fromFolder == from.floor && a.header == *reached) return std::nullopt;
  }
  if (to.floor == from.floor) {
    if (from.room.empty() || to.room.empty() || from.room == to.room) return std::nullopt;
    return Describe(from) + " may not use " + Describe(to) + " (rooms of one floor)";
  }
  const int fromFloor = kFloors.at(from.floor);
  if (target->second < fromFloor) return std::nullopt;
  return Describe(from) + " may not use " + Describe(to) + " (" +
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
  const InTree inTree = FilesUnder(SourceRoot());
  for (const Include& inc : includes) {
    if (const auto why = Breach(inc, inTree))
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

// What a floor's include root in the build tree (see the root CMakeLists) holds, each entry a
// link to the source folder or header of that name; empty when the root is missing.
std::set<std::string> IncludeRootEntries(const fs::path& folder, const std::string& prefix = {}) {
  std::set<std::string> entries;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = prefix + entry.path().filename().string();
    if (entry.is_symlink()) {
      const bool aimed = fs::equivalent(fs::read_symlink(entry.path()), SourceRoot() / name, error);
      entries.insert(aimed ? name : name + " (links elsewhere)");
    } else if (entry.is_directory()) {
      entries.merge(IncludeRootEntries(entry.path(), name + "/"));
    } else {
      entries.insert(name + " (not a link)");
    }
  }
  return entries;
}

// The compiler holds the same order: a floor's include root reaches its own folder, the floors
// below it and the headers allowed sideways, nothing else.
TEST(House, EachFloorSeesItsFloorAndThoseBelow) {
  const char* build = std::getenv("ZEL_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  for (const auto& [floor, level] : kFloors) {
    std::set<std::string> expected = {floor};
    for (const auto& [other, otherLevel] : kFloors) {
      if (otherLevel < level) expected.insert(other);
    }
    for (const Allowed& a : kAllowed) {
      if (a.fromFolder == floor) expected.insert(a.header);
    }
    EXPECT_EQ(IncludeRootEntries(fs::path(build) / "include" / floor), expected) << floor;
  }
}

// No product target compiles with the whole source root on its include path: the compile
// commands of every object built in a floor's folder name only include roots of the build tree.
TEST(House, NoProductTargetSeesTheSourceRoot) {
  const char* build = std::getenv("ZEL_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  QFile file(QString::fromLocal8Bit(build) + QStringLiteral("/compile_commands.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no compile commands in " << build;
  const QJsonArray commands = QJsonDocument::fromJson(file.readAll()).array();
  ASSERT_FALSE(commands.isEmpty());
  const QString sourceRoot = QStringLiteral("-I") + QString::fromStdString(SourceRoot().generic_string());
  int product = 0;
  for (const QJsonValue& value : commands) {
    const QStringList words =
        value.toObject().value(QStringLiteral("command")).toString().split(QLatin1Char(' '));
    const qsizetype output = words.indexOf(QStringLiteral("-o"));
    if (output < 0 || output + 1 >= words.size()) continue;
    const std::string object = words[output + 1].toStdString();
    if (kFloors.count(FolderOf(object)) == 0) continue;  // tests, tools and benchmarks
    ++product;
    EXPECT_FALSE(words.contains(sourceRoot)) << object << " is compiled with " << sourceRoot.toStdString();
  }
  EXPECT_GT(product, 100);
}

// The rule itself, on made-up includes into a made-up tree.
TEST(House, RuleTable) {
  const std::set<std::string> tree = {
      "burn/BurnJob.h",
      "burn/BurnWorker.cpp",
      "core/RunLog.cpp",
      "core/RunLog.h",
      "host/Main.cpp",
      "host/HostSession.h",
      "layout/DiscLayout.cpp",
      "layout/DiscLayout.h",
      "layout/FileInfo.h",
      "platform/BurnPlatform.h",
      "platform/Backends.cpp",
      "platform/iso/IsoImage.cpp",
      "platform/iso/IsoImage.h",
      "platform/mmc/MmcBackend.h",
      "platform/mmc/MmcBackend.cpp",
      "platform/virtual/VirtualRecorder.h",
      "plugin/Handlers.h",
      "plugin/PluginInfo.h",
      "resources/Resources.h",
      "secure/SecurePackage.h",
      "secure/SecurePackage.cpp",
      "audit/BurnAudit.h",
      "ui/BurnDialog.h",
      "ui/BurnDialog.cpp",
      "tests/common/TreeMaker.h",
      "layout/burn/Local.h",
  };
  const InTree inTree = [&tree](const std::string& relative) { return tree.count(relative) != 0; };
  struct Case {
    const char* file;
    const char* header;
    bool quoted;
    const char* why;  // empty when the include fits
  };
  const Case cases[] = {
      {"burn/BurnWorker.cpp", "secure/SecurePackage.h", true, ""},
      {"burn/BurnWorker.cpp", "burn/BurnJob.h", true, ""},
      {"burn/BurnWorker.cpp", "BurnJob.h", true, ""},
      {"core/RunLog.cpp", "resources/Resources.h", true, ""},
      {"core/RunLog.cpp", "layout/DiscLayout.h", true, "core/ may not use layout/ (a floor above)"},
      {"layout/DiscLayout.cpp", "platform/BurnPlatform.h", true,
       "layout/ may not use platform/ (same floor)"},
      {"platform/Backends.cpp", "layout/FileInfo.h", true, "platform/ may not use layout/ (same floor)"},
      {"secure/SecurePackage.cpp", "audit/BurnAudit.h", true, "secure/ may not use audit/ (same floor)"},
      {"burn/BurnWorker.cpp", "ui/BurnDialog.h", true, "burn/ may not use ui/ (a floor above)"},
      {"ui/BurnDialog.cpp", "host/HostSession.h", true, "ui/ may not use host/ (same floor)"},
      {"host/Main.cpp", "plugin/PluginInfo.h", true, ""},
      {"host/Main.cpp", "plugin/Handlers.h", true, "host/ may not use plugin/ (a floor above)"},
      {"ui/BurnDialog.cpp", "QWidget", false, ""},
      // Judged by the file reached, not by the name written.
      {"layout/DiscLayout.cpp", "../burn/BurnJob.h", true, "layout/ may not use burn/ (a floor above)"},
      {"layout/DiscLayout.cpp", "./../layout/../burn/BurnJob.h", true,
       "layout/ may not use burn/ (a floor above)"},
      {"platform/iso/IsoImage.cpp", "../../layout/DiscLayout.h", true,
       "platform/iso/ may not use layout/ (same floor)"},
      {"layout/DiscLayout.cpp", "burn/Local.h", true, ""},
      {"layout/DiscLayout.cpp", "burn/BurnJob.h", false, "layout/ may not use burn/ (a floor above)"},
      {"burn/BurnWorker.cpp", "../core/RunLog.h", true, ""},
      {"burn/BurnWorker.cpp", "../../elsewhere/Header.h", true, ""},
      {"ui/BurnDialog.cpp", "../tests/common/TreeMaker.h", true, "ui/ may not use tests/ (on the side)"},
      // The rooms of the platform floor.
      {"platform/iso/IsoImage.cpp", "IsoImage.h", true, ""},
      {"platform/iso/IsoImage.cpp", "platform/BurnPlatform.h", true, ""},
      {"platform/iso/IsoImage.cpp", "../BurnPlatform.h", true, ""},
      {"platform/iso/IsoImage.cpp", "core/RunLog.h", true, ""},
      {"platform/Backends.cpp", "platform/mmc/MmcBackend.h", true, ""},
      {"platform/Backends.cpp", "virtual/VirtualRecorder.h", true, ""},
      {"platform/iso/IsoImage.cpp", "platform/mmc/MmcBackend.h", true,
       "platform/iso/ may not use platform/mmc/ (rooms of one floor)"},
      {"platform/mmc/MmcBackend.cpp", "../iso/IsoImage.h", true,
       "platform/mmc/ may not use platform/iso/ (rooms of one floor)"},
      {"platform/mmc/MmcBackend.cpp", "platform/virtual/VirtualRecorder.h", true,
       "platform/mmc/ may not use platform/virtual/ (rooms of one floor)"},
      {"platform/win/WinBackend.cpp", "../mmc/MmcBackend.h", true,
       "platform/win/ may not use platform/mmc/ (rooms of one floor)"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> why = Breach({c.file, 1, c.header, c.quoted}, inTree);
    EXPECT_EQ(why.value_or(""), c.why) << c.file << " -> " << c.header;
  }
}

}  // namespace
