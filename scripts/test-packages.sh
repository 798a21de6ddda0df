#!/usr/bin/env bash
# Checks what a user gets: the install tree, the Debian package, the source tarball, the
# Windows zips and the manuals. Installs into a temporary prefix and runs the installed tool
# from another folder; builds the packages, checks their contents and control fields, runs
# lintian on the .deb, unpacks it into a scratch root and runs it there; builds the tool from
# the unpacked source tarball; checks the hardening of the binaries and the bash completion. Every ping goes to 127.0.0.1 inside a network namespace of
# its own. Needs root for the namespaces and the capability; runs after the builds:
#   bash scripts/test-packages.sh [linux build folder] [windows build folder...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

linux_build=${1:-build/linux}
if (($# > 1)); then
  windows_builds=("${@:2}")
else
  windows_builds=(build/win32 build/win64)
fi

failures=0
passes=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
ok() {
  echo "ok: $*"
  passes=$((passes + 1))
}
skipped() { echo "SKIPPED: $*"; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The unprivileged runs need to reach the installed tree.
chmod 755 "$scratch"
elsewhere=$scratch/elsewhere
mkdir -m 777 "$elsewhere"

can_isolate=true
if ! unshare -n true 2>/dev/null; then
  can_isolate=false
fi

# Runs a command in a new network namespace with only the loopback up, from folder $1.
isolated() {
  local folder=$1
  shift
  (cd "$folder" && unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@")
}

# The same as a user without privileges, whom net.ipv4.ping_group_range does not admit (the
# sysctl belongs to the namespace, so the machine's own setting stays untouched).
isolated_unprivileged() {
  local folder=$1
  shift
  (cd "$folder" && unshare -n sh -c 'ip link set lo up &&
    echo "1 0" >/proc/sys/net/ipv4/ping_group_range &&
    exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"' sh "$@")
}

# Windows lines end in CR LF.
reply_line='^Reply from 127\.0\.0\.1: byte=[0-9]+ time:[0-9]+ms TTL:[0-9]+ at [0-9]{4}/[0-9]{2}/[0-9]{2}-[0-9]{2}:[0-9]{2}:[0-9]{2}'$'\r''?$'

# Pings 127.0.0.1 twice with the binary $2 from folder $1 and checks the lines and the status.
check_ping() {
  local folder=$1 binary=$2 what=$3 status=0
  isolated "$folder" "$binary" -n 2 -y 0 -x ping.log 127.0.0.1 >"$scratch/out" 2>"$scratch/err" ||
    status=$?
  if ((status != 0)); then
    fail "$what: status $status: $(cat "$scratch/err")"
  elif [[ $(grep -cE "$reply_line" "$scratch/out") != 2 || $(wc -l <"$scratch/out") != 2 ]]; then
    fail "$what: expected two report lines, got: $(cat "$scratch/out")"
  elif ! cmp -s "$scratch/out" "$folder/ping.log"; then
    fail "$what: the log file in the working folder differs from standard output"
  else
    ok "$what"
  fi
  rm -f "$folder/ping.log"
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux_build/CMakeCache.txt")
[[ -n $version ]] || {
  echo "no configured build in $linux_build" >&2
  exit 1
}
# Picks up changes to the install rules, and builds what they install.
cmake --build "$linux_build" --target vakto icmp vakto-report >/dev/null

# --- The manuals -------------------------------------------------------------------------
# The manual pages are made from doc/*.1.in: the version from the project, the date from the
# newest entry of doc/changelog, which must be for this version.
manual=$linux_build/doc/vakto.1
date=$(date -u -d "$(dpkg-parsechangelog -l doc/changelog -S Date)" +%F)
[[ $(dpkg-parsechangelog -l doc/changelog -S Version) == "$version" ]] ||
  fail "doc/changelog's newest entry is not for version $version"
warnings=
for page in vakto vakto-report; do
  title=".TH ${page^^} 1 \"$date\" \"vakto $version\" \"User Commands\""
  if [[ $(head -1 "$linux_build/doc/$page.1") == "$title" ]]; then
    ok "$page.1 carries version $version and the changelog's date $date"
  else
    fail "$page.1's title line: $(head -1 "$linux_build/doc/$page.1")"
  fi
  grep -n '@[A-Z_]*@' "$linux_build/doc/$page.1" && fail "$page.1 has names left unfilled"
  warnings+=$(groff -ww -man -z "$linux_build/doc/$page.1" 2>&1)
  warnings+=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
    "$linux_build/doc/$page.1" 2>&1 >/dev/null)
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
tool=$(realpath "$linux_build/vakto")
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
  skipped "comparing the manuals with the tool's messages: no network namespace here (not root)"
fi
# The usage screen as the README shows it.
while IFS= read -r line; do
  [[ -z $line ]] || grep -qxF -- "$line" README.md || fail "README.md lacks the usage line \"$line\""
done < <("$tool" 2>&1 || true)
((failures > failures_before)) || ok "the manuals name every message, README.md the usage screen"

# --- Install into a temporary prefix -----------------------------------------------------
# With the capability the tool loads its helper library only from the prefix its build was
# configured for, so the install is made, as whoever installs into a prefix makes it, from a
# build configured for that prefix.
prefix=$scratch/prefix
prefix_build=$scratch/build
cmake -S . -B "$prefix_build" -G Ninja -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_TESTING=OFF \
  -DVAKTO_WERROR=ON >/dev/null
cmake --build "$prefix_build" --target vakto icmp vakto-report >/dev/null
cmake --install "$prefix_build" >"$scratch/install.out"
expected_files="bin/vakto
bin/vakto-report
lib/vakto/icmp.so
share/bash-completion/completions/vakto
share/doc/vakto/README.md
share/doc/vakto/changelog.gz
share/doc/vakto/copyright
share/man/man1/vakto-report.1.gz
share/man/man1/vakto.1.gz"
actual_files=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [[ $actual_files != "$expected_files" ]]; then
  fail "installed files: expected $expected_files, got $actual_files"
else
  ok "cmake --install puts the tool, its library, manual page, completion and documents in place"
fi
report_json=$(printf 'Failed to get response.\n' | "$prefix/bin/vakto-report" --json) || report_json=
[[ $report_json == *'"requests":1,'* ]] &&
  ok "the installed vakto-report reads a log" || fail "the installed vakto-report does not run"
grep -q '^-- vakto: .*cap_net_raw' "$scratch/install.out" ||
  fail "the install does not say what became of CAP_NET_RAW: $(cat "$scratch/install.out")"

if ! $can_isolate; then
  skipped "running the installed tool: no network namespace can be made here (not root)"
else
  check_ping "$elsewhere" "$prefix/bin/vakto" "the installed tool pings 127.0.0.1 from another folder"
  # Found through PATH, the tool still finds its helper library through its own location.
  isolated "$elsewhere" env PATH="$prefix/bin:$PATH" vakto -n 1 -y 0 127.0.0.1 >"$scratch/out" 2>&1 &&
    grep -qE "$reply_line" "$scratch/out" && ok "the installed tool runs from PATH" ||
    fail "the installed tool found through PATH: $(cat "$scratch/out")"

  # The capability is what lets a user that ping_group_range leaves out send echo requests.
  if [[ $(id -u) != 0 ]] || ! getcap "$prefix/bin/vakto" | grep -q cap_net_raw; then
    skipped "the capability: the install could not set it here ($(grep 'vakto:' "$scratch/install.out"))"
  else
    cp "$prefix/bin/vakto" "$prefix/bin/vakto-plain" # a copy carries no capability
    status=0
    isolated_unprivileged "$elsewhere" "$prefix/bin/vakto" -n 1 -y 0 127.0.0.1 >"$scratch/out" \
      2>&1 || status=$?
    if ((status != 0)) || ! grep -qE "$reply_line" "$scratch/out"; then
      fail "an unprivileged user with the capability: status $status: $(cat "$scratch/out")"
    else
      ok "with cap_net_raw+ep an unprivileged user outside ping_group_range can ping"
    fi
    status=0
    isolated_unprivileged "$elsewhere" "$prefix/bin/vakto-plain" -n 1 -y 0 127.0.0.1 \
      >"$scratch/out" 2>&1 || status=$?
    if ((status != 5)) || [[ $(cat "$scratch/out") != "Unable to open ping service." ]]; then
      fail "an unprivileged user without the capability: status $status: $(cat "$scratch/out")"
    else
      ok "without it the same user gets \"Unable to open ping service.\" and status 5"
    fi
    rm -f "$prefix/bin/vakto-plain"

    # With the capability only the installed library counts, and only while nobody but root
    # can have changed it or its folders.
    failures_before=$failures
    library=$prefix/lib/vakto/icmp.so
    for change in "chmod g+w $library" "chmod o+w $library" "chown 65534 $library" \
      "chmod o+w $prefix/lib/vakto" "chown 65534 $prefix/lib"; do
      cp -a "$prefix/lib" "$scratch/lib-kept"
      $change
      status=0
      isolated_unprivileged "$elsewhere" "$prefix/bin/vakto" -n 1 -y 0 127.0.0.1 >"$scratch/out" \
        2>&1 || status=$?
      rm -rf "${prefix:?}/lib" && mv "$scratch/lib-kept" "$prefix/lib"
      if ((status != 2)) || [[ $(cat "$scratch/out") != "Unable to locate ICMP.DLL that I need " ]]; then
        fail "with the capability after \"$change\": status $status: $(cat "$scratch/out")"
      fi
    done
    mv "$library" "$prefix/bin/icmp.so"
    status=0
    isolated_unprivileged "$elsewhere" "$prefix/bin/vakto" -n 1 -y 0 127.0.0.1 >"$scratch/out" \
      2>&1 || status=$?
    mv "$prefix/bin/icmp.so" "$library"
    ((status == 2)) || fail "with the capability the library beside the tool was used: status $status"
    if ((failures == failures_before)); then
      ok "with the capability the tool loads only an installed library that only root can change"
    fi
  fi

  # An install into another prefix than the configured one gets no capability.
  other=$scratch/other-prefix
  cmake --install "$prefix_build" --prefix "$other" >"$scratch/install.out"
  if getcap "$other/bin/vakto" | grep -q cap_net_raw ||
    ! grep -q "^-- vakto: installed under $other but configured for $prefix/, so cap_net_raw was not given" \
      "$scratch/install.out"; then
    fail "an install outside the configured prefix: $(grep 'vakto:' "$scratch/install.out")"
  else
    ok "an install outside the configured prefix says why it gets no capability"
  fi
fi

# --- Bash completion ---------------------------------------------------------------------
# completions ARGS...: what the installed completion offers for the command line "vakto ARGS",
# the last word being completed, one per line; in a bash with bash-completion loaded (the file
# found where bash-completion looks for it, beside the installed tool) when COMPLETION_LOADER
# is set, else in a bare bash that sources the file.
completions() {
  (cd "$scratch/complete" && HOSTFILE=$scratch/complete.hosts HOME=$scratch/complete \
    XDG_DATA_DIRS=$prefix/share bash --norc --noprofile -c '
    if [[ -n $COMPLETION_LOADER ]]; then
      source /usr/share/bash-completion/bash_completion
      __load_completion vakto || exit 9
    else
      source "$0"
    fi
    function=$(complete -p vakto | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    COMP_WORDS=(vakto "$@")
    COMP_CWORD=$#
    COMP_LINE="vakto $*"
    COMP_POINT=${#COMP_LINE}
    "$function" vakto "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' "$prefix/share/bash-completion/completions/vakto" "$@")
}
mkdir -p "$scratch/complete"
touch "$scratch/complete/log one" "$scratch/complete/logbook" "$scratch/complete/other"
printf '127.0.0.1 localhost\n192.0.2.1 vakto-test-host vakto-test-other\n' >"$scratch/complete.hosts"
for loader in "" bash-completion; do
  failures_before=$failures
  export COMPLETION_LOADER=$loader
  what=${loader:-a bare bash}
  [[ $(completions -) == $'-l\n-n\n-t\n-x\n-y' ]] ||
    fail "completion ($what) of \"-\": $(completions -)"
  [[ $(completions -n 3 -) == $'-l\n-n\n-t\n-x\n-y' ]] ||
    fail "completion ($what) of an option after a value: $(completions -n 3 -)"
  [[ $(completions -x lo) == $'log one\nlogbook' ]] ||
    fail "completion ($what) of a file name after -x: $(completions -x lo)"
  [[ $(completions -t -x "") == $'log one\nlogbook\nother' ]] ||
    fail "completion ($what) of any file name after -x: $(completions -t -x "")"
  [[ -z $(completions -n "") ]] || fail "completion ($what) after -n offers $(completions -n "")"
  [[ $(completions -n 3 vakto-test-h) == vakto-test-host ]] ||
    fail "completion ($what) of a host name: $(completions -n 3 vakto-test-h)"
  [[ $(completions vakto-test) == $'vakto-test-host\nvakto-test-other' ]] ||
    fail "completion ($what) of host names: $(completions vakto-test)"
  ((failures > failures_before)) ||
    ok "bash completion ($what): options, a file name after -x, host names for the target"
done
unset COMPLETION_LOADER

# --- The Debian package ------------------------------------------------------------------
arch=$(dpkg --print-architecture)
deb=$scratch/deb/vakto_${version}_${arch}.deb
(cd "$linux_build" && cpack -G DEB -B "$scratch/deb" >"$scratch/cpack.out" 2>&1) ||
  fail "cpack -G DEB: $(cat "$scratch/cpack.out")"
if [[ ! -f $deb ]]; then
  fail "no package $deb: $(ls "$scratch/deb")"
else
  echo "dpkg-deb -c $(basename "$deb"):"
  dpkg-deb -c "$deb" | tee "$scratch/deb.list"
  deb_files=$(awk '$1 !~ /^d/ {print $1, $2, $6}' "$scratch/deb.list" | LC_ALL=C sort -k3)
  expected="-rwxr-xr-x root/root ./usr/bin/vakto
-rwxr-xr-x root/root ./usr/bin/vakto-report
-rw-r--r-- root/root ./usr/lib/vakto/icmp.so
-rw-r--r-- root/root ./usr/share/bash-completion/completions/vakto
-rw-r--r-- root/root ./usr/share/doc/vakto/README.md
-rw-r--r-- root/root ./usr/share/doc/vakto/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/vakto/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/vakto
-rw-r--r-- root/root ./usr/share/man/man1/vakto-report.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/vakto.1.gz"
  [[ $deb_files == "$expected" ]] && ok "the .deb holds the tools, the library and documents" ||
    fail "the .deb holds: $deb_files"

  echo "dpkg-deb -I $(basename "$deb"):"
  dpkg-deb -I "$deb" | tee "$scratch/deb.info"
  for field in "Package: vakto" "Version: $version" "Architecture: $arch" "Section: net" \
    "Priority: optional" "Multi-Arch: foreign"; do
    grep -qx " $field" "$scratch/deb.info" || fail "the .deb's control lacks \"$field\""
  done
  grep -qE '^ Depends: (.*, )?libc6 \(>= [0-9.]+\)(, |$)' "$scratch/deb.info" ||
    fail "the .deb declares no dependency on the C library"
  grep -qE '^ Depends: (.*, )?libcap2-bin(, |$)' "$scratch/deb.info" ||
    fail "the .deb does not depend on libcap2-bin, whose setcap its postinst runs"
  grep -qE '^ (Recommends|Homepage):' "$scratch/deb.info" &&
    fail "the .deb has a Recommends or Homepage field"
  grep -qE '^ Maintainer: .+' "$scratch/deb.info" || fail "the .deb names no maintainer"
  # Nothing to do on removal: the library is loaded by name, never linked, so no ldconfig.
  dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - >"$scratch/control.list"
  grep -E ' \./(postrm|prerm|preinst|triggers)$' "$scratch/control.list" &&
    fail "the .deb has maintainer scripts or triggers beyond its postinst"
  dpkg-deb -I "$deb" postinst >"$scratch/postinst" || fail "the .deb has no postinst"
  grep -q 'setcap cap_net_raw+ep /usr/bin/vakto' "$scratch/postinst" ||
    fail "the postinst does not give the capability"
  sh -n "$scratch/postinst" || fail "the postinst is not a valid shell script"
  grep -qE '^-rwxr-xr-x .* \./postinst$' "$scratch/control.list" || fail "the postinst is not executable"
  ok "the .deb's control fields and postinst"

  # No error and no warning; the informational tags are shown too.
  echo "lintian $(basename "$deb"):"
  status=0
  lintian --info --display-info --fail-on error,warning "$deb" >"$scratch/lintian.out" 2>&1 ||
    status=$?
  grep -v '^running with root privileges' "$scratch/lintian.out" || true
  if ((status == 0)); then
    ok "lintian reports no error and no warning on the .deb"
  else
    fail "lintian, status $status: $(grep -E '^[EW]:' "$scratch/lintian.out")"
  fi

  root=$scratch/root
  dpkg -x "$deb" "$root"
  doc=$root/usr/share/doc/vakto
  # The copyright file is machine-readable (DEP-5) and carries LICENSE's text word for word.
  licence_text=$(awk 'p { print; next } prev == "" && $0 == "License: Expat" { p = 1 }
    { prev = $0 }' "$doc/copyright" | sed 's/^ //; s/^\.$//')
  if ! head -1 "$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'; then
    fail "the copyright file is not in the DEP-5 format"
  elif ! grep -qx 'Copyright: 2026 The vakto developers' "$doc/copyright"; then
    fail "the copyright file names other holders: $(grep '^Copyright:' "$doc/copyright")"
  elif [[ $licence_text != "$(sed -n '/^Permission/,$p' LICENSE)" ]]; then
    fail "the copyright file's licence differs from LICENSE"
  else
    ok "the copyright file is DEP-5 with LICENSE's text"
  fi
  if [[ $(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version) == "$version" ]] &&
    cmp -s <(zcat "$doc/changelog.gz") doc/changelog && cmp -s <(zcat "$root/usr/share/man/man1/vakto.1.gz") "$manual"; then
    ok "the changelog and the manual page are compressed and whole"
  else
    fail "the .deb's changelog.gz or vakto.1.gz differ from doc/changelog, $manual"
  fi
  if $can_isolate; then
    check_ping "$elsewhere" "$root/usr/bin/vakto" "the unpacked .deb's tool pings 127.0.0.1"
  else
    skipped "running the unpacked .deb: no network namespace can be made here (not root)"
  fi
fi

# --- Hardening ---------------------------------------------------------------------------
# The optimised Linux builds get Debian's hardening flags; the packaged binaries show them.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$linux_build/CMakeCache.txt")
build_type=${build_type:-RelWithDebInfo} # what CMakeLists.txt picks when none is given
if [[ $build_type != Release && $build_type != RelWithDebInfo ]]; then
  skipped "hardening: $linux_build is a $build_type build, hardened are Release and RelWithDebInfo"
elif [[ ! -d ${root:-} ]]; then
  skipped "hardening: no unpacked .deb"
else
  failures_before=$failures
  # Every compiler command for the shipped sources carries the flags dpkg-buildflags gives for
  # hardening, and those it leaves to the compiler's defaults on some releases.
  # shellcheck disable=SC2207
  wanted=($(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS
    DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS))
  wanted=($(printf '%s\n' "${wanted[@]}" -fstack-clash-protection -fcf-protection |
    grep -E '^-(D_FORTIFY_SOURCE|fstack-|fcf-|Werror=format-security|Wformat)' | sort -u))
  # "file command" for each source under src/, from CMake's one-line "command" entries.
  commands=$(sed -nE 's|^ *"command": "(.* -c ([^ ]*/src/[^ ]*))",?$|\2 \1|p' \
    "$linux_build/compile_commands.json" 2>&1) || true
  [[ -n $commands ]] || fail "hardening: no compiler commands in $linux_build/compile_commands.json"
  while read -r file command; do
    for flag in "${wanted[@]}" '-fPI[CE]'; do
      grep -qE -- "(^| )$flag( |$)" <<<"$command" || fail "hardening: $file is compiled without $flag"
    done
  done <<<"$commands"
  # Each listing goes to a file first: grep -q ends at the first match, and the writer of a long
  # listing would die of the closed pipe, failing the pipeline now and then.
  for binary in usr/bin/vakto usr/bin/vakto-report usr/lib/vakto/icmp.so; do
    elf=$root/$binary
    readelf -W -d "$elf" >"$scratch/dynamic"
    readelf -W -l "$elf" >"$scratch/segments"
    readelf -W --dyn-syms "$elf" >"$scratch/symbols"
    grep -qE '\(FLAGS\) +BIND_NOW|\(FLAGS_1\) +Flags: .*NOW' "$scratch/dynamic" ||
      fail "hardening: $binary is not bound now (-z now)"
    grep -q GNU_RELRO "$scratch/segments" || fail "hardening: $binary has no RELRO (-z relro)"
    grep -E 'GNU_STACK.* RWE ' "$scratch/segments" && fail "hardening: $binary has an executable stack"
    grep -qw '__stack_chk_fail' "$scratch/symbols" || fail "hardening: $binary has no stack protector"
    if [[ $binary == usr/bin/* ]]; then
      grep -qE '\(FLAGS_1\) +Flags: .*PIE' "$scratch/dynamic" ||
        fail "hardening: $binary is not a position-independent executable"
      grep -qE '__[a-z]+_chk\b' "$scratch/symbols" ||
        fail "hardening: $binary calls no fortified functions (_FORTIFY_SOURCE)"
    fi
  done
  ((failures > failures_before)) ||
    ok "hardening: ${wanted[*]}, PIE, -z relro -z now; stack protector and fortified calls in the binaries"
fi

# --- The source tarball ------------------------------------------------------------------
# One folder, vakto-VERSION/, holding the tree as checked in; the tool builds from it.
rm -rf "$scratch/source"
(cd "$linux_build" && cpack --config CPackSourceConfig.cmake -B "$scratch/source" \
  >"$scratch/cpack.out" 2>&1) || fail "package_source: $(cat "$scratch/cpack.out")"
tarball=$scratch/source/vakto-$version.tar.gz
if [[ ! -f $tarball ]]; then
  fail "no source tarball $tarball: $(ls "$scratch/source")"
else
  failures_before=$failures
  echo "tar tzf $(basename "$tarball") (top):"
  tar tzf "$tarball" >"$scratch/source.list"
  # sed reads to the end: head would leave sort writing into a closed pipe (SIGPIPE).
  sort "$scratch/source.list" | sed -n 1,20p
  grep -v "^vakto-$version/" "$scratch/source.list" && fail "the tarball has entries outside vakto-$version/"
  grep -E "^vakto-$version/(build[^/]*/|(.*/)?\.git(/|$))" "$scratch/source.list" &&
    fail "the tarball holds build folders or git data"
  if [[ -e .git ]] && command -v git >/dev/null; then
    missing=$(git ls-files | sed "s|^|vakto-$version/|" | grep -vxFf "$scratch/source.list" || true)
    [[ -z $missing ]] || fail "the tarball lacks checked-in files: $missing"
  fi
  tar xzf "$tarball" -C "$scratch/source"
  source_build=$scratch/source/build
  if ! cmake -S "$scratch/source/vakto-$version" -B "$source_build" -G Ninja -DBUILD_TESTING=OFF \
    >"$scratch/source.out" 2>&1 ||
    ! cmake --build "$source_build" --target vakto icmp >>"$scratch/source.out" 2>&1; then
    fail "building from the source tarball: $(tail -20 "$scratch/source.out")"
  elif $can_isolate; then
    check_ping "$elsewhere" "$source_build/vakto" "the tool built from the source tarball pings 127.0.0.1"
  fi
  ((failures > failures_before)) || ok "the source tarball unpacks into vakto-$version/ and builds"
fi

# --- The Windows zips --------------------------------------------------------------------
for build in "${windows_builds[@]}"; do
  if [[ ! -f $build/CMakeCache.txt ]]; then
    skipped "the zip of $build: that build does not exist"
    continue
  fi
  cmake --build "$build" --target vakto vakto-report >/dev/null
  name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  kind=${name##*-}
  zip=$scratch/$kind/$name.zip
  (cd "$build" && cpack -G ZIP -B "$scratch/$kind" >"$scratch/cpack.out" 2>&1) ||
    fail "cpack -G ZIP in $build: $(cat "$scratch/cpack.out")"
  if [[ ! -f $zip ]]; then
    fail "no package $zip"
    continue
  fi
  echo "unzip -l $(basename "$zip"):"
  unzip -l "$zip" | tee "$scratch/zip.list"
  entries=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
  [[ $entries == "$name/LICENSE.txt
$name/vakto-report.exe
$name/vakto-report.txt
$name/vakto.exe
$name/vakto.txt" ]] &&
    ok "$name.zip holds vakto.exe, vakto-report.exe, their text manuals and LICENSE.txt" ||
    fail "$name.zip holds: $entries"

  unpacked=$scratch/$kind/unpacked
  unzip -q "$zip" -d "$unpacked"
  # Every line of the Windows manuals ends in CR LF, and the version and date are filled in.
  for program in vakto vakto-report; do
    text_manual=$unpacked/$name/$program.txt
    if grep -q $'[^\r]$' "$text_manual" || grep -q '^$' "$text_manual" ||
      ! grep -qF "$program $version ($date) - " "$text_manual"; then
      fail "$name/$program.txt: not CR LF throughout, or without its version and date"
    else
      ok "$name/$program.txt has CR LF line ends"
    fi
  done
  licence=$unpacked/$name/LICENSE.txt
  if grep -qv $'\r$' "$licence" || ! tr -d '\r' <"$licence" | cmp -s - LICENSE; then
    fail "$name/LICENSE.txt: not the project's LICENSE with CR LF line ends"
  else
    ok "$name/LICENSE.txt is the project's LICENSE with CR LF line ends"
  fi
  [[ $kind == win64 ]] && format='PE32\+ executable.*x86-64' || format='PE32 executable.*Intel 80386'
  file "$unpacked/$name/vakto.exe" | grep -qE "$format" && ok "$name/vakto.exe is a $kind program" ||
    fail "$name/vakto.exe: $(file -b "$unpacked/$name/vakto.exe")"

  # Either program runs here under Wine: the packed (stripped) one must still ping.
  [[ $kind == win64 ]] && loader=/usr/lib/wine/wine64 || loader=/usr/lib/wine/wine
  if [[ -x $loader ]] && $can_isolate; then
    status=0
    isolated "$elsewhere" env WINEDEBUG=-all WINEARCH="$kind" WINEPREFIX="$scratch/wine-$kind" \
      "$loader" "$unpacked/$name/vakto.exe" -n 1 -y 0 127.0.0.1 >"$scratch/out" 2>/dev/null ||
      status=$?
    # The Wine server outlives the run by a few seconds and writes into its prefix as it ends;
    # stopped now, it cannot race the removal of the scratch folder.
    WINEPREFIX=$scratch/wine-$kind /usr/lib/wine/wineserver -k 2>/dev/null || true
    WINEPREFIX=$scratch/wine-$kind /usr/lib/wine/wineserver -w 2>/dev/null || true
    if ((status != 0)) || ! grep -qE "$reply_line" "$scratch/out"; then
      fail "$name/vakto.exe under Wine: status $status: $(cat "$scratch/out")"
    else
      ok "$name/vakto.exe from the zip pings 127.0.0.1 under Wine"
    fi
  fi
done

echo "packages: $passes passed, $failures failed"
((failures == 0))
