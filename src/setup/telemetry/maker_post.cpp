#include "setup/telemetry/maker_post.hpp"

#include "core/app.hpp"
#include "core/outgoing_calls.hpp"
#include "core/user_agent.hpp"
#include "setup/maker_server.hpp"

namespace tollmark::setup {

constexpr uint64_t MAKER_REPLY_MAX_BYTES = 65536;

platform::HttpReply post_to_maker(core::App& app, const std::string& base, const std::string& path, std::string body,
                                  const std::string& content_type, double timeout_s,
                                  const std::multimap<std::string, std::string>& headers) {
  platform::HttpCall call;
  call.method = "POST";
  call.url = base + path;
  call.content_type = content_type;
  call.body = std::move(body);
  call.headers = headers;
  call.headers.emplace("User-Agent", core::user_agent(app));
  call.deadline_s = timeout_s;
  call.connect_timeout_s = timeout_s;
  call.read_timeout_s = timeout_s;
  call.calls = &core::outgoing_calls(app);
  call.max_reply_bytes = MAKER_REPLY_MAX_BYTES;
  return platform::http_call(call);
}

std::string upload_failure(const platform::HttpReply& reply) {
  return reply.connected ? "HTTP Error " + std::to_string(reply.status) : reply.error;
}

}  // namespace tollmark::setup
