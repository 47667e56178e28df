// Column names read once; rows appended member by member.
#include "db/row_reader.hpp"

#include <algorithm>
#include <charconv>

namespace tollmark::db {

// Hands over the full column count, so the clamp in the other constructor changes nothing here.
RowReader::RowReader(const core::Statement& st) : RowReader(st, st.column_count()) {}

RowReader::RowReader(const core::Statement& st, int columns) {
  // A `columns` above the statement's own count is cut back: asking for 10 of 7 columns reads 7.
  const int n = std::min(columns, st.column_count());
  names_.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) names_.push_back(st.column_name(i));
  keys_.reserve(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) {
    // Columns `id` and `pages` give the keys `"id": ` and `, "pages": `, so append_text adds no
    // separators of its own.
    std::string key = i == 0 ? "" : ", ";
    util::py_dumps_append_string(key, names_[i]);
    key += ": ";
    keys_.push_back(std::move(key));
  }
}

// Columns are read by position, so `st` must have the column order of the statement given to the
// constructor. With no columns the text is `{}`.
void RowReader::append_text(const core::Statement& st, std::string& out) const {
  out.push_back('{');
  for (size_t i = 0; i < keys_.size(); ++i) {
    out += keys_[i];
    const int col = static_cast<int>(i);
    switch (st.column_type(col)) {
      case core::ColumnType::Integer: {
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, st.get_int64(col));
        (void)ec;  // 24 characters hold every 64-bit integer
        out.append(buf, end);
        break;
      }
      case core::ColumnType::Real: util::py_dumps_append(out, Json(st.get_double(col))); break;
      case core::ColumnType::Text:
      case core::ColumnType::Blob: util::py_dumps_append_string(out, st.get_bytes(col)); break;
      case core::ColumnType::Null: out += "null"; break;
    }
  }
  out.push_back('}');
}

Json RowReader::row(const core::Statement& st, size_t spare) const {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(names_.size() + spare);
  // Appends without looking for an equal key, so two columns of the same name become two members.
  for (size_t i = 0; i < names_.size(); ++i) members.emplace_back(names_[i], st.get_json(static_cast<int>(i)));
  return out;
}

}  // namespace tollmark::db
