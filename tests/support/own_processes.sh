# Sourced by the test scripts: ending processes a script cannot wait for (a stand-in sidecar a
# program started, a job of its own that may have ended already), known by their ids alone. An
# ended process's id goes to a process started later (32,768 ids on many machines, soon used again
# under ctest -j): a signal to a recorded id may reach another test's process, or another user's. A
# process counts as the script's only while its environment holds the script's mark, a "NAME=value"
# of the script's own that whatever it starts inherits (support/own_processes.h, the same for the
# GoogleTests).

# end_own MARK SIGNAL PID...: sends SIGNAL to each PID whose environment holds MARK.
end_own() {
  local mark=$1 signal=$2 pid
  shift 2
  for pid in "$@"; do
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF -- "$mark"; then
      kill "-$signal" "$pid" 2>/dev/null
    fi
  done
  return 0
}
