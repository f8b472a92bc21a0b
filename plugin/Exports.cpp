// The four C exports of ZelBurnCtlUI.so; the linker's export map keeps every other symbol inside.

#include "core/HostLink.h"
#include "core/PolicyChannel.h"
#include "core/RunLog.h"
#include "platform/VirtualRecorderSetup.h"
#include "plugin/Handlers.h"
#include "plugin/PluginInfo.h"
#include "resources/Resources.h"
#include "ui/PluginWindow.h"

#include <malloc.h>

#include <array>

#ifndef ZEL_PLUGIN_CONTACT
#define ZEL_PLUGIN_CONTACT ""
#endif
#ifndef ZEL_PLUGIN_WEBSITE
#define ZEL_PLUGIN_WEBSITE ""
#endif

namespace zel {

namespace {

// "安全应用" in GBK.
constexpr char kCategoryGbk[] = "\xB0\xB2\xC8\xAB\xD3\xA6\xD3\xC3";

const PluginInfo kPluginInfo = {
    sizeof(PluginInfo),
    "Tessel_ZelBurnUi",
    1,
    kCategoryGbk,
    "ZelBurnUi",
    ZEL_PLUGIN_CONTACT,
    "2011",
    ZEL_PLUGIN_WEBSITE,
    0,
    0,
    // {44438D7A-AB19-4A57-B979-EEFC552AD12C}
    {{0x7A, 0x8D, 0x43, 0x44, 0x19, 0xAB, 0x57, 0x4A, 0xB9, 0x79, 0xEE, 0xFC, 0x55, 0x2A, 0xD1, 0x2C}},
};

const PluginGuid kPluginInterfaces[kPluginInterfaceCount + 1] = {
    // {53B974F4-3C72-4DBA-8FC2-6F92FE013B8C}
    {{0xF4, 0x74, 0xB9, 0x53, 0x72, 0x3C, 0xBA, 0x4D, 0x8F, 0xC2, 0x6F, 0x92, 0xFE, 0x01, 0x3B, 0x8C}},
    {},
};

constexpr int kMallocArenas = 2;

std::intptr_t g_loadArgument = 0;  // the host's argument to Load, kept as the host expects
std::array<std::int32_t, kNamedHandlerCount> g_registrations = {};

HostFunction Operation(std::size_t entry) {
  const HostFunction* operations = g_TesselPluginLink.operations;
  return operations == nullptr ? nullptr : operations[entry];
}

// The burn window object lives until the library itself goes (at process exit: the library is
// linked not to be unmapped, because the queue may still call into it).
struct LibraryLifetime {
  ~LibraryLifetime() { BurnWindowLibraryUnloading(); }
} g_lifetime;

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t Load(std::intptr_t argument) {
  g_loadArgument = argument;
  // glibc reserves 64 MiB of address space for every further malloc arena, up to eight per core;
  // the burn's threads (the packer has one per core) would otherwise reserve one each.
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  SetMessageQueueApi({&Init, &MQHookEvent, &MQPushMessage});
  const auto registerHandler = reinterpret_cast<RegisterHandlerFunction>(Operation(kRegisterHandlerEntry));
  for (std::size_t i = 0; i < kNamedHandlerCount; ++i) {
    g_registrations[i] =
        registerHandler != nullptr ? registerHandler(kNamedHandlers[i].name, kNamedHandlers[i].function) : 0;
  }
  RegisterPluginResources();
  for (const QString& problem : ApplyVirtualRecordersFromEnvironment()) {
    WriteRunLog(QStringLiteral("Virtual recorder not set up: ") + problem);
  }
  return 0;
}

extern "C" __attribute__((visibility("default"))) std::int32_t Unload() {
  const auto unregisterHandler =
      reinterpret_cast<UnregisterHandlerFunction>(Operation(kUnregisterHandlerEntry));
  for (std::int32_t& handle : g_registrations) {
    if (handle == 0) continue;
    if (unregisterHandler != nullptr) unregisterHandler(handle);
    handle = 0;
  }
  ReleasePluginResources();
  return 0;
}

extern "C" __attribute__((visibility("default"))) const PluginInfo* DaxTerminalPluginInfoEx() {
  return &kPluginInfo;
}

extern "C" __attribute__((visibility("default"))) const PluginGuid* DaxTerminalPluginInterfaces() {
  return kPluginInterfaces;
}

}  // namespace zel
