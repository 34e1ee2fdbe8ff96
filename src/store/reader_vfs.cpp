#include "store/reader_vfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

namespace bml::store {

namespace {

// The default file layer, which does all the work; set once, before registration.
sqlite3_vfs* g_base = nullptr;

// A main database file: this header, then the default layer's own file object.
struct ReaderFile {
  sqlite3_file file;  // first, so SQLite's pointer is ours
  enum class Map { None, Known, Unknown } map;
  // With Map::Known, the file's length when the default layer made its mapping.
  sqlite3_int64 mapped_size;
  int fetched;  // pages of the mapping handed out and not yet given back
};

constexpr std::size_t kBaseOffset = (sizeof(ReaderFile) + 15) / 16 * 16;

ReaderFile* reader(sqlite3_file* f) {
  return reinterpret_cast<ReaderFile*>(f);
}
sqlite3_file* base(sqlite3_file* f) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kBaseOffset);
}
const sqlite3_io_methods& io(sqlite3_file* f) {
  return *base(f)->pMethods;
}

int x_close(sqlite3_file* f) {
  return io(f).xClose(base(f));
}
int x_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return io(f).xRead(base(f), out, n, at);
}
int x_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  return io(f).xWrite(base(f), in, n, at);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  // The default layer shortens its mapping on its own; its length is no longer ours to know.
  if (reader(f)->map == ReaderFile::Map::Known) reader(f)->map = ReaderFile::Map::Unknown;
  return io(f).xTruncate(base(f), size);
}
int x_sync(sqlite3_file* f, int flags) {
  return io(f).xSync(base(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return io(f).xFileSize(base(f), size);
}
int x_lock(sqlite3_file* f, int level) {
  return io(f).xLock(base(f), level);
}
int x_unlock(sqlite3_file* f, int level) {
  return io(f).xUnlock(base(f), level);
}
int x_check_reserved_lock(sqlite3_file* f, int* out) {
  return io(f).xCheckReservedLock(base(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  // A new mapping limit makes the default layer map again, at whatever length the file has.
  if (op == SQLITE_FCNTL_MMAP_SIZE && reader(f)->map == ReaderFile::Map::Known) {
    reader(f)->map = ReaderFile::Map::Unknown;
  }
  return io(f).xFileControl(base(f), op, arg);
}
int x_sector_size(sqlite3_file* f) {
  return io(f).xSectorSize(base(f));
}
int x_device_characteristics(sqlite3_file* f) {
  return io(f).xDeviceCharacteristics(base(f));
}
int x_shm_map(sqlite3_file* f, int page, int page_size, int extend, void volatile** out) {
  return io(f).xShmMap(base(f), page, page_size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return io(f).xShmLock(base(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) {
  io(f).xShmBarrier(base(f));
}
int x_shm_unmap(sqlite3_file* f, int delete_flag) {
  return io(f).xShmUnmap(base(f), delete_flag);
}

int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  *out = nullptr;
  if (io(f).iVersion < 3) return SQLITE_OK;  // no mapping: SQLite reads instead
  ReaderFile* r = reader(f);
  if (r->map == ReaderFile::Map::None) {
    // The default layer maps on this call, at the file's length of this moment.
    sqlite3_int64 size = 0;
    if (int rc = io(f).xFileSize(base(f), &size); rc != SQLITE_OK) return rc;
    r->map = ReaderFile::Map::Known;
    r->mapped_size = size;
  }
  int rc = io(f).xFetch(base(f), at, n, out);
  if (rc == SQLITE_OK && *out != nullptr) ++r->fetched;
  return rc;
}

int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* page) {
  if (io(f).iVersion < 3) return SQLITE_OK;
  ReaderFile* r = reader(f);
  if (page != nullptr) {
    --r->fetched;
    return io(f).xUnfetch(base(f), at, page);
  }
  // SQLite asks to drop the whole mapping because the database may have changed. The mapping is
  // MAP_SHARED over this very file, and Linux keeps such a mapping coherent with every write and
  // truncation of the file, so it already shows the current bytes: keep it while the file has
  // the length it was mapped at (then it neither reaches past the end nor falls short).
  if (r->map == ReaderFile::Map::Known && r->fetched == 0) {
    sqlite3_int64 size = -1;
    if (io(f).xFileSize(base(f), &size) == SQLITE_OK && size == r->mapped_size) return SQLITE_OK;
  }
  r->map = ReaderFile::Map::None;
  return io(f).xUnfetch(base(f), at, nullptr);
}

const sqlite3_io_methods kReaderMethods = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

int reader_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  // Only the main database is ever mapped; the log and anything else is the default's own.
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0 || name == nullptr) {
    return g_base->xOpen(g_base, name, file, flags, out_flags);
  }
  ReaderFile* r = reader(file);
  r->file.pMethods = nullptr;
  r->map = ReaderFile::Map::None;
  r->mapped_size = 0;
  r->fetched = 0;
  sqlite3_file* inner = base(file);
  inner->pMethods = nullptr;
  const int rc = g_base->xOpen(g_base, name, inner, flags, out_flags);
  // SQLite closes a file whose methods are set even when opening failed.
  if (inner->pMethods != nullptr) r->file.pMethods = &kReaderMethods;
  return rc;
}

}  // namespace

const char* reader_vfs_name() {
  static const char* const name = []() -> const char* {
    g_base = sqlite3_vfs_find(nullptr);
    if (g_base == nullptr) return nullptr;
    // Everything but opening is the default layer's, called with its own application data.
    static sqlite3_vfs vfs = *g_base;
    vfs.pNext = nullptr;
    vfs.zName = "bml-reader";
    vfs.szOsFile = static_cast<int>(kBaseOffset) + g_base->szOsFile;
    vfs.xOpen = reader_open;
    if (sqlite3_vfs_register(&vfs, /*makeDflt=*/0) != SQLITE_OK) return nullptr;
    return vfs.zName;
  }();
  return name;
}

}  // namespace bml::store
