#include "hmi/hmi_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/paths.hpp"
#include "util/text.hpp"

namespace tollmark::hmi {

namespace {

struct FileStatus {
  long long size = 0;
  long long mtime_s = 0;
  long mtime_ns = 0;
  bool operator==(const FileStatus&) const = default;
};

enum class Outcome { ok, missing, failed };

Outcome status_of(const std::string& path, FileStatus& st) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return (errno == ENOENT || errno == ENOTDIR) ? Outcome::missing : Outcome::failed;
  st.size = static_cast<long long>(s.st_size);
  st.mtime_s = static_cast<long long>(s.st_mtim.tv_sec);
  st.mtime_ns = s.st_mtim.tv_nsec;
  return Outcome::ok;
}

Outcome read_all(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return (errno == ENOENT || errno == ENOTDIR) ? Outcome::missing : Outcome::failed;
  out.clear();
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  return bad ? Outcome::failed : Outcome::ok;
}

}  // namespace

void wait_before_retry(const RetryWait& wait, double seconds) {
  if (wait)
    wait(seconds);
  else
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::optional<std::string> read_stable(std::string_view path, const RetryWait& wait) {
  const std::string local = platform::local_path(path).string();
  for (int attempt = 0; attempt < HMI_READ_TRIES; ++attempt) {
    FileStatus before, after;
    std::string data;
    Outcome o = status_of(local, before);
    if (o == Outcome::ok) o = read_all(local, data);
    if (o == Outcome::ok) o = status_of(local, after);
    if (o == Outcome::missing) return std::nullopt;
    if (o == Outcome::ok && before == after && static_cast<long long>(data.size()) == after.size) return data;
    if (attempt + 1 < HMI_READ_TRIES) wait_before_retry(wait, (attempt + 1) / 10.0);
  }
  return std::nullopt;
}

std::unique_ptr<XmlDoc> parse_xml(std::string_view data, std::string* error) {
  auto doc = std::make_unique<XmlDoc>();
  // Only the XML escapes are expanded; no document type declaration is processed.
  const auto res = doc->doc.load_buffer(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
  if (!res) {
    if (error) *error = std::string(res.description()) + " at offset " + std::to_string(res.offset);
    return nullptr;
  }
  if (!doc->root()) {
    if (error) *error = "no root element";
    return nullptr;
  }
  return doc;
}

pugi::xml_node first_named(const pugi::xml_node& node, const char* tag) {
  pugi::xml_node found;
  bool done = false;
  for_each_named(node, tag, [&](const pugi::xml_node& n) {
    if (!done) found = n, done = true;
  });
  return found;
}

std::optional<std::string> element_text(const pugi::xml_node& node) {
  std::string text;
  bool any = false;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) break;
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      text += c.value();
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return text;
}

std::map<std::string, std::string> xml_attrs(const pugi::xml_node& node) {
  std::map<std::string, std::string> out;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    out[util::to_lower(a.name())] = a.value();
  return out;
}

std::optional<bool> xml_flag(const std::optional<std::string>& value) {
  const std::string v = util::to_lower(util::trim(value.value_or("")));
  if (v == "true" || v == "1") return true;
  if (v == "false" || v == "0") return false;
  return std::nullopt;
}

Json source_record(const std::string& key, const std::string& path, bool read) {
  Json out = Json::object();
  out["key"] = key;
  out["path"] = path;
  struct stat s {};
  if (::stat(platform::local_path(path).c_str(), &s) == 0) {
    std::tm tm{};
    const time_t t = s.st_mtim.tv_sec;
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    out["mtime"] = buf;
  } else {
    out["mtime"] = nullptr;
  }
  out["read"] = read;
  return out;
}

}  // namespace tollmark::hmi
