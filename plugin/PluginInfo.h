#pragma once
// The plug-in information record and the interface identifier table that the host reads through
// DaxTerminalPluginInfoEx and DaxTerminalPluginInterfaces.

#include <cstddef>
#include <cstdint>

struct PluginGuid {
  std::uint8_t bytes[16];  // the usual little-endian GUID byte layout
};

// One field order for every build; `Ptr` is a native string pointer in the shipped record and a
// fixed 32-bit value in the mirror that pins the 32-bit layout.
template <typename Ptr>
struct PluginInfoLayout {
  std::uint32_t size;   // this record's size in bytes
  Ptr identifier;       // "Tessel_ZelBurnUi"
  std::uint32_t one;    // 1
  Ptr category;         // "安全应用"
  Ptr shortName;        // "ZelBurnUi"
  Ptr contact;          // the maker's contact address
  Ptr year;             // "2011"
  Ptr website;          // the maker's web address
  std::uint32_t zero1;  // 0
  std::uint32_t zero2;  // 0
  PluginGuid guid;      // {44438D7A-AB19-4A57-B979-EEFC552AD12C}
};

// All strings are NUL-terminated GBK bytes.
using PluginInfo = PluginInfoLayout<const char*>;
using PluginInfo32 = PluginInfoLayout<std::uint32_t>;

static_assert(sizeof(PluginInfo32) == 56);
static_assert(offsetof(PluginInfo32, identifier) == 4);
static_assert(offsetof(PluginInfo32, one) == 8);
static_assert(offsetof(PluginInfo32, category) == 12);
static_assert(offsetof(PluginInfo32, shortName) == 16);
static_assert(offsetof(PluginInfo32, contact) == 20);
static_assert(offsetof(PluginInfo32, year) == 24);
static_assert(offsetof(PluginInfo32, website) == 28);
static_assert(offsetof(PluginInfo32, zero1) == 32);
static_assert(offsetof(PluginInfo32, zero2) == 36);
static_assert(offsetof(PluginInfo32, guid) == 40);
static_assert(sizeof(void*) != 4 || sizeof(PluginInfo) == sizeof(PluginInfo32),
              "a 32-bit build ships exactly the 32-bit layout");

// DaxTerminalPluginInterfaces: one interface identifier, then the all-zero terminator.
constexpr std::size_t kPluginInterfaceCount = 1;

// The plug-in's exports, as a host looks them up.
using LoadExport = std::int32_t (*)(std::intptr_t argument);
using UnloadExport = std::int32_t (*)();
using PluginInfoExport = const PluginInfo* (*)();
using PluginInterfacesExport = const PluginGuid* (*)();
