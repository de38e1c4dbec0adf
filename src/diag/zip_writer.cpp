// minizip writes through a table of file functions; these keep the archive in
// a string, so the caller decides where and how the bytes are stored.
#include "diag/zip_writer.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include <zip.h>

namespace qelt {
namespace {

// The archive under construction: its bytes, the read and write position, and a flag that stays
// set once memory has run out.
struct MemoryFile {
  std::string bytes;
  size_t at = 0;
  bool failed = false;
};

MemoryFile& memory(voidpf opaque) { return *static_cast<MemoryFile*>(opaque); }

// The MemoryFile serves as its own stream handle; a null result would tell minizip that opening
// failed.
voidpf ZCALLBACK openMemory(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK readMemory(voidpf opaque, voidpf, void* buffer, uLong size) {
  MemoryFile& f = memory(opaque);
  // At or past the end the count is 0, which also keeps the subtraction from wrapping.
  const size_t n = f.at < f.bytes.size() ? std::min<size_t>(size, f.bytes.size() - f.at) : 0;
  std::memcpy(buffer, f.bytes.data() + f.at, n);
  f.at += n;
  return static_cast<uLong>(n);
}

uLong ZCALLBACK writeMemory(voidpf opaque, voidpf, const void* buffer, uLong size) {
  MemoryFile& f = memory(opaque);
  try {
    // Grows but does not shrink: minizip seeks back to fill in an entry's header, and writing 12
    // bytes at 14 of a 100-byte archive must leave it 100 bytes long.
    if (f.at + size > f.bytes.size()) f.bytes.resize(f.at + size);
  } catch (const std::bad_alloc&) {
    // The exception must not travel through minizip's C code, so it becomes a short write and a
    // lasting error flag.
    f.failed = true;
    return 0;
  }
  std::memcpy(f.bytes.data() + f.at, buffer, size);
  f.at += size;
  return size;
}

ZPOS64_T ZCALLBACK tellMemory(voidpf opaque, voidpf) { return memory(opaque).at; }

long ZCALLBACK seekMemory(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  MemoryFile& f = memory(opaque);
  const size_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? f.at : f.bytes.size();
  f.at = base + static_cast<size_t>(offset);
  return 0;
}

// Nothing to release, as makeZip owns the MemoryFile.
int ZCALLBACK closeMemory(voidpf, voidpf) { return 0; }
int ZCALLBACK errorMemory(voidpf opaque, voidpf) { return memory(opaque).failed ? 1 : 0; }

constexpr uLong kUtf8Names = 1u << 11;  // general purpose flag: names are UTF-8

bool addEntry(zipFile zip, const ZipEntry& entry, const platform::LocalTime& t) {
  zip_fileinfo info{};
  info.tmz_date.tm_sec = t.second;
  info.tmz_date.tm_min = t.minute;
  info.tmz_date.tm_hour = t.hour;
  info.tmz_date.tm_mday = t.day;
  // minizip counts months from 0, so March goes in as 2, while the year is passed in full.
  info.tmz_date.tm_mon = t.month - 1;
  info.tmz_date.tm_year = t.year;
  // Negative window bits select raw deflate, the form zip entries hold, without zlib's header and
  // checksum.
  if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                              kUtf8Names, 0) != ZIP_OK) {
    return false;
  }
  bool ok = true;
  // Written in pieces of up to 1 MiB, because the length parameter is an unsigned int. 2.5 MiB
  // takes three writes; an empty entry takes none.
  for (size_t at = 0; ok && at < entry.bytes.size(); at += 1u << 20) {
    const size_t n = std::min<size_t>(entry.bytes.size() - at, 1u << 20);
    ok = zipWriteInFileInZip(zip, entry.bytes.data() + at, static_cast<unsigned>(n)) == ZIP_OK;
  }
  // The entry is closed even after a failed write, hence the close standing first.
  return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

}  // namespace

std::string makeZip(const std::vector<ZipEntry>& entries, const platform::LocalTime& time) {
  MemoryFile file;
  zlib_filefunc64_def functions{openMemory, readMemory, writeMemory, tellMemory, seekMemory, closeMemory, errorMemory,
                                &file};
  zipFile zip = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &functions);
  if (!zip) return {};
  bool ok = true;
  for (const ZipEntry& entry : entries) {
    // After a failure the remaining entries are skipped, but zipClose must still run to free the
    // handle.
    ok = ok && addEntry(zip, entry, time);
  }
  // zipClose writes the central directory, so the bytes are complete, and the flag final, only
  // after it.
  ok = zipClose(zip, nullptr) == ZIP_OK && ok && !file.failed;
  return ok ? std::move(file.bytes) : std::string();
}

}  // namespace qelt
