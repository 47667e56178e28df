# Sourced by the mutant scripts: brings a scratch copy of this tree up to date.
#   sync_by_content SCRATCH MARKER LIST [KEEP...]
# LIST: a file of the tree's file names (NUL-separated, sorted, relative to the tree, which is the
# working folder). A file whose bytes are the scratch copy's already is left as it is, its time too,
# so that a second run rebuilds only what changed; one whose bytes differ is written anew, its time
# now: a build judges a file by its time against what it compiled, and a copy given the tree's time
# (older than that build) would leave the scratch program compiled from what the scratch file held
# before, such as a patch that a run stopped part way never took out again. A file the tree no
# longer has goes (the builds take every source of a folder they find), but for the scratch copy's
# folders named in KEEP (its builds). MARKER says the copy was made by this rule: a copy made before
# it (the tree's times copied with its files) may hold a program built from what its files held
# earlier, so it is made again from nothing, once.
sync_by_content() {
  local scratch="$1" marker="$2" list="$3" f d
  shift 3
  [ -f "$marker" ] || rm -rf "$scratch"
  mkdir -p "$scratch"
  touch "$marker"
  while IFS= read -r -d '' f; do
    cmp -s "$f" "$scratch/$f" && continue
    mkdir -p "$scratch/$(dirname "$f")"
    rm -f "$scratch/$f"
    cp "$f" "$scratch/$f"
  done <"$list"
  local keep=()
  for d in "$@"; do keep+=(-path "./$d" -o); done
  (cd "$scratch" && find . \( "${keep[@]}" -false \) -prune -o \( -type f -o -type l \) -printf '%P\0' | sort -z |
     comm -z -23 - "$list" | xargs -0 -r rm -f --)
}
