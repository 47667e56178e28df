#pragma once
// The request hooks of the web core, registered in their run order by register_hooks:
// before: _host_gate, _open_session, _auth_gate, _caller_gate, _dev_gate, _csrf_check, _lan_reach_hook;
// after (run order): _note_app_page_load, _security_headers, _save_session.
// Also installs the error renderers.
namespace tollmark::core {
class App;
}

namespace tollmark::web {
void register_hooks(core::App& app);
}  // namespace tollmark::web
