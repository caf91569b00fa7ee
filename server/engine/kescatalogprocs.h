// The server's built-in procedures: sp_server_info and sp_databases, which
// every logon needs before anything is installed, and the bodies of the
// catalog procedures under internal names (vrn$tables, vrn$columns, ...),
// which the install scripts wrap as sp_tables, sp_columns, ... Their
// parameters and result columns are those the client's catalog reader takes
// (docs/server.md, section 11).
#ifndef KES_SERVER_ENGINE_KESCATALOGPROCS_H
#define KES_SERVER_ENGINE_KESCATALOGPROCS_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/engine/kesengine.h"

namespace kes {

// What a built-in may use: the session, and where its results go.
struct KesCatalogContext {
  KesSession& s;
  std::function<void(const std::vector<KesColumnFormat>&, const std::vector<std::vector<KesValue>>&)>
      rows;
  std::function<void(const KesMessage&)> message;

  sqlite3* db() const { return s.db_; }
  const std::string& database() const { return s.database_; }
  KesEngine& engine() const { return s.engine_; }
  const std::string& login() const { return s.login_; }
  const std::string& user() const { return s.user_; }
  // Sends rows, or when there are none the "nothing found" message; the
  // return status: 0 found, 1 nothing found.
  int32_t answer(const std::vector<KesColumnFormat>& columns,
                 const std::vector<std::vector<KesValue>>& found);
};

struct KesBuiltinParam {
  const char* name;  // folded, without @
  KesType type;
};

struct KesBuiltinProc {
  const char* name;  // folded
  std::vector<KesBuiltinParam> params;  // every one defaults to NULL
  int32_t (*run)(KesCatalogContext& c, const std::vector<KesValue>& args);
};

// The built-in of a name (folded), or nullptr. sp_server_info and
// sp_databases are public; the vrn$ ones are what the scripts wrap.
const KesBuiltinProc* findBuiltinProcedure(std::string_view folded);

// The message number of "nothing found" (severity 0).
constexpr int32_t kMsgNothingFound = 16999;

// LIKE with % and _ under the name rule: letters compare without case.
bool nameMatches(std::string_view value, std::string_view pattern);

} // namespace kes

#endif
