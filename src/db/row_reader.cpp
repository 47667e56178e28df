// Column names read once; rows appended member by member.
#include "db/row_reader.hpp"

namespace tollmark::db {

RowReader::RowReader(const Statement& st) {
  const int n = st.column_count();
  names_.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) names_.push_back(st.column_name(i));
}

Json RowReader::row(const Statement& st) const {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) members.emplace_back(names_[i], st.get_json(static_cast<int>(i)));
  return out;
}

}  // namespace tollmark::db
