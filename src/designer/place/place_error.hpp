#pragma once
// The failure of a designer job step or a placement step: a short code ("unreadable",
// "too_large", "not_found", ...), the limit that was exceeded in words for the user, and the
// request field or item at fault. Its message text is the code.
#include <optional>
#include <stdexcept>
#include <string>

namespace tollmark::designer {

class PlaceError : public std::runtime_error {
 public:
  explicit PlaceError(const std::string& code, std::optional<std::string> limit = std::nullopt,
                      std::optional<std::string> field = std::nullopt)
      : std::runtime_error(code), code_(code), limit_(std::move(limit)), field_(std::move(field)) {}

  const std::string& code() const { return code_; }
  const std::optional<std::string>& limit() const { return limit_; }
  const std::optional<std::string>& field() const { return field_; }

 private:
  std::string code_;
  std::optional<std::string> limit_;
  std::optional<std::string> field_;
};

}  // namespace tollmark::designer
