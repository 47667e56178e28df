#pragma once
// Byte-level planning of a large content stream, without a tokeniser: the positions of the
// operators that the chunked walk must know about, a scan copy with the bodies of string literals
// and the data of inline images blanked, and a cut into chunks of at least CHUNK_BYTES bytes (unless
// asked otherwise), each
// cut right before a `q` or right after a `Q`.
//
// Pure functions over bytes; no state, safe from any thread. Malformed content never raises: it
// gives no plan, and the caller then parses the whole content.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "preview/spot_inks/records.hpp"

namespace tollmark::preview::spot_inks {

// Kinds of the marked-content operators in Plan::mkind.
constexpr int MC_BDC = 0;
constexpr int MC_BMC = 1;
constexpr int MC_EMC = 2;
// A content with more `(` bytes than this is not planned.
constexpr size_t PLAN_MAX_PARENS = 200000;

// The six white-space bytes of content streams: NUL, TAB, LF, FF, CR, SPACE.
bool is_white(unsigned char c);
// Bytes that may stand right before / right after an operator.
bool is_before_op(unsigned char c);
bool is_after_op(unsigned char c);

// Whether the `length` bytes at `p` stand as an operator: the byte before (a space before the
// buffer) may precede an operator and the byte after (a space past the end) may follow one.
bool is_op_at(std::string_view buf, size_t p, size_t length);
// Every position, ascending, where `token` stands as an operator.
std::vector<size_t> find_ops(std::string_view buf, std::string_view token);

struct Masked {
  std::string copy;  // the blanked copy; empty with `blanked` false when nothing needed blanking
  bool blanked = false;
  std::vector<size_t> bi_starts;
};
// Blanks string-literal bodies and inline-image data; nothing when the content cannot be planned
// (too many `(`, an unterminated literal, a BI without ID, an ID without an acceptable EI).
std::optional<Masked> mask_literals(std::string_view data);

struct Plan {
  std::string_view content;  // the planned bytes (not owned)
  std::string scan_copy;     // used when `copied`
  bool copied = false;
  std::vector<size_t> qpos;
  std::vector<int> qkind;  // +1 q, -1 Q
  std::vector<size_t> mpos;
  std::vector<int> mkind;  // MC_BDC, MC_BMC, MC_EMC
  std::vector<size_t> bi_starts;
  std::vector<size_t> trpos;
  std::vector<std::pair<size_t, size_t>> chunks;  // [start, end), adjoining, covering the content

  // Same length and positions as the content.
  std::string_view scan() const { return copied ? std::string_view(scan_copy) : content; }
  // A mutable scan (copies the content on first use).
  std::string& mutable_scan();
};

// The plan of `data` (which must outlive it), or nothing when the byte view cannot be trusted: no
// mask, or a `%` (comment) or `#` (escaped name) outside literals and inline-image data. Chunks are
// cut at least `chunk_bytes` apart.
std::optional<Plan> plan(std::string_view data, size_t chunk_bytes = CHUNK_BYTES);

}  // namespace tollmark::preview::spot_inks
