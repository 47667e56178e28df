#pragma once
// A fake Chromium for the app window's tests: a bash script named "chromium" in a folder of its
// own. Started with "--remote-debugging-pipe" it speaks NUL-framed JSON on descriptors 3 and 4
// (Target.*, Runtime.evaluate, Page.getAppManifest, PWA.*, Browser.close; "Test.*" methods for the
// transport's own tests); an install writes the app's folder under Manifest Resources and a
// web-app database log entry. Started as an app window it requests its page from the server, as a
// browser would, and stays open until the test ends. Knobs are files in its folder.
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace tollmark::test {

constexpr const char* FAKE_APP_ID = "abcdefghijklmnopabcdefghijklmnop";

class FakeBrowser {
 public:
  FakeBrowser() {
    std::string script = R"FAKE(#!/bin/bash
D='@DIR@'
printf '%s\n' "$*" >> "$D/calls"
profile=""; app=""; appid=""; pipe=0
for a in "$@"; do
  case "$a" in
    --user-data-dir=*) profile="${a#--user-data-dir=}";;
    --app=*) app="${a#--app=}";;
    --app-id=*) appid="${a#--app-id=}";;
    --remote-debugging-pipe) pipe=1;;
  esac
done
[ -n "$appid" ] && [ -f "$D/fail-app-id" ] && exit 1
if [ $pipe = 0 ]; then
  printf '%s\n' "$$" >> "$D/pids"
  url="$app"
  [ -n "$appid" ] && url="$(< "$profile/fake-start-url-$appid")"
  hp="${url#*://}"; hp="${hp%%/*}"
  if exec 5<>"/dev/tcp/${hp%:*}/${hp##*:}"; then
    printf 'GET / HTTP/1.0\r\nHost: %s\r\n\r\n' "$hp" >&5
    while IFS= read -r -u 5 line; do :; done
    exec 5<&-
  fi
  exec /bin/sleep 60
fi
reply() { printf '%s\0' "$1" >&4; }
varint() { printf '\\x%02x' "$1"; }
page=""
while IFS= read -r -d '' msg <&3; do
  printf '%s\n' "$msg" >> "$D/messages"
  id=""; m=""
  [[ $msg =~ \"id\":([0-9]+) ]] && id=${BASH_REMATCH[1]}
  [[ $msg =~ \"method\":\"([^\"]+)\" ]] && m=${BASH_REMATCH[1]}
  # The knob read once: one a test takes away meanwhile is not there (never an error with no text).
  if err=$(cat "$D/error-$m" 2>/dev/null); then reply "{\"id\":$id,\"error\":{\"code\":-32000,\"message\":\"$err\"}}"; continue; fi
  [ -f "$D/exit-$m" ] && exit 0
  [ -f "$D/silent-$m" ] && continue
  case "$m" in
    Target.createTarget)
      [[ $msg =~ \"url\":\"([^\"]+)\" ]] && page=${BASH_REMATCH[1]}
      reply "{\"id\":$id,\"result\":{\"targetId\":\"T1\"}}";;
    Target.attachToTarget) reply "{\"id\":$id,\"result\":{\"sessionId\":\"S1\"}}";;
    Runtime.evaluate) reply "{\"id\":$id,\"result\":{\"result\":{\"type\":\"string\",\"value\":\"complete $page\"}}}";;
    Page.getAppManifest)
      if [ -f "$D/no-manifest" ]; then reply "{\"id\":$id,\"result\":{\"url\":\"\",\"errors\":[]}}"
      else reply "{\"id\":$id,\"result\":{\"url\":\"${page}manifest.json\",\"data\":\"{}\",\"errors\":[]}}"; fi;;
    PWA.install)
      mkdir -p "$profile/Default/Web Applications/Manifest Resources/@APPID@" "$profile/Default/Sync Data/LevelDB"
      n=${#page}
      printf "junk web_apps-dt-%s$(varint $((n + 4)))\n$(varint $((n + 2)))\n$(varint $n)%s tail" "@APPID@" "$page" \
        >> "$profile/Default/Sync Data/LevelDB/000003.log"
      printf '%s' "$page" > "$profile/fake-start-url-@APPID@"
      reply "{\"id\":$id,\"result\":{}}";;
    PWA.uninstall)
      [[ $msg =~ \"manifestId\":\"([^\"]+)\" ]] && printf '%s\n' "${BASH_REMATCH[1]}" >> "$D/uninstalled"
      reply "{\"id\":$id,\"result\":{}}";;
    Browser.close) reply "{\"id\":$id,\"result\":{}}"; exit 0;;
    Test.error) reply "{\"id\":$id,\"error\":{\"code\":-1}}";;
    Test.events)
      printf '%s\0%s\0%s\0' "{\"method\":\"Target.targetCreated\",\"params\":{}}" "{\"id\":999,\"result\":{\"late\":true}}" \
        "{\"id\":$id,\"result\":{\"after\":\"events\"}}" >&4;;
    Test.two)
      printf '%s\0%s\0' "{\"id\":$id,\"result\":{\"first\":1}}" "{\"id\":$((id + 1)),\"result\":{\"second\":2}}" >&4;;
    Test.null) reply "{\"id\":$id,\"result\":null}";;
    *) reply "{\"id\":$id,\"result\":{\"method\":\"$m\"}}";;
  esac
done
)FAKE";
    script = util::replace_all(script, "@DIR@", dir_.path().string());
    script = util::replace_all(script, "@APPID@", FAKE_APP_ID);
    write_file(exe(), script);
    std::filesystem::permissions(exe(), std::filesystem::perms::owner_all);
  }
  ~FakeBrowser() {
    for (const auto& line : lines("pids"))
      if (auto pid = util::parse_int(line)) ::kill(static_cast<int>(*pid), SIGKILL);
  }
  std::filesystem::path dir() const { return dir_.path(); }
  std::filesystem::path exe() const { return dir_.path() / "chromium"; }
  // Sets a knob: "fail-app-id", "no-manifest", "error-<method>" (its text is the error message),
  // "exit-<method>", "silent-<method>".
  void set(const std::string& knob, const std::string& text = "") { write_file(dir_.path() / knob, text); }
  void unset(const std::string& knob) { std::filesystem::remove(dir_.path() / knob); }
  std::vector<std::string> lines(const std::string& name) const {
    std::error_code ec;
    if (!std::filesystem::exists(dir_.path() / name, ec)) return {};
    std::vector<std::string> out;
    for (auto& l : util::split(read_text(dir_.path() / name), '\n'))
      if (!l.empty()) out.push_back(l);
    return out;
  }
  std::vector<std::string> calls() const { return lines("calls"); }
  std::vector<std::string> messages() const { return lines("messages"); }

 private:
  TempDir dir_{"fake-browser"};
};

}  // namespace tollmark::test
