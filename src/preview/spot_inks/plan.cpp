#include "preview/spot_inks/plan.hpp"

#include "preview/spot_inks/records.hpp"

#include <algorithm>
#include <cstring>

namespace tollmark::preview::spot_inks {

bool is_white(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_before_op(unsigned char c) { return is_white(c) || c == ')' || c == '>' || c == ']' || c == '}'; }

bool is_after_op(unsigned char c) {
  return is_white(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
         c == ']' || c == '{' || c == '}';
}

bool is_op_at(std::string_view buf, size_t p, size_t length) {
  unsigned char before = p == 0 ? ' ' : static_cast<unsigned char>(buf[p - 1]);
  unsigned char after = p + length >= buf.size() ? ' ' : static_cast<unsigned char>(buf[p + length]);
  return is_before_op(before) && is_after_op(after);
}

std::vector<size_t> find_ops(std::string_view buf, std::string_view token) {
  std::vector<size_t> out;
  size_t pos = 0;
  while (true) {
    size_t at = buf.find(token, pos);
    if (at == std::string_view::npos) break;
    if (is_op_at(buf, at, token.size())) out.push_back(at);
    pos = at + 1;
  }
  return out;
}

namespace {

// The first occurrence of `token` at or after `from` that stands as an operator.
size_t next_op(std::string_view buf, std::string_view token, size_t from) {
  while (true) {
    size_t at = buf.find(token, from);
    if (at == std::string_view::npos || is_op_at(buf, at, token.size())) return at;
    from = at + 1;
  }
}

}  // namespace

std::optional<Masked> mask_literals(std::string_view data) {
  if (static_cast<size_t>(std::count(data.begin(), data.end(), '(')) > PLAN_MAX_PARENS) return std::nullopt;
  Masked out;
  auto blank = [&](size_t from, size_t to) {
    if (to <= from) return;
    if (!out.blanked) {
      out.copy.assign(data);
      out.blanked = true;
    }
    std::memset(out.copy.data() + from, ' ', to - from);
  };
  const size_t n = data.size();
  size_t pos = 0;
  // The next qualifying BI is remembered while the position stays before it, so that content with
  // many strings and no inline image is not searched again and again to its end.
  size_t bi_cache = 0;
  bool bi_known = false;
  while (pos < n) {
    size_t paren = data.find('(', pos);
    if (!bi_known || (bi_cache != std::string_view::npos && bi_cache < pos)) {
      bi_cache = next_op(data, "BI", pos);
      bi_known = true;
    }
    size_t bi = bi_cache;
    if (paren == std::string_view::npos && bi == std::string_view::npos) break;
    if (bi != std::string_view::npos && (paren == std::string_view::npos || bi < paren)) {
      size_t iid = next_op(data, "ID", bi + 2);
      if (iid == std::string_view::npos) return std::nullopt;
      size_t from = iid + 3;
      size_t ei = std::string_view::npos;
      while (from < n) {
        size_t at = data.find("EI", from);
        if (at == std::string_view::npos) break;
        bool before_ok = at > 0 && is_white(static_cast<unsigned char>(data[at - 1]));
        bool after_ok = at + 2 >= n || is_after_op(static_cast<unsigned char>(data[at + 2]));
        if (before_ok && after_ok) {
          ei = at;
          break;
        }
        from = at + 1;
      }
      if (ei == std::string_view::npos) return std::nullopt;
      blank(iid + 2, ei);
      out.bi_starts.push_back(bi);
      pos = ei + 2;
      bi_known = false;
    } else {
      int depth = 1;
      size_t cur = paren + 1;
      while (cur < n && depth != 0) {
        char c = data[cur];
        if (c == '\\') {
          cur += 2;
          continue;
        }
        if (c == '(') ++depth;
        else if (c == ')') --depth;
        ++cur;
      }
      if (depth != 0) return std::nullopt;
      // cur is just past the closing parenthesis.
      blank(paren + 1, cur - 1);
      pos = cur;
    }
  }
  return out;
}

std::string& Plan::mutable_scan() {
  if (!copied) {
    scan_copy.assign(content);
    copied = true;
  }
  return scan_copy;
}

std::optional<Plan> plan(std::string_view data, size_t chunk_bytes) {
  auto masked = mask_literals(data);
  if (!masked) return std::nullopt;
  Plan p;
  p.content = data;
  if (masked->blanked) {
    p.scan_copy = std::move(masked->copy);
    p.copied = true;
  }
  const std::string_view scan = p.scan();
  if (scan.find('%') != std::string_view::npos || scan.find('#') != std::string_view::npos) return std::nullopt;

  std::vector<std::pair<size_t, int>> q;
  for (size_t at : find_ops(scan, "q")) q.emplace_back(at, 1);
  for (size_t at : find_ops(scan, "Q")) q.emplace_back(at, -1);
  std::sort(q.begin(), q.end());
  for (auto& [at, k] : q) {
    p.qpos.push_back(at);
    p.qkind.push_back(k);
  }
  std::vector<std::pair<size_t, int>> m;
  for (size_t at : find_ops(scan, "BDC")) m.emplace_back(at, MC_BDC);
  for (size_t at : find_ops(scan, "BMC")) m.emplace_back(at, MC_BMC);
  for (size_t at : find_ops(scan, "EMC")) m.emplace_back(at, MC_EMC);
  std::sort(m.begin(), m.end());
  for (auto& [at, k] : m) {
    p.mpos.push_back(at);
    p.mkind.push_back(k);
  }
  p.bi_starts = std::move(masked->bi_starts);
  p.trpos = find_ops(scan, "Tr");

  std::vector<size_t> bounds{0};
  size_t last = 0;
  for (size_t i = 0; i < p.qpos.size(); ++i) {
    size_t cand = p.qkind[i] > 0 ? p.qpos[i] : p.qpos[i] + 1;
    if (cand >= last + chunk_bytes) {
      bounds.push_back(cand);
      last = cand;
    }
  }
  bounds.push_back(data.size());
  for (size_t i = 0; i + 1 < bounds.size(); ++i)
    if (bounds[i + 1] > bounds[i]) p.chunks.emplace_back(bounds[i], bounds[i + 1]);
  return p;
}

}  // namespace tollmark::preview::spot_inks
