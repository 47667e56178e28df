#pragma once
// Pages in headless Chromium (Debian's package), for tests that check what a page shows once its
// scripts ran. A test skips itself when chromium_path() is empty.
#include <string>

#include "platform/process.hpp"

namespace tollmark::test {

// Debian's chromium, or "" when it is not installed.
std::string chromium_path();

// The DOM of http://127.0.0.1:<port><path> after its scripts ran for `budget_ms` of virtual time,
// in a fresh profile, in a window of `window_width` x `window_height` px (Chromium's own size when
// 0). The result's `out` holds the DOM. A browser that crashes or hangs is run again, a few times.
platform::CommandResult dump_dom(int port, const std::string& path, int budget_ms = 5000, int window_width = 0,
                                 int window_height = 0);

// A page script running `body` with what page drivers share: $ (an element by id), done(text),
// which writes the text into the body's attribute `attribute`, and waitFor(step, test, then),
// which calls then() once test() holds, polling every 50 ms; after `tries` tries it is done with
// "failed at <step>: " and the text of the element `status_id`.
std::string page_driver(const std::string& body, const std::string& attribute, const std::string& status_id,
                        int tries);

// The value of the first attribute `name` in a dumped DOM (as the dump writes it), "" when absent.
std::string dom_attribute(const std::string& dom, const std::string& name);

}  // namespace tollmark::test
