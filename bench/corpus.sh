# Sourced by the benches: fills a folder with the corpus they measure over,
# wine's DLLs and programs where wine is installed, else the test suite's
# images, and names it.
# Usage: wine_or_seed_corpus DIR BUILD_DIR   (sets corpus_name)
wine_or_seed_corpus() {
  local dir=$1 build=$2 wine_dlls
  mkdir -p "$dir"
  wine_dlls=$(find /usr/lib/x86_64-linux-gnu/wine /usr/lib/i386-linux-gnu/wine -path '*-windows/*' \
    -type f \( -iname '*.dll' -o -iname '*.exe' \) 2>/dev/null || true)
  if [ -n "$wine_dlls" ]; then
    corpus_name="wine's DLLs and programs"
    xargs -d '\n' cp -t "$dir" --backup=numbered <<<"$wine_dlls"
    return
  fi
  corpus_name="the test suite's images"
  [ -x "$build/tests/kelvarin_make_image" ] ||
    { echo "no wine and no $build/tests/kelvarin_make_image for a corpus"; return 1; }
  "$build/tests/kelvarin_make_image" seeds "$dir"
}
