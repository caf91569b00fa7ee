#include "server/engine/kesouterjoin.h"

#include <optional>
#include <string>
#include <vector>

namespace kes {

namespace {

bool isOuterTerm(const KesExpr& e) {
  return e.kind == KesExprKind::Binary && (e.name == "*=" || e.name == "=*");
}

// Walked with a stack of its own: a chain of thousands of terms is a tree
// as deep as it is long.
bool holdsOuterTerm(const KesExpr& e) {
  std::vector<const KesExpr*> pending{&e};
  while (!pending.empty()) {
    const KesExpr* x = pending.back();
    pending.pop_back();
    if (isOuterTerm(*x)) return true;
    for (const KesExprPtr& a : x->args)
      if (a) pending.push_back(a.get());
  }
  return false;
}

// The top-level AND terms of e, taken out of it, in their written order.
void splitAnd(KesExprPtr e, std::vector<KesExprPtr>& out) {
  std::vector<KesExprPtr> pending;
  pending.push_back(std::move(e));
  while (!pending.empty()) {
    KesExprPtr x = std::move(pending.back());
    pending.pop_back();
    if (x->kind == KesExprKind::Binary && x->name == "and") {
      pending.push_back(std::move(x->args[1]));
      pending.push_back(std::move(x->args[0]));
      continue;
    }
    out.push_back(std::move(x));
  }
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
  const size_t n = sel.from.size();
  // First choice: the FROM order stays (so "select *" keeps its columns),
  // each inner table joining where it stands: "a, c, b" with a *= b is
  // "a, c LEFT JOIN b ON ...". An inner table before its preserved one can
  // only be the first of two: "b, a" with a *= b is "b RIGHT JOIN a ON ...".
  std::vector<KesFromItem::Join> kind(n, KesFromItem::Join::Comma);
  std::vector<std::vector<size_t>> onOf(n);  // the joins whose ON an item takes
  bool keepOrder = true;
  for (size_t k = 0; k < n && keepOrder; ++k) {
    std::vector<size_t> asInner;
    bool allBefore = true;
    for (size_t j = 0; j < joins.size(); ++j) {
      if (joins[j].inner != static_cast<int>(k)) continue;
      asInner.push_back(j);
      allBefore = allBefore && joins[j].preserved < static_cast<int>(k);
    }
    if (asInner.empty()) continue;
    if (kind[k] == KesFromItem::Join::Right) {
      keepOrder = false;
    } else if (allBefore) {
      kind[k] = KesFromItem::Join::Left;
      onOf[k] = asInner;
    } else if (k == 0 && asInner.size() == 1 && joins[asInner[0]].preserved == 1) {
      kind[1] = KesFromItem::Join::Right;
      onOf[1] = asInner;
    } else {
      keepOrder = false;
    }
  }

  // Otherwise the joins in the order written, each adding one table to the
  // tree; a join whose two tables are both in the tree already cannot be
  // written.
  std::vector<bool> placed(n, false);
  std::vector<int> order;  // FROM items in their new order
  std::vector<int> joinOfItem(n, -1);
  for (size_t j = 0; j < joins.size() && !keepOrder; ++j) {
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

  std::vector<KesFromItem> from;
  auto add = [&](size_t k, KesFromItem::Join join, std::vector<KesExprPtr> on) {
    from.push_back(std::move(sel.from[k]));
    KesFromItem& f = from.back();
    f.join = join;
    if (from.size() == 1) f.join = KesFromItem::Join::First;
    if (!on.empty()) f.on = joinAnd(std::move(on));
  };
  if (keepOrder) {
    for (size_t k = 0; k < n; ++k) {
      std::vector<KesExprPtr> on;
      for (size_t j : onOf[k])
        for (KesExprPtr& t : joins[j].on) on.push_back(std::move(t));
      add(k, kind[k], std::move(on));
    }
  } else {
    // The tables no outer join names keep their place before or after the
    // joined ones.
    size_t firstPlaced = 0;
    while (!placed[firstPlaced]) ++firstPlaced;
    for (size_t k = 0; k < firstPlaced; ++k) add(k, KesFromItem::Join::Comma, {});
    for (int item : order) {
      int j = joinOfItem[static_cast<size_t>(item)];
      if (j < 0) {
        add(static_cast<size_t>(item), KesFromItem::Join::Comma, {});
        continue;
      }
      OuterJoin& oj = joins[static_cast<size_t>(j)];
      add(static_cast<size_t>(item), oj.right ? KesFromItem::Join::Right : KesFromItem::Join::Left,
          std::move(oj.on));
    }
    for (size_t k = firstPlaced; k < n; ++k)
      if (!placed[k]) add(k, KesFromItem::Join::Comma, {});
  }
  sel.from = std::move(from);
}

} // namespace kes
