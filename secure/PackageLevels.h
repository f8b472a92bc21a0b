#pragma once
// Which icon and autorun file a secure package carries for its classification level. The level
// text is compared exactly, in table order; any other text, the empty one included, takes the
// default folder. Each folder below "<application folder>/Data/Burn" holds "<folder>.ico" and
// "autorun.inf". No Qt here: the installation-data generator uses the same table.

#include <array>
#include <string_view>

namespace zel {

struct PackageLevel {
  std::u16string_view text;
  std::string_view folder;
};

inline constexpr std::array<PackageLevel, 4> kPackageLevels{{
    {u"非密", "feimi"},
    {u"绝密", "juemi"},
    {u"机密", "jimi"},
    {u"秘密", "mimi"},
}};

inline constexpr std::string_view kDefaultPackageFolder = "default";

// Every folder of the installation data, the default one last.
inline constexpr std::array<std::string_view, 5> kPackageFolders{
    {"feimi", "juemi", "jimi", "mimi", "default"}};

// The installation data's names.
inline constexpr std::string_view kBurnDataFolder = "Data/Burn";
inline constexpr std::string_view kUnpackToolName = "ZelUnZip.exe";
inline constexpr std::string_view kAutorunName = "autorun.inf";
inline constexpr std::string_view kIconSuffix = ".ico";
inline constexpr std::string_view kArchiveName = "File.dat";

inline constexpr std::string_view PackageFolderOfLevel(std::u16string_view level) {
  for (const PackageLevel& entry : kPackageLevels) {
    if (entry.text == level) return entry.folder;
  }
  return kDefaultPackageFolder;
}

}  // namespace zel
