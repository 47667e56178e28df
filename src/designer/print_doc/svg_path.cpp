/*
 * Turns SVG path text into PDF path lines and the box around each point written. A first pass
 * checks the characters between tokens, so a stray character is reported ahead of a fault in the
 * commands. Converter then reads a command letter and its numbers, and hands them to segment,
 * which draws from the current point and leaves behind the state the next segment needs: current
 * point, subpath start and last control point. Both public functions run the same Converter and
 * differ just in whether text is built, so their bounds and errors agree.
 */
#include "designer/print_doc/svg_path.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "designer/print_doc/decimal.hpp"
#include "designer/print_doc/pdf_number.hpp"
#include "designer/print_doc/print_error.hpp"

namespace tollmark::designer {
namespace {

// The arc letters A and a are absent, so an arc fails the gap check as a stray character instead
// of being drawn.
bool is_command(char c) { return std::string_view("MLHVCSQTZmlhvcsqtz").find(c) != std::string_view::npos && c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

// Length of the token starting at `i` (a command letter or a number), 0 when none starts there.
size_t token_at(std::string_view d, size_t i) {
  // Needs i < d.size(), since d[i] is read without a test. Numbers may touch: "1.5.5" gives the
  // token "1.5" and then ".5", and "3-4" gives "3" and "-4".
  const size_t n = d.size();
  if (is_command(d[i])) return 1;
  size_t j = i;
  if (d[j] == '+' || d[j] == '-') ++j;
  const size_t mantissa = j;
  while (j < n && is_digit(d[j])) ++j;
  // Digits before the dot make the fraction optional, so "5." is a number, while a leading dot
  // needs a digit after it and "." alone is no token.
  if (j > mantissa) {
    if (j < n && d[j] == '.') {
      ++j;
      while (j < n && is_digit(d[j])) ++j;
    }
  } else {
    if (j >= n || d[j] != '.' || j + 1 >= n || !is_digit(d[j + 1])) return 0;
    j += 1;
    while (j < n && is_digit(d[j])) ++j;
  }
  if (j < n && (d[j] == 'e' || d[j] == 'E')) {
    size_t k = j + 1;
    if (k < n && (d[k] == '+' || d[k] == '-')) ++k;
    const size_t digits = k;
    while (k < n && is_digit(d[k])) ++k;
    // The exponent belongs to the number only when it has digits. In "2e" the token is "2", and
    // the "e" is left over as a stray character.
    if (k > digits) j = k;
  }
  return j - i;
}

// Quotes the gap with its outer white space trimmed. Commas are kept, and control characters are
// escaped so that the message stays on one line.
[[noreturn]] void unexpected(std::string_view gap) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!gap.empty() && space(gap.front())) gap.remove_prefix(1);
  while (!gap.empty() && space(gap.back())) gap.remove_suffix(1);
  std::string text = "unexpected '";
  for (char c : gap) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\t') text += "\\t";
    else if (c == '\n') text += "\\n";
    else if (c == '\r') text += "\\r";
    else if (c == '\\' || c == '\'') text += std::string("\\") + c;
    else if (u < 0x20 || u == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      text += "\\x";
      text += hex[u >> 4];
      text += hex[u & 15];
    } else text += c;
  }
  text += "' in path data";
  throw DesignerValueError(text);
}

// Every gap between tokens may hold separators only.
void check_gaps(std::string_view d) {
  // For "M1 2 x 3" the gap before the 3 is " x ", reported as 'x'. Once this passes, each position
  // that is not a separator starts a token, so run() can take token_at's length without testing
  // for 0.
  size_t i = 0, gap_start = 0;
  while (i < d.size()) {
    const size_t len = token_at(d, i);
    if (len == 0) {
      ++i;
      continue;
    }
    for (size_t g = gap_start; g < i; ++g)
      if (!is_separator(d[g])) unexpected(d.substr(gap_start, i - gap_start));
    i += len;
    gap_start = i;
  }
  for (size_t g = gap_start; g < d.size(); ++g)
    if (!is_separator(d[g])) unexpected(d.substr(gap_start));
}

double number_of(std::string_view t) {
  const double v = decimal_to_double(t);
  // A well-formed number can still be too large for a double: "1e999" is refused here and not by
  // the gap check.
  if (!std::isfinite(v)) throw DesignerValueError(NOT_FINITE);
  return v;
}

// Numbers one segment takes, by upper-case letter. It drives the reading loop and the text of the
// "needs" message; Z takes none.
int count_of(char upper) {
  switch (upper) {
    case 'M': case 'L': case 'T': return 2;
    case 'H': case 'V': return 1;
    case 'C': return 6;
    case 'S': case 'Q': return 4;
    default: return 0;
  }
}

class Converter {
 public:
  // Without `write` only the bounds are made (the checks and errors are the same).
  Converter(std::string_view d, bool write) : d_(d), write_(write) {
    if (write_) out_.reserve(d.size() * 2 + 64);
  }

  std::pair<std::string, Box> run() {
    check_gaps(d_);
    char command = 0;
    while (skip_to_token()) {
      const char t = d_[pos_];
      if (is_command(t)) {
        command = t;
        ++pos_;
        if (t == 'Z' || t == 'z') {
          // wrote_ also tells that a moveto was seen, because nothing else may write the first
          // line.
          if (!wrote_) throw DesignerValueError("path data must start with a moveto");
          line_start();
          put('h');
          // Closing moves the current point back to the subpath's start, so a relative command
          // after Z counts from there.
          cx_ = sx_;
          cy_ = sy_;
          last_c2_.reset();
          last_q_.reset();
          continue;
        }
      } else if (command == 0 || command == 'Z' || command == 'z') {
        throw DesignerValueError("path data must start with a command");
      }
      // Clearing bit 0x20 makes an ASCII letter upper case, so 'm' and 'M' share one path.
      const char upper = static_cast<char>(command & ~0x20);
      if (!wrote_ && upper != 'M') throw DesignerValueError("path data must start with a moveto");
      double a[6] = {};
      const int n = count_of(upper);
      for (int k = 0; k < n; ++k) {
        // The text may end, or the next command come, before the segment is complete. After a
        // moveto the repeated command is a lineto, so "M1 2 3" reports that L needs 2 numbers.
        if (!skip_to_token() || is_command(d_[pos_])) needs(command);
        const size_t len = token_at(d_, pos_);
        a[k] = number_of(d_.substr(pos_, len));
        pos_ += len;
      }
      command = segment(command, a);
    }
    // Reached for empty text or text of separators alone.
    if (!wrote_) throw DesignerValueError("path data draws nothing");
    return {std::move(out_), bounds_};
  }

 private:
  [[noreturn]] static void needs(char command) {
    throw DesignerValueError(std::string(1, command) + " needs " + std::to_string(count_of(static_cast<char>(command & ~0x20))) +
                             " numbers");
  }

  bool skip_to_token() {
    while (pos_ < d_.size() && is_separator(d_[pos_])) ++pos_;
    return pos_ < d_.size();
  }

  // Puts the line feed before each line but the first, so the text has none at its end. wrote_
  // must be set without write_ too, since run() checks it.
  void line_start() {
    if (wrote_) put('\n');
    wrote_ = true;
  }

  void put(char c) {
    if (write_) out_ += c;
  }

  void point(double x, double y) {
    // Finite inputs can still overflow when a relative offset is added, so the sum is tested as
    // well.
    if (!std::isfinite(x) || !std::isfinite(y)) throw DesignerValueError(NOT_FINITE);
    if (write_) {
      append_designer_num(out_, x);
      out_ += ' ';
      append_designer_num(out_, y);
      out_ += ' ';
    }
    // Control points count too. A Bézier curve lies within the hull of its points, so the box
    // holds the curve but may be larger than it.
    if (!any_point_) {
      bounds_ = {x, y, x, y};
      any_point_ = true;
    } else {
      bounds_.x0 = std::min(bounds_.x0, x);
      bounds_.y0 = std::min(bounds_.y0, y);
      bounds_.x1 = std::max(bounds_.x1, x);
      bounds_.y1 = std::max(bounds_.y1, y);
    }
  }

  void cubic(double x1, double y1, double x2, double y2, double x, double y) {
    // Check the whole line before writing any of it.
    for (double v : {x1, y1, x2, y2, x, y})
      if (!std::isfinite(v)) throw DesignerValueError(NOT_FINITE);
    line_start();
    point(x1, y1);
    point(x2, y2);
    point(x, y);
    put('c');
    cx_ = x;
    cy_ = y;
  }

  // Draws one segment; answers the command that further numbers repeat.
  char segment(char command, const double* a) {
    // Lower-case letters follow all upper-case ones in ASCII, so this comparison finds the
    // relative commands.
    const bool relative = command >= 'a';
    const char upper = static_cast<char>(command & ~0x20);
    const double ox = relative ? cx_ : 0, oy = relative ? cy_ : 0;
    switch (upper) {
      case 'M': {
        const double x = a[0] + ox, y = a[1] + oy;
        line_start();
        point(x, y);
        put('m');
        cx_ = sx_ = x;
        cy_ = sy_ = y;
        last_c2_.reset();
        last_q_.reset();
        // Further pairs after a moveto are lines: "m1 1 2 2" moves to 1,1 and draws a line to 3,3.
        return relative ? 'l' : 'L';
      }
      case 'L': case 'H': case 'V': {
        double x = a[0] + ox, y = a[1] + oy;
        // H and V carry one number, which sits in a[0] for both; the other coordinate stays at the
        // current point whether or not the command is relative.
        if (upper == 'H') x = a[0] + (relative ? cx_ : 0), y = cy_;
        if (upper == 'V') x = cx_, y = a[0] + (relative ? cy_ : 0);
        line_start();
        point(x, y);
        put('l');
        cx_ = x;
        cy_ = y;
        last_c2_.reset();
        last_q_.reset();
        return command;
      }
      case 'C': case 'S': {
        double x1, y1;
        // r points at the second control point and the end point, which follow the first pair in C
        // but open the numbers of S.
        const double* r = a;
        if (upper == 'C') {
          x1 = a[0] + ox;
          y1 = a[1] + oy;
          r = a + 2;
        } else if (last_c2_) {
          x1 = 2 * cx_ - last_c2_->first;
          y1 = 2 * cy_ - last_c2_->second;
        } else {
          x1 = cx_;
          y1 = cy_;
        }
        const double x2 = r[0] + ox, y2 = r[1] + oy;
        cubic(x1, y1, x2, y2, r[2] + ox, r[3] + oy);
        last_c2_ = {x2, y2};
        last_q_.reset();
        return command;
      }
      default: {  // Q, T
        double qx, qy, x, y;
        if (upper == 'Q') {
          qx = a[0] + ox, qy = a[1] + oy, x = a[2] + ox, y = a[3] + oy;
        } else {
          if (last_q_) qx = 2 * cx_ - last_q_->first, qy = 2 * cy_ - last_q_->second;
          else qx = cx_, qy = cy_;
          x = a[0] + ox, y = a[1] + oy;
        }
        // PDF has no quadratic operator, so the curve is raised to a cubic of the same shape. From
        // 0,0 with control 3,3 to 6,0 the cubic's control points are 2,2 and 4,2. They must be
        // computed before cubic() moves the current point.
        constexpr double k = 2.0 / 3.0;
        const double c1x = cx_ + k * (qx - cx_), c1y = cy_ + k * (qy - cy_);
        const double c2x = x + k * (qx - x), c2y = y + k * (qy - y);
        cubic(c1x, c1y, c2x, c2y, x, y);
        // Keeps the quadratic's own control point, not the cubic ones, as a following T mirrors
        // it. T stores its mirrored point too, so a chain of T commands carries on.
        last_q_ = {qx, qy};
        last_c2_.reset();
        return command;
      }
    }
  }

  std::string_view d_;
  bool write_;
  size_t pos_ = 0;
  std::string out_;
  bool wrote_ = false, any_point_ = false;
  double cx_ = 0, cy_ = 0, sx_ = 0, sy_ = 0;
  // Set by the cubic and the quadratic commands respectively, and each clears the other; every
  // other command clears both.
  std::optional<std::pair<double, double>> last_c2_, last_q_;
  Box bounds_;
};

}  // namespace

std::pair<std::string, Box> designer_svg_to_pdf(std::string_view d) { return Converter(d, true).run(); }

Box designer_svg_bounds(std::string_view d) { return Converter(d, false).run().second; }

}  // namespace tollmark::designer
