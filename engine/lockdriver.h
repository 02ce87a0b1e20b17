// The engine's byte-range locks go through three procedure vectors, filled once at
// engine start for the network type: none, NetWare physical record locks, or the DOS
// region lock of MS-Net compatible networks.
#pragma once

#include <cstdint>

namespace engine {

// NetworkType values.
constexpr uint8_t NONET = 0;
constexpr uint8_t NOVELL = 1;
constexpr uint8_t MSNET = 2;

// The NOVELL and MSNET installers refuse to install without a network.
constexpr bool CheckNetworkPresent = true;
// The unit of NetWare lock timeouts.
constexpr uint16_t NetWareTickMs = 55;

struct LockDriverVectors {
  // true = locked. Waits and retries as the driver can, within about TimeoutMs.
  bool (*Lock)(uint32_t position, uint32_t length, int16_t handle, uint16_t timeoutMs, uint16_t delayMs);
  bool (*Unlock)(uint32_t position, uint32_t length, int16_t handle);
  bool (*Exit)();
};

// The vectors in use: the NONET driver's until SetLockDriver installs another.
extern LockDriverVectors LockDriver;

// Installs the driver for NetworkType and sets HighestStation; false for an unknown
// type or a network that is not there (engine start reports ErrNetworkInit).
[[nodiscard]] bool SetLockDriver(uint8_t networkType);

// The drivers themselves, for callers and tests that name one.
extern const LockDriverVectors NonetDriver;
extern const LockDriverVectors NovellDriver;
extern const LockDriverVectors MsnetDriver;

// Whether region locking or a network drive is there (DOS 3.10 on).
[[nodiscard]] bool MsnetPresent();

}  // namespace engine
