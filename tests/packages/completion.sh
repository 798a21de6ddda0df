#!/usr/bin/env bash
# The installed bash completion (fixture: install.sh), in a bare bash and with bash-completion.
source "$(dirname "$0")/lib.sh"
prefix=$WORK/prefix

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
finish
