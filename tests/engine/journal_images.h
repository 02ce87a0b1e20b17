// Reads a save-mode journal from the bytes of a dialog file, as a replay
// would: the before-images of every piece that proves itself, in the order
// they were written.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/formats.h"

namespace journal_test {

struct Image {
  uint8_t File = 0;  // engine::JournalDataFile or engine::JournalIndexFile
  int64_t Position = 0;
  std::vector<uint8_t> Bytes;
};

// Pieces, when given, receives how many pieces proved themselves.
inline std::vector<Image> JournalImages(const std::vector<uint8_t>& dia, int* pieces = nullptr) {
  using namespace engine;
  std::vector<Image> images;
  if (pieces != nullptr) *pieces = 0;
  auto headAt = [&](size_t at) {
    return at + JournalPieceHeadSize <= dia.size() && GetWord(&dia[at]) == JournalPieceKind &&
           uint32_t(GetLong(&dia[at + 14])) == Crc32(0, &dia[at + 2], 12);
  };
  size_t head = 1;
  if (!headAt(head)) return images;
  const int32_t serial = GetLong(&dia[head + 2]);
  size_t records = size_t(JournalFirstRecordsAt);
  for (;;) {
    const size_t length = size_t(uint32_t(GetLong(&dia[head + 6])));
    if (records + length > dia.size() || Crc32(0, dia.data() + records, length) != uint32_t(GetLong(&dia[head + 10])))
      break;
    if (pieces != nullptr) ++*pieces;
    for (size_t p = records; p + JournalImageHeadSize <= records + length;) {
      Image im;
      im.File = dia[p];
      im.Position = int64_t(uint32_t(GetLong(&dia[p + 1])));
      const size_t count = size_t(uint32_t(GetLong(&dia[p + 5])));
      im.Bytes.assign(dia.begin() + long(p + JournalImageHeadSize),
                      dia.begin() + long(p + JournalImageHeadSize + count));
      images.push_back(im);
      p += JournalImageHeadSize + count;
    }
    head = records + length;
    records = head + JournalPieceHeadSize;
    if (!headAt(head) || GetLong(&dia[head + 2]) != serial) break;
  }
  return images;
}

}  // namespace journal_test
