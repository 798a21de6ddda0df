#!/usr/bin/env bash
# The manuals: made from doc/*.1.in with the version and the changelog's date, formatted without
# warnings, naming every message the tool writes; README.md shows the usage screen.
source "$(dirname "$0")/lib.sh"

# The manual pages are made from doc/*.1.in: the version from the project, the date from the
# newest entry of doc/changelog, which must be for this version.
manual=$BUILD/doc/vakto.1
date=$(release_date)
[[ $(dpkg-parsechangelog -l doc/changelog -S Version) == "$VERSION" ]] ||
  fail "doc/changelog's newest entry is not for version $VERSION"
warnings=
for page in vakto vakto-report; do
  title=".TH ${page^^} 1 \"$date\" \"vakto $VERSION\" \"User Commands\""
  if [[ $(head -1 "$BUILD/doc/$page.1") == "$title" ]]; then
    ok "$page.1 carries version $VERSION and the changelog's date $date"
  else
    fail "$page.1's title line: $(head -1 "$BUILD/doc/$page.1")"
  fi
  grep -n '@[A-Z_]*@' "$BUILD/doc/$page.1" && fail "$page.1 has names left unfilled"
  warnings+=$(groff -ww -man -z "$BUILD/doc/$page.1" 2>&1)
  warnings+=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
    "$BUILD/doc/$page.1" 2>&1 >/dev/null)
done
if [[ -n $warnings ]]; then
  fail "the manual page has warnings: $warnings"
else
  ok "the manual page formats without warnings"
fi

# Every message the tool can write, as the tool writes it (the variable part cut off), must be
# in each manual. The texts come from real runs where one can be made here.
failures_before=$failures
man_text=$(groff -man -Tutf8 -rLL=2000n -P-cbou "$manual" 2>/dev/null | tr -s ' ')
messages=(
  "Unrecognized Argument :"
  "Argument is not enough"
  "Can't create file:"
  "Value out of range for -n:"
  "(allowed: 0 or more)"
  "Value out of range for -l:"
  "(allowed: 0 to 65500)"
  "Value out of range for -y:"
  "Unable to locate ICMP.DLL that I need"
  "Can't find IP address for "
  "Failed to get proc addr for function."
  "Unable to open ping service."
  "Failed to allocate global ping packet buffer."
  "Can't write to file:"
  "Can't write to standard output."
  "Failed to get response."
)
for message in "${messages[@]}"; do
  grep -qF -- "$message" <<<"$man_text" || fail "the manual page lacks \"$message\""
  grep -qF -- "$message" doc/vakto.txt || fail "the text manual lacks \"$message\""
done
# The manuals must not drift from the tool: its real messages start with the texts above. Even
# these runs stay inside a namespace: resolving host.invalid may ask a name server.
tool=$(realpath "$BUILD/vakto")
if $can_isolate; then
  real_messages=$(
    isolated "$elsewhere" "$tool" -q 127.0.0.1 2>&1
    isolated "$elsewhere" "$tool" -n 127.0.0.1 2>&1
    isolated "$elsewhere" "$tool" -x "$scratch/no/such/folder/log" 127.0.0.1 2>&1
    isolated "$elsewhere" "$tool" -n " -5" 127.0.0.1 2>&1
    isolated "$elsewhere" "$tool" -l 65501 127.0.0.1 2>&1
    isolated "$elsewhere" "$tool" -y " -1" 127.0.0.1 2>&1
    isolated "$elsewhere" "$tool" -n 1 host.invalid 2>&1
  ) || true
  for prefix in "Unrecognized Argument :-q" "Argument is not enough" "Can't create file:$scratch" \
    "Value out of range for -n: -5 (allowed: 0 or more)" \
    "Value out of range for -l: 65501 (allowed: 0 to 65500)" \
    "Value out of range for -y: -1 (allowed: 0 or more)" "Can't find IP address for host.invalid"; do
    grep -qF -- "$prefix" <<<"$real_messages" || fail "the tool no longer says \"$prefix\""
  done
else
  echo "not compared with the tool's messages: no network namespace here (not root)"
fi
# The usage screen as the README shows it.
while IFS= read -r line; do
  [[ -z $line ]] || grep -qxF -- "$line" README.md || fail "README.md lacks the usage line \"$line\""
done < <("$tool" 2>&1 || true)
((failures > failures_before)) || ok "the manuals name every message, README.md the usage screen"
finish
