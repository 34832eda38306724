/*
 * Parses PostgREST-style query-string parameters into a Query: the select tree with embeds,
 * aliases and hints, column filters, nested and/or logic trees, order terms, limit and offset, and
 * the on_conflict and columns lists. split_top is the shared tokenizer; it cuts text at top-level
 * commas and leaves quotes in place for unquote to strip from each piece. Only syntax and name
 * shape are checked here, and whether the names exist is left to planning against the schema.
 * Nesting is bounded by kMaxDepth for logic and kMaxEmbedDepth for select, and list lengths by
 * kMaxListItems.
 */
#include "rest/query.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "util/errors.hpp"

namespace kv::gateway::rest {
namespace {

// The top-level logic body is depth 0 and each nested group adds one, so 16 nested levels below
// the top pass and a seventeenth fails.
constexpr int kMaxDepth = 16;            // nested and()/or()
// The terminal embeds one level (a watch-list item's instrument); three is
// room to grow, while each level is a correlated subquery per parent row.
constexpr int kMaxEmbedDepth = 3;
// Caps both the items in one in.() list and the conditions in one and()/or() body.
constexpr std::size_t kMaxListItems = 10000;

// The offending text is wrapped in double quotes inside the message.
kv::Unexpected<ApiError> grammar_error(const std::string& what, const std::string& text, const std::string& details) {
  return fail(Err::QueryGrammar, "\"failed to parse " + what + " (" + text + ")\"", details);
}

// Only spaces and tabs are trimmed, and an all-blank string becomes empty.
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Going through unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Splits at top-level commas, honouring parentheses and double quotes.
ApiResult<std::vector<std::string>> split_top(const std::string& s, const std::string& what) {
  // For example, a,or(b,c),"x,y" splits into a | or(b,c) | "x,y". Empty input gives one empty
  // piece, and a,,b keeps its empty middle piece; each caller decides whether that is an error.
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Inside quotes, parentheses and commas are plain text, and a backslash also copies the next
    // character, so \" does not close the quote. Quotes and backslashes stay in the piece for
    // unquote.
    if (quoted) {
      cur += c;
      if (c == '\\' && i + 1 < s.size()) cur += s[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '(') depth++;
    else if (c == ')') {
      // Closing more parentheses than were opened fails at once, before the rest is scanned.
      if (--depth < 0) return grammar_error(what, s, "unbalanced parentheses");
    } else if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (quoted) return grammar_error(what, s, "unterminated double quote");
  if (depth != 0) return grammar_error(what, s, "unbalanced parentheses");
  out.push_back(cur);
  return out;
}

// A double-quoted value loses its quotes and backslash escapes.
std::string unquote(const std::string& v) {
  // Only a value that both starts and ends with a quote is changed. Each backslash is dropped and
  // the character after it kept, so "a\"b" becomes a"b. A backslash right before the closing quote
  // is kept, because the loop requires a character after it inside the quotes.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return v;
}

bool valid_name(const std::string& n) {
  // Accepts 1 to 63 bytes of letters, digits, _, $ or any byte from 0x80 up, so UTF-8 names pass
  // byte by byte. A leading digit is not refused here.
  if (n.empty() || n.size() > 63) return false;
  for (unsigned char c : n)
    if (!(std::isalnum(c) || c == '_' || c == '$' || c >= 0x80)) return false;
  return true;
}

std::optional<Op> op_from(const std::string& s) {
  // Operator names must match exactly, case included.
  static const std::pair<const char*, Op> ops[] = {
      {"eq", Op::Eq},   {"neq", Op::Neq},     {"gt", Op::Gt}, {"gte", Op::Gte}, {"lt", Op::Lt},
      {"lte", Op::Lte}, {"like", Op::Like}, {"ilike", Op::Ilike}, {"is", Op::Is}, {"in", Op::In}};
  for (const auto& [name, op] : ops)
    if (s == name) return op;
  return std::nullopt;
}

// `[not.]op.value`, the right-hand side of a column filter.
ApiResult<Filter> parse_operation(const std::string& column, const std::string& text, const std::string& what) {
  Filter f;
  f.kind = Filter::Kind::Leaf;
  f.cond.column = column;
  std::string rest = text;
  // Column-level negation: age=not.gt.5 sets negated and then parses gt.5.
  if (rest.rfind("not.", 0) == 0) {
    f.negated = true;
    rest = rest.substr(4);
  }
  // The operator ends at the first dot, and everything after it, dots included, is the value, so
  // eq.1.5 yields the value 1.5.
  auto dot = rest.find('.');
  if (dot == std::string::npos) return grammar_error(what, text, "expected an operator and a value, as in eq.1");
  auto op = op_from(rest.substr(0, dot));
  if (!op) return grammar_error(what, text, "unknown operator \"" + rest.substr(0, dot) + "\"");
  f.cond.op = *op;
  std::string value = rest.substr(dot + 1);
  if (*op == Op::In) {
    if (value.size() < 2 || value.front() != '(' || value.back() != ')')
      return grammar_error(what, text, "in. expects a list in parentheses, as in in.(1,2)");
    std::string inner = value.substr(1, value.size() - 2);
    // in.() gives an empty list rather than one empty item. Each item is trimmed and then
    // unquoted, so in.("a,b",c) yields a,b and c.
    if (!trim(inner).empty()) {
      auto parts = split_top(inner, what);
      if (!parts) return kv::unexpected(parts.error());
      if (parts->size() > kMaxListItems) return grammar_error(what, "…", "too many list items");
      for (auto& p : *parts) f.cond.list.push_back(unquote(trim(p)));
    }
  } else if (*op == Op::Is) {
    // is. values match case-insensitively and are stored lowercased.
    std::string v = lower(value);
    if (v != "null" && v != "not_null" && v != "true" && v != "false" && v != "unknown")
      return grammar_error(what, text, "is. accepts null, not_null, true, false or unknown");
    f.cond.value = v;
  } else {
    f.cond.value = unquote(value);
  }
  return f;
}

ApiResult<Filter> parse_logic_body(bool is_or, bool negated, const std::string& body, const std::string& what,
                                int depth);

// One element inside and(...)/or(...).
ApiResult<Filter> parse_logic_item(const std::string& raw, const std::string& what, int depth) {
  std::string item = trim(raw);
  bool negated = false;
  std::string rest = item;
  // A group-level not. is stripped only before and( or or(. Any other not. prefix goes down the
  // column path, where not.x.eq.1 reads "not" as the column and then fails on operator x.
  if (rest.rfind("not.", 0) == 0 && (rest.rfind("not.and(", 0) == 0 || rest.rfind("not.or(", 0) == 0)) {
    negated = true;
    rest = rest.substr(4);
  }
  for (const char* kw : {"and(", "or("}) {
    std::string k = kw;
    if (rest.rfind(k, 0) == 0) {
      // The group must close at the item's last character. The body lies between the keyword's
      // parenthesis and that character, and it is parsed one level deeper.
      if (rest.back() != ')') return grammar_error(what, item, "missing closing parenthesis");
      return parse_logic_body(k == "or(", negated, rest.substr(k.size(), rest.size() - k.size() - 1), what,
                              depth + 1);
    }
  }
  // A leaf is column.operation split at the first dot, so a column name cannot contain a dot; the
  // operation keeps its own not. prefix.
  auto dot = item.find('.');
  if (dot == std::string::npos) return grammar_error(what, item, "expected column.operator.value");
  std::string column = item.substr(0, dot);
  if (!valid_name(column)) return grammar_error(what, item, "invalid column name");
  return parse_operation(column, item.substr(dot + 1), what);
}

ApiResult<Filter> parse_logic_body(bool is_or, bool negated, const std::string& body, const std::string& what,
                                int depth) {
  if (depth > kMaxDepth) return grammar_error(what, "…", "logic nested too deeply");
  Filter f;
  f.kind = is_or ? Filter::Kind::Or : Filter::Kind::And;
  f.negated = negated;
  auto parts = split_top(body, what);
  if (!parts) return kv::unexpected(parts.error());
  if (parts->size() > kMaxListItems) return grammar_error(what, "…", "too many conditions");
  for (const auto& p : *parts) {
    // A trailing or doubled comma, as in or=(a.eq.1,), is refused.
    if (trim(p).empty()) return grammar_error(what, body, "empty condition");
    auto child = parse_logic_item(p, what, depth);
    if (!child) return kv::unexpected(child.error());
    f.children.push_back(std::move(child.value()));
  }
  return f;
}

ApiResult<SelectItem> parse_select_item(const std::string& raw, int depth);

ApiResult<std::vector<SelectItem>> parse_select_list(const std::string& text, int depth) {
  // The top-level list is depth 0 and each embed adds one, so three nested embed levels parse and
  // a fourth is refused.
  if (depth > kMaxEmbedDepth) return grammar_error("select parameter", "…", "embedding nested too deeply");
  std::vector<SelectItem> items;
  auto parts = split_top(text, "select parameter");
  if (!parts) return kv::unexpected(parts.error());
  for (const auto& p : *parts) {
    std::string t = trim(p);
    if (t.empty()) {
      // Applies only when the whole text is empty, which also covers an embed written as name().
      if (parts->size() == 1) break;  // `select=` means no columns: PostgREST answers {} rows
      return grammar_error("select parameter", text, "empty column name");
    }
    auto item = parse_select_item(t, depth);
    if (!item) return kv::unexpected(item.error());
    items.push_back(std::move(item.value()));
  }
  return items;
}

ApiResult<SelectItem> parse_select_item(const std::string& t, int depth) {
  SelectItem item;
  if (t == "*") {
    item.kind = SelectItem::Kind::Star;
    return item;
  }
  std::string head = t;
  std::string body;
  // The first '(' starts an embed body, which runs to the final character. For
  // buyer:users!fk_buyer!inner(id,name), the head is buyer:users!fk_buyer!inner and the body is
  // id,name.
  auto paren = t.find('(');
  if (paren != std::string::npos) {
    if (t.back() != ')') return grammar_error("select parameter", t, "missing closing parenthesis");
    head = t.substr(0, paren);
    body = t.substr(paren + 1, t.size() - paren - 2);
    item.kind = SelectItem::Kind::Embed;
  }
  // "::" is tested before the alias split, so a single colon always reads as the alias separator.
  if (head.find("::") != std::string::npos || head.find("->") != std::string::npos ||
      head.rfind("...", 0) == 0)
    return grammar_error("select parameter", t, "casts, JSON paths and spreads are not supported");
  // The alias is the text before the first colon, and an empty alias fails validation.
  auto colon = head.find(':');
  if (colon != std::string::npos) {
    item.alias = trim(head.substr(0, colon));
    head = head.substr(colon + 1);
    if (!valid_name(item.alias)) return grammar_error("select parameter", t, "invalid alias");
  }
  head = trim(head);
  auto bang = head.find('!');
  std::string name = head.substr(0, bang);
  // Each !-separated part after the name is inner, left or a single hint. A later inner/left
  // overrides an earlier one, and a second hint fails. In the example, the name is users, the hint
  // fk_buyer and inner is true.
  if (bang != std::string::npos) {
    if (item.kind != SelectItem::Kind::Embed)
      return grammar_error("select parameter", t, "a hint needs an embedded resource");
    std::string rest = head.substr(bang + 1);
    while (!rest.empty()) {
      auto next = rest.find('!');
      std::string part = rest.substr(0, next);
      if (part == "inner") item.inner = true;
      else if (part == "left") item.inner = false;
      else if (item.hint.empty() && valid_name(part)) item.hint = part;
      else return grammar_error("select parameter", t, "invalid embedding hint");
      rest = next == std::string::npos ? "" : rest.substr(next + 1);
    }
  }
  // The name may be quoted and is validated after unquoting.
  name = unquote(trim(name));
  if (!valid_name(name)) return grammar_error("select parameter", t, "invalid name \"" + name + "\"");
  item.name = name;
  if (item.kind == SelectItem::Kind::Embed) {
    // Children are parsed one depth deeper, which is where kMaxEmbedDepth stops runaway nesting.
    auto children = parse_select_list(body, depth + 1);
    if (!children) return kv::unexpected(children.error());
    item.children = std::move(children.value());
  }
  return item;
}

ApiResult<long long> parse_count(const std::string& key, const std::string& v) {
  long long n = 0;
  // from_chars must consume the whole string, so empty text, a leading +, trailing characters,
  // negative numbers and values beyond long long's range all fail.
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || ptr != v.data() + v.size() || n < 0)
    return grammar_error(key + " parameter", v, "expected a non-negative integer");
  return n;
}

ApiResult<std::vector<std::string>> parse_name_list(const std::string& key, const std::string& text) {
  std::vector<std::string> out;
  auto parts = split_top(text, key + " parameter");
  if (!parts) return kv::unexpected(parts.error());
  for (const auto& p : *parts) {
    // Each piece is trimmed and then unquoted, and an empty piece, as from on_conflict= or a
    // trailing comma, fails validation.
    std::string n = unquote(trim(p));
    if (!valid_name(n)) return grammar_error(key + " parameter", text, "invalid column name");
    out.push_back(n);
  }
  return out;
}

}  // namespace

ApiResult<std::vector<SelectItem>> parse_select(const std::string& text) { return parse_select_list(text, 0); }

ApiResult<Filter> parse_filter(const std::string& column, const std::string& text) {
  if (!valid_name(column)) return grammar_error("filter", column, "invalid column name");
  return parse_operation(column, text, "filter");
}

ApiResult<Filter> parse_logic(const std::string& key, const std::string& text) {
  // Only called with or, and, not.or or not.and; anything other than or after the prefix means
  // and.
  bool negated = key.rfind("not.", 0) == 0;
  std::string kw = negated ? key.substr(4) : key;
  // The outer parentheses are required and stripped, and the body starts at depth 0.
  if (text.size() < 2 || text.front() != '(' || text.back() != ')')
    return grammar_error("logic tree", text, "expected a list in parentheses, as in or=(a.eq.1,b.eq.2)");
  return parse_logic_body(kw == "or", negated, text.substr(1, text.size() - 2), "logic tree", 0);
}

ApiResult<std::vector<OrderTerm>> parse_order(const std::string& text) {
  std::vector<OrderTerm> out;
  auto parts = split_top(text, "order parameter");
  if (!parts) return kv::unexpected(parts.error());
  for (const auto& p : *parts) {
    std::string t = trim(p);
    OrderTerm term;
    std::size_t pos = 0;
    std::vector<std::string> bits;
    // Each term is split at every dot before unquoting. The first part is the column and the rest
    // are modifiers applied in order, so a later asc or desc overrides an earlier one;
    // created_at.desc.nullslast sets desc and clears nulls_first.
    while (true) {
      auto dot = t.find('.', pos);
      bits.push_back(t.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos));
      if (dot == std::string::npos) break;
      pos = dot + 1;
    }
    term.column = unquote(bits[0]);
    if (!valid_name(term.column)) return grammar_error("order parameter", text, "invalid column name");
    for (std::size_t i = 1; i < bits.size(); ++i) {
      if (bits[i] == "asc") term.desc = false;
      else if (bits[i] == "desc") term.desc = true;
      else if (bits[i] == "nullsfirst") term.nulls_first = true;
      else if (bits[i] == "nullslast") term.nulls_first = false;
      else return grammar_error("order parameter", text, "unexpected \"" + bits[i] + "\"");
    }
    out.push_back(std::move(term));
  }
  return out;
}

ApiResult<Query> parse_query(const QueryParams& params) {
  Query q;
  // Parameters are applied in the order given. select, order, limit, offset, on_conflict and
  // columns replace any earlier value of the same key, while each filter or logic parameter is
  // appended, so all filters apply together.
  for (const auto& [key, value] : params) {
    if (key == "select") {
      auto s = parse_select(value);
      if (!s) return kv::unexpected(s.error());
      q.select = std::move(s.value());
    } else if (key == "order") {
      auto o = parse_order(value);
      if (!o) return kv::unexpected(o.error());
      q.order = std::move(o.value());
    } else if (key == "limit" || key == "offset") {
      auto n = parse_count(key, value);
      if (!n) return kv::unexpected(n.error());
      (key == "limit" ? q.limit : q.offset) = n.value();
    } else if (key == "on_conflict") {
      auto l = parse_name_list(key, value);
      if (!l) return kv::unexpected(l.error());
      q.on_conflict = std::move(l.value());
    } else if (key == "columns") {
      auto l = parse_name_list(key, value);
      if (!l) return kv::unexpected(l.error());
      q.columns = std::move(l.value());
    } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
      auto f = parse_logic(key, value);
      if (!f) return kv::unexpected(f.error());
      q.filters.push_back(std::move(f.value()));
    } else {
      auto f = parse_filter(key, value);
      if (!f) return kv::unexpected(f.error());
      q.filters.push_back(std::move(f.value()));
    }
  }
  return q;
}

}  // namespace kv::gateway::rest
