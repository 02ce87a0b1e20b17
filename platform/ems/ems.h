// The expanded-memory manager, in the process: a 64 KB page frame of four 16 KB
// physical pages and a pool of logical pages handed out by handle, with the driver's
// services (version, frame, free pages, allocate, map, deallocate, save and restore of
// the mapping). Results are the driver's status bytes: 0 is success.
//
// The frame is ordinary memory; mapping a logical page copies the page that leaves a
// physical page back to its logical page and the new one in. So a logical page is held
// by at most one physical page: mapping it elsewhere takes it out of its old place.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::ems {

constexpr std::uint32_t PageBytes = 16384;
constexpr int PhysicalPages = 4;
constexpr std::uint32_t FrameBytes = PageBytes * PhysicalPages;
constexpr int MaxHandles = 255;             // handle 0 is the system's and never handed out
constexpr std::uint16_t Unmapped = 0xFFFF;  // logical page number that unmaps a physical page

// Driver status bytes.
constexpr std::uint8_t NoError = 0x00;
constexpr std::uint8_t SoftwareFault = 0x80;
constexpr std::uint8_t HardwareFault = 0x81;
constexpr std::uint8_t InvalidHandle = 0x83;
constexpr std::uint8_t NoHandleFree = 0x85;
constexpr std::uint8_t SavedMappingHeld = 0x86;
constexpr std::uint8_t NotEnoughPagesTotal = 0x87;
constexpr std::uint8_t NotEnoughPagesFree = 0x88;
constexpr std::uint8_t ZeroPages = 0x89;
constexpr std::uint8_t LogicalPageRange = 0x8A;
constexpr std::uint8_t PhysicalPageRange = 0x8B;
constexpr std::uint8_t MappingAlreadySaved = 0x8D;
constexpr std::uint8_t NoSavedMapping = 0x8E;

// Installs the driver with total logical pages (at most 32,768) and the version byte
// (packed BCD, 0x32 = 3.2). Whatever was installed before is dropped. Tests may give
// the driver another device name (another driver on the vector).
bool Install(std::uint16_t totalPages, std::uint8_t version = 0x40, std::string_view deviceName = "EMMXXXX0") noexcept;
// Takes the driver away: it is no longer present, and its memory is freed.
void Remove() noexcept;
// Whether a driver is installed (interrupt 67h's vector is not null).
bool Present() noexcept;
// The 8 bytes at offset 10 of the segment the interrupt 67h vector points into, where a
// device driver keeps its name; false when the vector is null.
bool VectorDeviceName(char (&name)[8]) noexcept;

// 46h: version byte; 41h: the frame (null when absent); 42h: unallocated and total pages.
std::uint8_t Version(std::uint8_t& version) noexcept;
std::uint8_t PageFrame(std::uint8_t*& frame) noexcept;
std::uint8_t PageCounts(std::uint16_t& freePages, std::uint16_t& totalPages) noexcept;
// 43h: a handle of pages pages; 44h: maps logical page (Unmapped: none) of handle at
// physical page 0 to 3; 45h: gives the handle's pages back (refused while it holds a
// saved mapping, as the driver does).
std::uint8_t Allocate(std::uint16_t pages, std::uint16_t& handle) noexcept;
std::uint8_t Map(std::uint16_t handle, std::uint16_t logical, std::uint8_t physical) noexcept;
std::uint8_t Deallocate(std::uint16_t handle) noexcept;
// 47h / 48h: the mapping of all four physical pages kept in the handle's slot, one at a
// time; restore takes it out of the slot.
std::uint8_t SaveMapping(std::uint16_t handle) noexcept;
std::uint8_t RestoreMapping(std::uint16_t handle) noexcept;

// For tests: the service (41h to 48h) fails with HardwareFault on its n-th call from now
// (1 = the next); every keeps it failing from then on. Clear disarms all.
void FailService(std::uint8_t function, std::uint32_t nth, bool every = false) noexcept;
void ClearFailures() noexcept;
// Which logical page of which handle a physical page holds; false when none.
bool MappedAt(std::uint8_t physical, std::uint16_t& handle, std::uint16_t& logical) noexcept;

}  // namespace platform::ems
