// The compiled-in migration list and the runner over an arbitrary list, shared by
// migrations.cpp and its tests. Nothing outside store/ and tests/store/ includes this.
#pragma once

#include <span>
#include <string_view>

#include "store/database.h"

namespace bml::store {

struct Migration {
  int version;
  std::string_view name;
  std::string_view sql;  // one or more statements, run as a batch
};

// The built-in list, in version order.
std::span<const Migration> builtin_migrations();

// run_migrations over `list` instead of the built-in one.
Result<int> run_migration_list(Database& db, std::span<const Migration> list);

}  // namespace bml::store
