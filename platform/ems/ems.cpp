/*
 * Emulates expanded memory by copying 16 KB pages between heap blocks and one frame buffer. All
 * state sits in a single driver object: the frame, a table of what each physical page holds, and
 * the page blocks of each handle. While a logical page is mapped, the frame has its current bytes
 * and its own block may be stale until the page is flushed, so a flush has to come before any load
 * of the same page. The services 41h to 48h first test that a driver is present, then whether a
 * failure is armed, and only then their arguments.
 */
#include "platform/ems/ems.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace platform::ems {
namespace {

struct Slot {
  std::uint16_t handle = 0;  // 0 = nothing mapped
  std::uint16_t logical = 0;
};
using Mapping = std::array<Slot, PhysicalPages>;

struct HandleState {
  bool used = false;
  // One block per logical page, indexed by logical page number; the handle owns them.
  std::vector<std::unique_ptr<std::uint8_t[]>> pages;
  bool saved = false;
  // Holds only handle and page numbers, not contents, so writes made after the save survive a
  // restore.
  Mapping saved_mapping{};
};

struct Failure {
  bool armed = false;
  std::uint32_t nth = 0;
  bool every = false;
};

struct Driver {
  bool present = false;
  char device_name[8] = {};
  std::uint8_t version = 0;
  std::uint16_t total = 0;
  std::uint16_t allocated = 0;
  std::unique_ptr<std::uint8_t[]> frame;
  Mapping mapped{};
  // Indexed directly by handle, hence the extra entry; entry 0 stays unused because a slot with
  // handle 0 means nothing is mapped.
  std::array<HandleState, MaxHandles + 1> handles;
};

// Never destroyed: the exit procedures give its pages back after the static objects of
// the program may already be gone.
Driver& D() {
  static Driver* d = new Driver;
  return *d;
}
std::array<Failure, 8> Failures;  // 41h to 48h

// Counts a call and says whether it must fail. With nth 3, two calls bring the count down to 1 and
// the third fails; a failure armed with every stays at 1 and so hits each later call too. The
// function must be 41h to 48h, since it indexes the table unchecked.
bool Fails(std::uint8_t function) {
  Failure& f = Failures[function - 0x41];
  if (!f.armed) return false;
  if (f.nth > 1) {
    --f.nth;
    return false;
  }
  if (!f.every) f.armed = false;
  return true;
}

bool ValidHandle(std::uint16_t h) { return h >= 1 && h <= MaxHandles && D().handles[h].used; }

std::uint8_t* FramePage(int p) { return D().frame.get() + std::size_t(p) * PageBytes; }

// The physical page's contents go back to their logical page; it then holds nothing.
void Flush(int p) {
  Slot& s = D().mapped[p];
  if (s.handle != 0) std::memcpy(D().handles[s.handle].pages[s.logical].get(), FramePage(p), PageBytes);
  s = Slot{};
}

// Overwrites the physical page without saving it, so callers flush it first.
void Load(int p, std::uint16_t handle, std::uint16_t logical) {
  std::memcpy(FramePage(p), D().handles[handle].pages[logical].get(), PageBytes);
  D().mapped[p] = Slot{handle, logical};
}

}  // namespace

bool Install(std::uint16_t totalPages, std::uint8_t version, std::string_view deviceName) noexcept {
  // Runs before the checks, so a refused install still leaves no driver behind.
  Remove();
  if (totalPages > 32768) return false;
  std::uint8_t* frame = new (std::nothrow) std::uint8_t[FrameBytes];
  if (!frame) return false;
  std::memset(frame, 0xFF, FrameBytes);
  Driver& d = D();
  d.frame.reset(frame);
  d.present = true;
  // The name is padded with blanks, cut at 8 bytes and has no terminating zero.
  std::memset(d.device_name, ' ', sizeof d.device_name);
  std::memcpy(d.device_name, deviceName.data(), std::min(deviceName.size(), sizeof d.device_name));
  d.version = version;
  d.total = totalPages;
  d.allocated = 0;
  return true;
}

void Remove() noexcept {
  Driver& d = D();
  d.present = false;
  d.frame.reset();
  d.mapped = Mapping{};
  // Frees every page block. Armed failures are not touched here and carry over to the next
  // install.
  for (HandleState& h : d.handles) h = HandleState{};
  d.total = d.allocated = 0;
}

bool Present() noexcept { return D().present; }

bool VectorDeviceName(char (&name)[8]) noexcept {
  if (!D().present) return false;
  std::memcpy(name, D().device_name, sizeof name);
  return true;
}

std::uint8_t Version(std::uint8_t& version) noexcept {
  version = 0;
  if (!Present() || Fails(0x46)) return HardwareFault;
  version = D().version;
  return NoError;
}

std::uint8_t PageFrame(std::uint8_t*& frame) noexcept {
  frame = nullptr;
  if (!Present() || Fails(0x41)) return HardwareFault;
  frame = D().frame.get();
  return NoError;
}

std::uint8_t PageCounts(std::uint16_t& freePages, std::uint16_t& totalPages) noexcept {
  freePages = totalPages = 0;
  if (!Present() || Fails(0x42)) return HardwareFault;
  freePages = std::uint16_t(D().total - D().allocated);
  totalPages = D().total;
  return NoError;
}

std::uint8_t Allocate(std::uint16_t pages, std::uint16_t& handle) noexcept {
  handle = 0;
  if (!Present() || Fails(0x43)) return HardwareFault;
  Driver& d = D();
  if (pages == 0) return ZeroPages;
  if (pages > d.total) return NotEnoughPagesTotal;
  if (pages > d.total - d.allocated) return NotEnoughPagesFree;
  // The lowest free number is taken, so a deallocated handle number is soon used again.
  std::uint16_t h = 1;
  while (h <= MaxHandles && d.handles[h].used) ++h;
  if (h > MaxHandles) return NoHandleFree;
  // Built aside so that a failure halfway frees the pages already obtained and leaves the driver's
  // table and counts as they were.
  HandleState fresh;
  try {
    // With the room reserved, adding a page below cannot throw and lose the raw block.
    fresh.pages.reserve(pages);
    for (std::uint16_t i = 0; i < pages; ++i) {
      std::uint8_t* p = new (std::nothrow) std::uint8_t[PageBytes];
      if (!p) return HardwareFault;
      std::memset(p, 0, PageBytes);
      fresh.pages.emplace_back(p);
    }
  } catch (...) {
    return HardwareFault;
  }
  fresh.used = true;
  d.handles[h] = std::move(fresh);
  d.allocated = std::uint16_t(d.allocated + pages);
  handle = h;
  return NoError;
}

std::uint8_t Map(std::uint16_t handle, std::uint16_t logical, std::uint8_t physical) noexcept {
  if (!Present() || Fails(0x44)) return HardwareFault;
  if (!ValidHandle(handle)) return InvalidHandle;
  if (physical >= PhysicalPages) return PhysicalPageRange;
  Driver& d = D();
  // Tested before the range check, which would refuse FFFFh as a page number.
  if (logical == Unmapped) {
    Flush(physical);
    return NoError;
  }
  if (logical >= d.handles[handle].pages.size()) return LogicalPageRange;
  if (d.mapped[physical].handle == handle && d.mapped[physical].logical == logical) return NoError;
  Flush(physical);
  // The page may still be in another physical page, with newer bytes than its block. If it sits in
  // page 0 and is wanted in page 3, page 0 is flushed here so that the load picks up those bytes.
  for (int p = 0; p < PhysicalPages; ++p)
    if (d.mapped[p].handle == handle && d.mapped[p].logical == logical) Flush(p);
  Load(physical, handle, logical);
  return NoError;
}

std::uint8_t Deallocate(std::uint16_t handle) noexcept {
  if (!Present() || Fails(0x45)) return HardwareFault;
  if (!ValidHandle(handle)) return InvalidHandle;
  Driver& d = D();
  HandleState& h = d.handles[handle];
  if (h.saved) return SavedMappingHeld;
  // The slots are cleared without copying back, as the blocks are about to be freed.
  for (Slot& s : d.mapped)
    if (s.handle == handle) s = Slot{};
  // Mappings saved by other handles forget these pages too; otherwise a restore would load from a
  // freed handle, or from a new owner of the same number.
  for (HandleState& other : d.handles)
    for (Slot& s : other.saved_mapping)
      if (s.handle == handle) s = Slot{};
  d.allocated = std::uint16_t(d.allocated - h.pages.size());
  h = HandleState{};
  return NoError;
}

std::uint8_t SaveMapping(std::uint16_t handle) noexcept {
  if (!Present() || Fails(0x47)) return HardwareFault;
  if (!ValidHandle(handle)) return InvalidHandle;
  HandleState& h = D().handles[handle];
  if (h.saved) return MappingAlreadySaved;
  h.saved = true;
  h.saved_mapping = D().mapped;
  return NoError;
}

std::uint8_t RestoreMapping(std::uint16_t handle) noexcept {
  if (!Present() || Fails(0x48)) return HardwareFault;
  if (!ValidHandle(handle)) return InvalidHandle;
  HandleState& h = D().handles[handle];
  if (!h.saved) return NoSavedMapping;
  // All four are flushed before any load: a page saved in physical page 0 may now be in page 2,
  // and loading it first would bring back stale bytes.
  for (int p = 0; p < PhysicalPages; ++p) Flush(p);
  for (int p = 0; p < PhysicalPages; ++p)
    if (h.saved_mapping[p].handle != 0) Load(p, h.saved_mapping[p].handle, h.saved_mapping[p].logical);
  h.saved = false;
  return NoError;
}

void FailService(std::uint8_t function, std::uint32_t nth, bool every) noexcept {
  if (function < 0x41 || function > 0x48) return;
  Failures[function - 0x41] = Failure{true, nth == 0 ? 1 : nth, every};
}

void ClearFailures() noexcept { Failures = {}; }

bool MappedAt(std::uint8_t physical, std::uint16_t& handle, std::uint16_t& logical) noexcept {
  handle = logical = 0;
  if (!Present() || physical >= PhysicalPages || D().mapped[physical].handle == 0) return false;
  handle = D().mapped[physical].handle;
  logical = D().mapped[physical].logical;
  return true;
}

}  // namespace platform::ems
