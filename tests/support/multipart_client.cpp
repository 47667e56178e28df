/*
 * Sends requests through the TestApp's client and turns the results into plain replies. Both
 * senders add the Origin header to the caller's headers and pass the result through to_reply, so a
 * failed call comes back as status 0 and does not throw.
 */
#include "support/multipart_client.hpp"

namespace tollmark::test {

namespace {

// Headers is a multimap: an Origin given in `extra` is kept and this one is added beside it.
httplib::Headers with_origin(TestApp& t, const httplib::Headers& extra) {
  httplib::Headers h = extra;
  h.emplace("Origin", "http://127.0.0.1:" + std::to_string(t.port()));
  return h;
}

}  // namespace

JsonReply to_reply(const httplib::Result& r) {
  JsonReply out;
  if (!r) return out;
  out.status = r->status;
  out.headers = r->headers;
  out.raw = r->body;
  // Parsing without exceptions gives a discarded value for bad JSON, which becomes null here.
  auto parsed = Json::parse(r->body, nullptr, false);
  out.body = parsed.is_discarded() ? Json() : parsed;
  return out;
}

std::string JsonReply::cookie(const std::string& name) const {
  auto range = headers.equal_range("Set-Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    const std::string& v = it->second;
    // The "=" in the prefix keeps "sid" from matching "sid2=x". For "sid=abc; Path=/" the value
    // starts at 4 and ends before the ";" at 7, giving "abc".
    if (v.rfind(name + "=", 0) != 0) continue;
    const auto start = name.size() + 1;
    return v.substr(start, v.find(';') == std::string::npos ? std::string::npos : v.find(';') - start);
  }
  return "";
}

JsonReply post_multipart(TestApp& t, const std::string& path, const std::vector<FilePart>& files,
                         const std::vector<std::pair<std::string, std::string>>& fields,
                         const httplib::Headers& extra) {
  httplib::MultipartFormDataItems items;
  for (const auto& f : files) items.push_back({f.field, f.content, f.filename, "application/octet-stream"});
  for (const auto& [k, v] : fields) items.push_back({k, v, "", ""});
  auto c = t.client();
  return to_reply(c->Post(path, with_origin(t, extra), items));
}

// The body is not sent with GET, and a method not named here goes out as POST.
JsonReply call_json(TestApp& t, const std::string& method, const std::string& path, const std::string& body,
                    const httplib::Headers& extra, const std::string& content_type) {
  auto c = t.client();
  const auto h = with_origin(t, extra);
  if (method == "GET") return to_reply(c->Get(path, h));
  if (method == "DELETE") return to_reply(c->Delete(path, h, body, content_type));
  if (method == "PUT") return to_reply(c->Put(path, h, body, content_type));
  return to_reply(c->Post(path, h, body, content_type));
}

}  // namespace tollmark::test
