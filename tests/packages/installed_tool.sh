#!/usr/bin/env bash
# The installed tool (fixture: install.sh) run from another folder and through PATH; with the
# capability, what an unprivileged user can do and which library the tool then trusts; an
# install into another prefix gets no capability and says why.
source "$(dirname "$0")/lib.sh"
prefix=$WORK/prefix
prefix_build=$WORK/prefix-build

$can_isolate || skip "running the installed tool: no network namespace can be made here (not root)"
check_ping "$elsewhere" "$prefix/bin/vakto" "the installed tool pings 127.0.0.1 from another folder"
# Found through PATH, the tool still finds its helper library through its own location.
isolated "$elsewhere" env PATH="$prefix/bin:$PATH" vakto -n 1 -y 0 127.0.0.1 >"$scratch/out" 2>&1 &&
  grep -qE "$reply_line" "$scratch/out" && ok "the installed tool runs from PATH" ||
  fail "the installed tool found through PATH: $(cat "$scratch/out")"

# The capability is what lets a user that ping_group_range leaves out send echo requests.
if [[ $(id -u) != 0 ]] || ! getcap "$prefix/bin/vakto" | grep -q cap_net_raw; then
  echo "SKIPPED the capability: the install could not set it here ($(grep 'vakto:' "$WORK/install.out"))"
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
finish
