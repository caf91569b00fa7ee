#include "server/engine/kesouterjoin.h"

#include <optional>
#include <string>
#include <vector>

namespace kes {

namespace {

bool isOuterTerm(const KesExpr& e) {
  return e.kind == KesExprKind::Binary && (e.name == "*=" || e.name == "=*");
}

bool holdsOuterTerm(const KesExpr& e) {
  if (isOuterTerm(e)) return true;
  for (const KesExprPtr& a : e.args)
    if (a && holdsOuterTerm(*a)) return true;
  return false;
}

// The top-level AND terms of e, taken out of it.
void splitAnd(KesExprPtr e, std::vector<KesExprPtr>& out) {
  if (e->kind == KesExprKind::Binary && e->name == "and") {
    splitAnd(std::move(e->args[0]), out);
    splitAnd(std::move(e->args[1]), out);
    return;
  }
  out.push_back(std::move(e));
}

KesExprPtr joinAnd(std::vector<KesExprPtr> terms) {
  KesExprPtr r;
  for (KesExprPtr& t : terms) {
    if (!r) {
      r = std::move(t);
      continue;
    }
    auto a = std::make_unique<KesExpr>();
    a->kind = KesExprKind::Binary;
    a->name = "and";
    a->line = r->line;
    a->args.push_back(std::move(r));
    a->args.push_back(std::move(t));
    r = std::move(a);
  }
  return r;
}

// The FROM item a column reference names by its qualifier (the alias, or
// the table's own name); nullopt for no column, -1 for a column that names
// none of them or no table at all.
std::optional<int> tableOf(const KesExpr& e, const std::vector<KesFromItem>& from) {
  if (e.kind != KesExprKind::Column) return std::nullopt;
  if (e.parts.size() < 2) return -1;
  std::string q = foldName(e.parts[e.parts.size() - 2]);
  for (size_t k = 0; k < from.size(); ++k) {
    const KesFromItem& f = from[k];
    if (f.derived) continue;
    std::string exposed = foldName(f.alias.empty() ? f.table.name : f.alias);
    if (exposed == q) return static_cast<int>(k);
  }
  return -1;
}

// One outer join: its preserved and inner FROM items. Once placed (see
// below), preserved is the item already in the join tree and inner the one
// the join adds, and right says the added one is the preserved table.
struct OuterJoin {
  int preserved = -1, inner = -1;
  bool right = false;
  std::vector<KesExprPtr> on;
};

} // namespace

void rewriteOuterJoins(KesSelect& sel) {
  if (!sel.where || !holdsOuterTerm(*sel.where)) return;
  for (const KesFromItem& f : sel.from)
    if (f.join != KesFromItem::Join::First && f.join != KesFromItem::Join::Comma) return;

  std::vector<KesExprPtr> terms;
  splitAnd(std::move(sel.where), terms);
  // Leaves the query as written (with its WHERE put back together).
  auto giveUp = [&] { sel.where = joinAnd(std::move(terms)); };

  std::vector<OuterJoin> joins;
  std::vector<size_t> constantTerms;  // outer terms against a constant
  std::vector<int> termJoin(terms.size(), -1);
  for (size_t k = 0; k < terms.size(); ++k) {
    const KesExpr& t = *terms[k];
    if (!isOuterTerm(t)) {
      if (holdsOuterTerm(t)) return giveUp();
      continue;
    }
    std::optional<int> l = tableOf(*t.args[0], sel.from), r = tableOf(*t.args[1], sel.from);
    if ((l && *l < 0) || (r && *r < 0) || (!l && !r)) return giveUp();
    if (!l || !r || *l == *r) {
      constantTerms.push_back(k);
      continue;
    }
    bool right = t.name == "=*";
    int preserved = right ? *r : *l, inner = right ? *l : *r;
    int found = -1;
    for (size_t j = 0; j < joins.size(); ++j)
      if (joins[j].preserved == preserved && joins[j].inner == inner) found = static_cast<int>(j);
    if (found < 0) {
      joins.push_back({preserved, inner, right, {}});
      found = static_cast<int>(joins.size() - 1);
    }
    termJoin[k] = found;
  }
  // A term against a constant belongs to the join whose inner table it
  // names, else to one whose preserved table it names.
  for (size_t k : constantTerms) {
    const KesExpr& t = *terms[k];
    int table = *(tableOf(*t.args[0], sel.from) ? tableOf(*t.args[0], sel.from)
                                                : tableOf(*t.args[1], sel.from));
    int found = -1;
    for (size_t j = 0; j < joins.size() && found < 0; ++j)
      if (joins[j].inner == table) found = static_cast<int>(j);
    for (size_t j = 0; j < joins.size() && found < 0; ++j)
      if (joins[j].preserved == table) found = static_cast<int>(j);
    if (found < 0) return giveUp();
    termJoin[k] = found;
  }
  // The joins in the order written, each adding one table to the tree; a
  // join whose two tables are both in the tree already cannot be written.
  std::vector<bool> placed(sel.from.size(), false);
  std::vector<int> order;  // FROM items in their new order
  std::vector<int> joinOfItem(sel.from.size(), -1);
  for (size_t j = 0; j < joins.size(); ++j) {
    OuterJoin& oj = joins[j];
    bool innerPlaced = placed[static_cast<size_t>(oj.inner)];
    bool preservedPlaced = placed[static_cast<size_t>(oj.preserved)];
    if (innerPlaced && preservedPlaced) return giveUp();
    // The preserved table may be the one added: "a RIGHT JOIN b" keeps b.
    // With neither placed, the FROM order decides which comes first.
    oj.right = innerPlaced || (!preservedPlaced && oj.inner < oj.preserved);
    if (oj.right) std::swap(oj.preserved, oj.inner);
    if (!placed[static_cast<size_t>(oj.preserved)]) {
      placed[static_cast<size_t>(oj.preserved)] = true;
      order.push_back(oj.preserved);
    }
    placed[static_cast<size_t>(oj.inner)] = true;
    order.push_back(oj.inner);
    joinOfItem[static_cast<size_t>(oj.inner)] = static_cast<int>(j);
  }

  for (size_t k = 0; k < terms.size(); ++k) {
    if (termJoin[k] < 0) continue;
    terms[k]->name = "=";
    joins[static_cast<size_t>(termJoin[k])].on.push_back(std::move(terms[k]));
  }
  std::vector<KesExprPtr> rest;
  for (KesExprPtr& t : terms)
    if (t) rest.push_back(std::move(t));
  sel.where = joinAnd(std::move(rest));

  // The tables no outer join names keep their place before or after the
  // joined ones: "a, b, c" with a *= b becomes "a LEFT JOIN b, c".
  size_t firstPlaced = 0;
  while (!placed[firstPlaced]) ++firstPlaced;
  std::vector<KesFromItem> from;
  auto addPlain = [&](size_t k) {
    from.push_back(std::move(sel.from[k]));
    from.back().join = from.size() == 1 ? KesFromItem::Join::First : KesFromItem::Join::Comma;
  };
  for (size_t k = 0; k < firstPlaced; ++k) addPlain(k);
  for (int item : order) {
    KesFromItem f = std::move(sel.from[static_cast<size_t>(item)]);
    int j = joinOfItem[static_cast<size_t>(item)];
    if (j < 0) {
      f.join = from.empty() ? KesFromItem::Join::First : KesFromItem::Join::Comma;
    } else {
      OuterJoin& oj = joins[static_cast<size_t>(j)];
      f.join = oj.right ? KesFromItem::Join::Right : KesFromItem::Join::Left;
      f.on = joinAnd(std::move(oj.on));
    }
    from.push_back(std::move(f));
  }
  for (size_t k = firstPlaced; k < sel.from.size(); ++k)
    if (!placed[k]) addPlain(k);
  sel.from = std::move(from);
}

} // namespace kes
