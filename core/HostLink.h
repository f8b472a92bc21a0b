#pragma once
// What the plug-in knows of its host: the link object exported by libZelSEProvider.so, the
// operations of its table that the plug-in calls, the handler signatures the host calls back, and
// the message-queue functions of libZelZSMQApi.so. The host substitutes in host/ define exactly
// these symbols, so a mismatch between both sides fails to compile.
//
// Every function uses the plain C calling convention. Window handles are QWidget* carried as
// std::intptr_t; wide strings are NUL-terminated UTF-16.

#include <array>
#include <cstddef>
#include <cstdint>

#define ZEL_HOST_API extern "C" __attribute__((visibility("default")))

// Any entry of the operations table and any registered handler, stored without its signature;
// callers cast to the signature below that belongs to the entry or the handler name.
using HostFunction = void (*)();

// The link object: its first pointer-sized field points at the operations table.
struct TesselPluginLink {
  const HostFunction* operations;
};

// Entries of the operations table used by the plug-in, counted from 0.
constexpr std::size_t kRegisterHandlerEntry = 6;
constexpr std::size_t kUnregisterHandlerEntry = 8;
constexpr std::size_t kCallServiceEntry = 9;
constexpr std::size_t kHostOperationCount = 10;

// Returns the registration handle, 0 for none.
using RegisterHandlerFunction = std::int32_t (*)(const char* name, HostFunction handler);
using UnregisterHandlerFunction = void (*)(std::int32_t handle);
// `answer` holds kServiceAnswerChars UTF-16 units; non-zero when the service answered.
using CallServiceFunction = std::int32_t (*)(const char* service, char16_t* answer, const char16_t* argument);
constexpr std::size_t kServiceAnswerChars = 260;

// What a host puts behind its link object: these three operations, each at its entry, and null in
// every other entry. The development host and the tests' own hosts build their tables with it.
struct HostOperations {
  RegisterHandlerFunction registerHandler = nullptr;
  UnregisterHandlerFunction unregisterHandler = nullptr;
  CallServiceFunction callService = nullptr;
};
using HostOperationTable = std::array<HostFunction, kHostOperationCount>;

inline HostOperationTable MakeHostOperationTable(const HostOperations& operations) {
  HostOperationTable table{};
  table[kRegisterHandlerEntry] = reinterpret_cast<HostFunction>(operations.registerHandler);
  table[kUnregisterHandlerEntry] = reinterpret_cast<HostFunction>(operations.unregisterHandler);
  table[kCallServiceEntry] = reinterpret_cast<HostFunction>(operations.callService);
  return table;
}

// The named handlers, as the host calls them.
using SetParentHwndHandler = std::int32_t (*)(std::intptr_t parent);
using GetWindowCountHandler = std::int32_t (*)();
using GetWindowNameHandler = std::int32_t (*)(std::int32_t index, char* name);
using GetWindowHandleHandler = std::intptr_t (*)(std::int32_t index);
using GetWindowInfoHandler = std::int32_t (*)(const char* name, char* record);
using CheckHandler = std::int32_t (*)();
using PreUnInstallHandler = std::int32_t (*)();

// The window-info record filled by GetWindowInfo: four narrow fields of kWindowInfoFieldSize bytes.
constexpr std::size_t kWindowInfoFieldSize = 260;
constexpr std::size_t kWindowInfoConfigOffset = 0;
constexpr std::size_t kWindowInfoIconOffset = 260;
constexpr std::size_t kWindowInfoPluginInfoOffset = 520;
constexpr std::size_t kWindowInfoNameOffset = 780;
// The host's record must hold at least this many bytes.
constexpr std::size_t kWindowInfoMinimumSize = kWindowInfoNameOffset + kWindowInfoFieldSize;

ZEL_HOST_API TesselPluginLink g_TesselPluginLink;

// The host message queue. The callback gets the payload (may be null), its size in bytes and the
// context given to MQHookEvent; its result is not used.
using MQEventCallback = std::int32_t (*)(const void* data, std::int32_t size, void* context);

// Non-zero when the queue can be used.
ZEL_HOST_API std::int32_t Init();
ZEL_HOST_API std::int32_t MQHookEvent(const char16_t* event, MQEventCallback callback, void* context);
ZEL_HOST_API void MQPushMessage(const char16_t* message, const void* data, std::int32_t size);

// The host audit service (libZelZSAudit.so).
ZEL_HOST_API std::int32_t BrevaneWriteLogW(std::int32_t type, const char16_t* category,
                                           const char16_t* record, const char16_t* message,
                                           const char16_t* result, const char16_t* tag);
