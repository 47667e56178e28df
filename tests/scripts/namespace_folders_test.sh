#!/usr/bin/env bash
# Each folder's code is in its folder's namespace: what a file under src/<folder>/ defines is in
# tollmark::<folder> (or a namespace nested in it). A file may name another folder's namespace only
# to declare what that folder defines (forward declarations and function declarations), as the
# headers low in the tree do for what the start calls. This lists every other namespace a file opens,
# but the reasoned exceptions below, and fails when there is one.
#   namespace_folders_test.sh <build folder>   (the build folder is not used)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT"

# path|namespace|why it may stand there
ALLOWED=(
  'src/util/json.hpp|tollmark|Json, the one JSON type, is named in every namespace of the program'
  'src/util/log.hpp|tollmark::log|the logger, called as log:: from every namespace of the program'
  'src/util/log.cpp|tollmark::log|the logger, called as log:: from every namespace of the program'
)

found=0
while IFS=$'\t' read -r file ns what; do
  ok=0
  for entry in "${ALLOWED[@]}"; do
    IFS='|' read -r path space _ <<<"$entry"
    if [ "$file" = "$path" ] && [ "$ns" = "$space" ]; then ok=1; break; fi
  done
  if [ "$ok" = 0 ]; then
    echo "not in its folder's namespace: $file opens $ns ($what)" >&2
    found=1
  fi
done < <(find src -type f \( -name '*.cpp' -o -name '*.hpp' \) | LC_ALL=C sort | perl -e '
  my %seen;
  while (my $file = <STDIN>) {
    chomp $file;
    my ($folder) = $file =~ m{^src/([^/]+)/} or next;
    open(my $fh, "<", $file) or die "$file: $!";
    local $/; my $s = <$fh>; close $fh;
    # Drop comments, literals and preprocessor lines (a macro may open a namespace of its argument).
    $s =~ s{//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|(?<![\w])(?:u8|u|U|L)?'"'"'(?:\\.|[^'"'"'\\\n])+'"'"'}{ }gs;
    $s =~ s{^[ \t]*#(?:[^\n]*\\\n)*[^\n]*}{}gm;
    my $depth = 0; my ($ns, $start);
    while ($s =~ m{\bnamespace\s+([A-Za-z_][\w:]*)?\s*\{|\{|\}}g) {
      my ($tok, $name) = ($&, $1);
      if ($tok =~ /^namespace/) {
        if ($depth == 0 && defined $name && $name =~ /^tollmark(::|$)/) { $ns = $name; $start = pos($s); }
        $depth++;
      } elsif ($tok eq "{") { $depth++; }
      elsif (--$depth == 0 && defined $ns) {
        my $body = substr($s, $start, pos($s) - 1 - $start);
        my $n = $ns; undef $ns;
        next if $n eq "tollmark::$folder" || index($n, "tollmark::$folder\::") == 0;
        # Declarations only: no bodies, no values, each statement a class or function declaration.
        my $decl = $body !~ /[{}]/;
        if ($decl) {
          for my $st (grep { /\S/ } split /;/, $body) {
            (my $flat = $st) =~ s/\([^()]*(?:\([^()]*\)[^()]*)*\)/()/g;
            next if $flat =~ /^\s*(?:template\s*<[^>]*>\s*)?(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+\w+(?:\s*:\s*[\w:]+)?\s*$/;
            next if $flat =~ /\(\)/ && $flat !~ /=/ && $flat !~ /^\s*(?:using|typedef|extern|inline|constexpr|static)\b/;
            $decl = 0; last;
          }
        }
        next if $decl || $seen{"$file $n"}++;
        print "$file\t$n\tdefines code there\n";
      }
    }
  }')

if [ "$found" = 1 ]; then
  echo "FAIL: put what a file under src/<folder>/ defines in tollmark::<folder>, or list the exception with its reason here" >&2
  exit 1
fi
echo "ok: every file under src/ defines its code in its folder's namespace, but the listed exceptions"
