#include "engine/formats.h"

#include <array>

#include "engine/errors.h"

namespace engine {

void EncodeDataHeader(const DataHeader& h, uint8_t out[DataHeaderSize]) {
  PutLong(out + 0, h.FreeHead);
  PutLong(out + 4, h.FreeCount);
  PutLong(out + 8, h.HighestRecord);
  PutLong(out + 12, h.RecordLength);
  PutLong(out + 16, h.KeyCount);
  out[20] = h.InUse;
}

DataHeader DecodeDataHeader(const uint8_t in[DataHeaderSize]) {
  DataHeader h;
  h.FreeHead = GetLong(in + 0);
  h.FreeCount = GetLong(in + 4);
  h.HighestRecord = GetLong(in + 8);
  h.RecordLength = GetLong(in + 12);
  h.KeyCount = GetLong(in + 16);
  h.InUse = in[20];
  return h;
}

void EncodeKeyHeader(const KeyHeader& h, uint8_t out[KeyHeaderSize]) {
  PutLong(out + 0, h.FreeHead);
  PutLong(out + 4, h.FreeCount);
  PutLong(out + 8, h.HighestPage);
  PutLong(out + 12, h.PageBytes);
  PutLong(out + 16, h.Root);
  out[20] = h.AllowDuplicates;
  out[21] = h.Reserved;
  PutLong(out + 22, h.EntryCount);
  PutWord(out + 26, h.ItemsPerPage);
}

KeyHeader DecodeKeyHeader(const uint8_t in[KeyHeaderSize]) {
  KeyHeader h;
  h.FreeHead = GetLong(in + 0);
  h.FreeCount = GetLong(in + 4);
  h.HighestPage = GetLong(in + 8);
  h.PageBytes = GetLong(in + 12);
  h.Root = GetLong(in + 16);
  h.AllowDuplicates = in[20];
  h.Reserved = in[21];
  h.EntryCount = GetLong(in + 22);
  h.ItemsPerPage = GetWord(in + 26);
  return h;
}

bool SoundDataHeader(const DataHeader& h) {
  if (h.RecordLength < MinRecordLength) return false;
  if (h.HighestRecord < 0) return false;
  if (!WithinFormat(RecordPosition(h.HighestRecord, h.RecordLength), h.RecordLength)) return false;
  if (h.FreeCount < 0 || h.FreeCount > h.HighestRecord) return false;
  if (h.FreeHead != -1 && (h.FreeHead < 1 || h.FreeHead > h.HighestRecord)) return false;
  return true;
}

bool SoundKeyHeader(const KeyHeader& h) {
  if (h.HighestPage < 0) return false;
  if (h.FreeCount < 0 || h.FreeCount > h.HighestPage) return false;
  if (h.FreeHead != -1 && (h.FreeHead < 1 || h.FreeHead > h.HighestPage)) return false;
  if (h.Root < 0 || h.Root > h.HighestPage) return false;
  if (h.EntryCount < 0) return false;
  return true;
}

KeyGeometry CheckKeyGeometry(int32_t pageBytes, uint16_t storedItemsPerPage) {
  KeyGeometry g;
  int64_t items = EffectiveItemsPerPage(storedItemsPerPage);
  // A split keeps Items / 2 on each side and hands one item up, so an
  // odd count would drop an entry; tiny pages make trees deeper than 8.
  if (items > MaxItemsPerPage || items < MinItemsPerPage || items % 2 != 0) {
    g.Code = ErrItemsPerPage;
    return g;
  }
  // F = 10000 x ((PageBytes - 6) / Items - 9), truncated as the format's
  // check has always done, but in 64 bits so that no size wraps.
  int64_t f = (int64_t(pageBytes) * 10000 - 60000) / items - 90000;
  if (f % 10000 != 0) {
    g.Code = ErrPageSizeMismatch;
    return g;
  }
  if (f < 10000 || f > int64_t(MaxKeyLength) * 10000) {
    g.Code = ErrKeyLengthMismatch;
    return g;
  }
  g.KeyLength = uint8_t(f / 10000);
  return g;
}

int32_t LayoutPageSet(int keyCount, const int32_t* pageBytes, int32_t* bases) {
  int32_t s = 0;
  for (int k = 0; k < keyCount; ++k) {
    bases[k] = s;
    s += pageBytes[k];
  }
  return s;
}

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

DialogState ClassifyDialogFile(int64_t size, uint16_t word, int keyCount, bool shared) {
  if (size == 1) return DialogState::Fresh;
  if (size < StationAreaOffset || word != StationAreaWord) return DialogState::Repair;
  int64_t slot = SlotBytes(keyCount);
  int64_t area = size - StationAreaOffset;
  if (area % slot != 0) return DialogState::Repair;
  int64_t slots = area / slot;
  if (shared ? (slots > 1 && slots <= MaxStations + 1) : slots == 1) return DialogState::Clean;
  return DialogState::Repair;
}

}  // namespace engine
