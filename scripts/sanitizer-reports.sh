# Sourced by the sanitized test passes: every instrumented process, driver
# children included (the host discards their standard error), writes its
# reports into one folder, which is read when the tests are done.

# Empties the folder REPORTS for a run.
reset_reports() {
  rm -rf "$1"
  mkdir -p "$1"
}

# Prints every report in REPORTS under the heading WHAT; fails when there is one.
check_reports() {
  local reports=$1 what=$2 found
  shopt -s nullglob
  found=("$reports"/report*)
  [ ${#found[@]} -eq 0 ] && return 0
  for f in "${found[@]}"; do
    echo "==== $what report $f" >&2
    cat "$f" >&2
  done
  echo "$what run: ${#found[@]} report(s) above" >&2
  return 1
}
