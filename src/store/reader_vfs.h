// The file layer of the read-only search connections: SQLite's default one, except that a
// connection keeps its memory mapping of the database file when another connection commits.
//
// On every commit by another connection SQLite drops the whole mapping at the reader's next
// transaction and maps the file afresh, so a search right after a write pays for unmapping and
// faulting in every page it reads again (about 80 MB at 10,000 rows of 1,536 floats). The map
// is MAP_SHARED over the same file, so it always shows the file's current bytes; which pages
// come from the file and which from the write-ahead log is still SQLite's decision, made from
// the snapshot of the transaction, so nothing read through the kept map can be stale. Only a
// change of the file's length makes the map unfit (pages past the end, or a map too short), and
// then it is dropped and made again as before. Thread promise: as SQLite's own file layer.
#pragma once

namespace bml::store {

// The name to pass to sqlite3_open_v2 for such a connection; registered (not as the default)
// on first call. Null when SQLite refused the registration (the caller then uses the default).
const char* reader_vfs_name();

}  // namespace bml::store
