// The key sets of the kit's dialogs, entry screens, menus, pick lists and
// memo windows, and the kit-wide command readers over them.
// Programs copy a set to build a reader of their own, or add keys to the
// kit's reader (keys added stay for the rest of the run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kit/command.h"

namespace kit {

// Room of the sets, in bytes.
constexpr size_t DialogKeyRoom = 220;
constexpr size_t EntryKeyRoom = 220;
constexpr size_t MenuKeyRoom = 150;
constexpr size_t PickKeyRoom = 200;
constexpr size_t MemoKeyRoom = 250;

// The tables (each ends with its end byte).
const std::vector<uint8_t>& DialogKeySet();
const std::vector<uint8_t>& EntryKeySet();
const std::vector<uint8_t>& MenuKeySet();
const std::vector<uint8_t>& PickKeySet();
const std::vector<uint8_t>& MemoKeySet();

// The kit's readers over those sets, with mouse keys on; made at first use.
CommandReader& DialogReader();
CommandReader& EntryReader();
CommandReader& MenuReader();
CommandReader& PickReader();
CommandReader& MemoReader();

// A new reader over a copy of a set, with room bytes.
std::unique_ptr<CommandReader> NewReader(const std::vector<uint8_t>& set, size_t room, uint16_t options = roMouseKeys);

}  // namespace kit
