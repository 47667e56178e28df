#pragma once
namespace tollmark::core {
class App;
// The eleven page templates, read as UTF-8 text into app.pages (by file name). A missing template
// fails the start with an error naming the file and the folders searched.
constexpr const char* PAGE_TEMPLATES[] = {"dashboard.html", "next.html",     "jobs.html",    "jobs-next.html",
                                          "versions.html",  "netsheet.html", "i18n_script.html", "wizard.html",
                                          "queue.html",     "job.html",      "prepare.html"};
void load_pages(App& app);
}  // namespace tollmark::core
