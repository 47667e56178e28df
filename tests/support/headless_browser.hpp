#pragma once
// Pages in headless Chromium (Debian's package), for tests that check what a page shows once its
// scripts ran. A test skips itself when chromium_path() is empty.
#include <string>

#include "platform/process.hpp"

namespace tollmark::test {

// Debian's chromium, or "" when it is not installed.
std::string chromium_path();

// The DOM of http://127.0.0.1:<port><path> after its scripts ran for `budget_ms` of virtual time,
// in a fresh profile. The result's `out` holds the DOM.
platform::CommandResult dump_dom(int port, const std::string& path, int budget_ms = 5000);

// A page script that plays the operator. `steps` runs inside a function that offers $(id);
// done(text), which writes `text` into the body's attribute `result_attribute`; and
// waitFor(step, test, then), which polls test() every 50 ms of page time and calls then() once it
// holds, or after `tries` polls reports "failed at <step>: " and the text of the element `status_id`.
std::string page_driver(const std::string& result_attribute, const std::string& status_id, int tries,
                        const std::string& steps);

// The value of the first attribute `name` in a dumped DOM ("" when there is none).
std::string dom_attribute(const std::string& dom, const std::string& name);

}  // namespace tollmark::test
