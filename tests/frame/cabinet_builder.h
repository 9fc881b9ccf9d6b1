// Cabinets made in memory for the tests that unpack them: one uncompressed
// folder holding the given files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cabinet_test {

constexpr std::uint16_t kAttribArchive = 0x20;
constexpr std::uint16_t kAttribUtfName = 0x80;

struct CabFile {
  std::string name;  // bytes as stored
  std::string data;
  std::uint16_t attribs = kAttribArchive;
};

inline void Put16(std::string* out, std::uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}
inline void Put32(std::string* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A cabinet of one uncompressed folder, laid out as the format has it:
// header, folder entry, file entries, then the data blocks.
inline std::string BuildCabinet(const std::vector<CabFile>& files) {
  constexpr size_t kHeaderSize = 36;
  constexpr size_t kFolderSize = 8;
  constexpr size_t kBlockMax = 32768;
  std::string all;
  std::string fileEntries;
  for (const CabFile& file : files) {
    Put32(&fileEntries, static_cast<std::uint32_t>(file.data.size()));  // cbFile
    Put32(&fileEntries, static_cast<std::uint32_t>(all.size()));        // uoffFolderStart
    Put16(&fileEntries, 0);                                             // iFolder
    Put16(&fileEntries, 0x5A21);                                        // date: 2025-01-01
    Put16(&fileEntries, 0x6000);                                        // time: 12:00:00
    Put16(&fileEntries, file.attribs);
    fileEntries += file.name;
    fileEntries.push_back('\0');
    all += file.data;
  }
  std::string blocks;
  std::uint16_t blockCount = 0;
  for (size_t at = 0; at < all.size(); at += kBlockMax) {
    const std::string chunk = all.substr(at, kBlockMax);
    Put32(&blocks, 0);  // no checksum
    Put16(&blocks, static_cast<std::uint16_t>(chunk.size()));
    Put16(&blocks, static_cast<std::uint16_t>(chunk.size()));
    blocks += chunk;
    ++blockCount;
  }
  const size_t filesAt = kHeaderSize + kFolderSize;
  const size_t dataAt = filesAt + fileEntries.size();
  std::string cab = "MSCF";
  Put32(&cab, 0);
  Put32(&cab, static_cast<std::uint32_t>(dataAt + blocks.size()));  // cbCabinet
  Put32(&cab, 0);
  Put32(&cab, static_cast<std::uint32_t>(filesAt));  // coffFiles
  Put32(&cab, 0);
  cab.push_back(3);  // versionMinor
  cab.push_back(1);  // versionMajor
  Put16(&cab, 1);    // cFolders
  Put16(&cab, static_cast<std::uint16_t>(files.size()));
  Put16(&cab, 0);                                   // flags
  Put16(&cab, 0x1234);                              // setID
  Put16(&cab, 0);                                   // iCabinet
  Put32(&cab, static_cast<std::uint32_t>(dataAt));  // coffCabStart
  Put16(&cab, blockCount);
  Put16(&cab, 0);  // no compression
  return cab + fileEntries + blocks;
}

}  // namespace cabinet_test
