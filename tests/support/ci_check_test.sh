#!/usr/bin/env bash
# CI's check around its run (.ci/run COMMAND): a run that leaves the profile folder and what lay in
# the runner's temporary folder as they were, nothing of its own there and no process running,
# passes; one that rewrites a file of either to other bytes of the same size and puts its times
# back, opens a file's mode to 666, swaps either folder for a link to a copy of itself, leaves
# something of its own in the temporary folder, or leaves a process running (a plain `&`, a double
# fork's, one in a session of its own), fails, naming it; such a process is ended. So does one that
# gives a profile file an extended attribute or an ACL entry (the mode as it was), or the profile
# folder a default ACL, or links a profile file from elsewhere. A run reaches no session bus from
# outside it (given by address, in the runtime folder, or on the X display it is given), through
# which a service would start outside the run. As a user other than root, a profile folder, a
# folder in it or a file in it that the check cannot read fails it, named.
set -u
repo=$1
support=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=own_processes.sh
source "$support/own_processes.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/brivane-ci-check-XXXXXX")
# The outside buses' namespaces and X servers ("PID START" of each): children of this shell, let go
# of as jobs (their end by SIGKILL is not reported).
buses=()
servers=()
# end_buses: ends the outside buses (a namespace ends whole with its first process), then their X
# servers (which take their locks and sockets away on SIGTERM), and waits until they have gone.
end_buses() {
  end_own KILL "${buses[@]}"
  end_own TERM "${servers[@]}"
  local entry pid start until=$((SECONDS + 30))
  for entry in "${buses[@]}" "${servers[@]}"; do
    read -r pid start <<<"$entry"
    while [ "$(start_time "$pid")" = "$start" ] && [ $SECONDS -lt $until ]; do sleep 0.05; done
  done
  buses=() servers=()
}
# The processes the cases left, should the check not end them, and the outside buses.
cleanup() {
  for left in "$work"/case-*/left; do end_recorded KILL "$left"; done
  end_buses
  chmod -R u+rwX "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
# wait_for SECONDS COMMAND...: until COMMAND succeeds, SECONDS at most.
wait_for() {
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.05
  done
}
# A process a run leaves behind: it records itself ("PID START", in $CASE_DIR/left), then writes into
# the profile folder 3 s later.
cat >"$work/late" <<'LATE'
#!/usr/bin/env bash
source "$SUPPORT/own_processes.sh"
record $$ >>"$CASE_DIR/left"
sleep 3
echo late >"$HOME/.brivane/late"
LATE
chmod +x "$work/late"
# The "run" of each case: a script given the case's name, run where .ci/run runs scripts/test.
cat >"$work/run-case" <<'CASE'
#!/usr/bin/env bash
set -eu
profile=$HOME/.brivane/config.json
download=$TMPDIR/com.brivane.client-update-Runner/brivane-9.0.0
# Other bytes of the same size, written over the file's own (its folder untouched), the file's
# times put back as they were.
rewrite() {
  local bytes times
  bytes=$(tr 'a-z{}' 'b-za|~' <"$1" && echo .)
  times=$(stat -c %y "$1")
  printf '%s' "${bytes%.}" >"$1"
  touch -d "$times" "$1"
}
case $1 in
  nothing) mkdir "$TMPDIR/brivane-own-test" && echo made >"$TMPDIR/brivane-own-test/file" && rm -r "$TMPDIR/brivane-own-test" ;;
  profile-rewritten) rewrite "$profile" ;;
  profile-opened) chmod 666 "$profile" ;;
  download-rewritten) rewrite "$download" ;;
  download-opened) chmod 666 "$download" ;;
  left-over) mkdir "$TMPDIR/brivane-test-home-left" ;;
  client-left-over) mkdir "$TMPDIR/com.brivane.client-update-Tester" && echo part >"$TMPDIR/com.brivane.client-update-Tester/brivane-1.2.3" ;;
  # The folder swapped for a link to a copy of itself (in the case's own folder).
  profile-linked) cp -a "$HOME/.brivane" "$CASE_DIR/copy" && rm -r "$HOME/.brivane" && ln -s "$CASE_DIR/copy" "$HOME/.brivane" ;;
  temp-linked) cp -a "$TMPDIR" "$CASE_DIR/copy" && rm -r "$TMPDIR" && ln -s "$CASE_DIR/copy" "$TMPDIR" ;;
  # A process left running, once it has recorded itself.
  background) "$LATE" & ;;
  double-forked) ("$LATE" &) ;;
  own-session) setsid -f "$LATE" ;;
  # A process started through the session bus the run finds (the bus's child, not the run's).
  bus-*) dbus-send --session --type=method_call --dest=com.brivane.Late /com/brivane/Late com.brivane.Late.Write ;;
  # What the mode and the content do not show: an extended attribute, an ACL entry whose rights
  # the mode's group bits take back, a default ACL on the folder, a hard link from elsewhere.
  profile-unseen)
    setfattr -n user.origin -v elsewhere "$profile"
    setfacl -m u:4321:rw "$profile" && chmod 600 "$profile"
    setfacl -d -m u:4321:rwx "$HOME/.brivane"
    ln "$profile" "$CASE_DIR/config.json"
    ;;
esac
case $1 in
  background | double-forked | own-session) until [ -s "$CASE_DIR/left" ]; do sleep 0.05; done ;;
  bus-*)
    for _ in $(seq 600); do [ -s "$CASE_DIR/bus/left" ] && exit 0; sleep 0.05; done
    echo "the service did not start in 30 s"
    exit 2
    ;;
esac
CASE
chmod +x "$work/run-case"
# The check as a user other than root too ("user" in $runner): the tests run as root, and the root
# reads whatever it likes. Their folders lie in $user_dir, which such a run sees at $user_root: as
# root, the run is nobody's, in a mount namespace of its own where $user_dir lies at /mnt (the
# folders above it, the run's temporary folder among them, are root's alone).
user_dir=$work/user
mkdir -p "$user_dir/ci/.ci"
cp "$repo/.ci/run" "$user_dir/ci/.ci/run"
cp "$work/run-case" "$user_dir/run-case"
if [ "$(id -u)" = 0 ]; then
  user_root=/mnt
  if ! user=$(id -u nobody) || ! user_group=$(id -g nobody); then
    echo "FAIL: cannot set up a run as a user other than root: no user nobody"
    exit 1
  fi
  as_user() {
    unshare --mount --propagation private -- sh -c 'mount --bind "$0" /mnt && exec "$@"' "$user_dir" \
      setpriv --reuid="$user" --regid="$user_group" --clear-groups -- "$@"
  }
else
  user_root=$user_dir
  user=$(id -u) user_group=$(id -g)
  as_user() { "$@"; }
fi
setup=$(as_user id -u 2>&1)
[ "$setup" = "$user" ] || { echo "FAIL: cannot set up a run as a user other than root: $setup"; exit 1; }
# What a case finds in its profile folder, made before its run (on top of config.json): what the
# check cannot read as a user other than root (a folder it cannot list, a folder it can list but
# not enter, a file; and those in a profile folder it cannot list).
plant() {
  local profile=$1/.brivane
  case $2 in
    unreadable | profile-unreadable)
      mkdir "$profile/sidecars" "$profile/logs"
      echo 1 >"$profile/sidecars/state"
      echo 1 >"$profile/logs/client.log"
      echo 1 >"$profile/secret"
      chmod 000 "$profile/sidecars" "$profile/secret"
      chmod 644 "$profile/logs"
      ;;
  esac
  [ "$2" != profile-unreadable ] || chmod 000 "$profile"
}
# check NAME EXPECTED-EXIT SAYS...: the run of the case NAME as $runner (root, the default, or
# user), with the environment $run_env (env's arguments) given to .ci/run; its output kept in
# $output.
runner=root
run_env=()
output=
check() {
  local name=$1 code=$2 base=$work in=$work says
  shift 2
  [ "$runner" = root ] || { base=$user_dir/$name; in=$user_root/$name; mkdir -p "$base"; }
  local home=$base/home-$name
  mkdir -p "$home/.brivane" "$base/tmp-$name" "$base/case-$name"
  printf '{"window":{"width":1200}}\n' >"$home/.brivane/config.json"
  chmod 600 "$home/.brivane/config.json"
  [ "$runner" = root ] || chown -R "$user:$user_group" "$base" 2>/dev/null
  plant "$home" "$name"
  if [ "$runner" = root ]; then
    output=$(env "${run_env[@]}" HOME="$home" TMPDIR="$work/tmp-$name" CASE_DIR="$work/case-$name" LATE="$work/late" SUPPORT="$support" \
      "$repo/.ci/run" "$work/run-case" "$name" 2>&1)
  else
    output=$(as_user env HOME="$in/home-$name" TMPDIR="$in/tmp-$name" CASE_DIR="$in/case-$name" \
      "$user_root/ci/.ci/run" "$user_root/run-case" "$name" 2>&1)
  fi
  local got=$?
  [ "$got" = "$code" ] || { echo "FAIL $runner $name: exit $got, expected $code:"; echo "$output"; fail=1; }
  for says in "$@"; do
    grep -qF -- "$says" <<<"$output" || { echo "FAIL $runner $name: the output does not say \"$says\":"; echo "$output"; fail=1; }
  done
  [ -z "$(ls -A "$base/tmp-$name")" ] || { echo "FAIL $runner $name: the run's temporary folder stayed: $(ls -A "$base/tmp-$name")"; fail=1; }
}
check nothing 0 "The runner's temporary folder holds what it held, unchanged."
check nothing 0 "The real profile folder $work/home-nothing/.brivane is unchanged."
check nothing 0 "No process of the run outlived it."
check profile-rewritten 1 "FAIL: scripts/test changed the real profile folder"
check profile-opened 1 "> f 666 "
check download-rewritten 1 "./com.brivane.client-update-Runner/brivane-9.0.0"
check download-opened 1 "> f 666 "
check left-over 1 "./brivane-test-home-left"
check client-left-over 1 "./com.brivane.client-update-Tester/brivane-1.2.3"
check profile-linked 1 "> l 777 1 $(id -u):$(id -g) . -> $work/case-profile-linked/copy"
check temp-linked 1 "> l 777 1 $(id -u):$(id -g) . -> $work/case-temp-linked/copy"
# A process left running is named (its id and command line) and ended before the folders are
# looked at: its write never comes.
for name in background double-forked own-session; do
  check "$name" 1 "FAIL: the run left processes running after it ended (now ended):"
  read -r pid start <"$work/case-$name/left"
  grep -qxF -- "  $pid bash $work/late" <<<"$output" || { echo "FAIL $name: the process $pid is not named:"; echo "$output"; fail=1; }
  [ "$(start_time "$pid")" != "$start" ] || { echo "FAIL $name: the process $pid still runs"; fail=1; }
  [ ! -e "$work/home-$name/.brivane/late" ] || { echo "FAIL $name: the process wrote into the profile folder"; fail=1; }
done

# A session bus outside the runs, with the service com.brivane.Late (the late process above, writing
# into the case's profile folder; it records itself in the case's folder's bus/left), in a PID
# namespace of its own that ends whole with it. How a run would find it: "address" (the bus's
# address given), "runtime" (the bus listening as the runtime folder's "bus", no address given),
# "autolaunch" (the bus registered on the X display given, as X11 autolaunch registers it; the X
# server outside the namespace, as the X server's lock names its process). Sets run_env to what
# the run is given, once the bus answers there.
outside_bus() {
  local name=$1 route=$2 bus=$work/bus-$1
  mkdir -p "$bus/services" "$bus/runtime" "$work/case-$name/bus" "$work/home-$name"
  chmod 700 "$bus/runtime"
  printf '[D-BUS Service]\nName=com.brivane.Late\nExec=%s\n' "$work/late" >"$bus/services/com.brivane.Late.service"
  local socket=$bus/socket
  [ "$route" = runtime ] && socket=$bus/runtime/bus
  cat >"$bus/config" <<CONFIG
<busconfig>
  <type>session</type>
  <listen>unix:path=$socket</listen>
  <servicedir>$bus/services</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONFIG
  local display='' start='dbus-daemon --config-file="$BUS/config" --nofork --print-address=3 3>"$BUS/address" & wait'
  if [ "$route" = autolaunch ]; then
    Xvfb -displayfd 3 -nolisten tcp -noreset 3>"$bus/display" 2>"$bus/xvfb.err" &
    servers+=("$(record $!)")
    disown $!
    wait_for 30 grep -q '^[0-9][0-9]*$' "$bus/display"
    display=:$(head -n 1 "$bus/display")
    # shellcheck disable=SC2016
    start='dbus-launch --autolaunch="$(dbus-uuidgen --get)" --config-file="$BUS/config" >"$BUS/launched" && mv "$BUS/launched" "$BUS/address" && sleep infinity'
  fi
  BUS=$bus DISPLAY=$display HOME=$work/home-$name CASE_DIR=$work/case-$name/bus SUPPORT=$support \
    unshare --user --map-current-user --pid --fork --kill-child --mount-proc bash -c "$start" 2>"$bus/err" &
  buses+=("$(record $!)")
  disown $!
  wait_for 30 test -s "$bus/address"
  case $route in
    address) run_env=(-u XDG_RUNTIME_DIR -u DISPLAY "DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$bus/address")") ;;
    runtime) run_env=(-u DBUS_SESSION_BUS_ADDRESS -u DISPLAY "XDG_RUNTIME_DIR=$bus/runtime") ;;
    autolaunch) run_env=(-u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR "DISPLAY=$display") ;;
  esac
  local answer
  answer=$(env "${run_env[@]}" HOME="$work/home-$name" dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId 2>&1) ||
    { echo "FAIL: cannot set up a session bus found by its $route: $answer $(cat "$bus/err" "$bus/xvfb.err" 2>/dev/null)"; fail=1; }
}
# The run given an outside bus reaches none: nothing starts through it.
for route in address runtime autolaunch; do
  name=bus-$route
  outside_bus "$name" "$route"
  check "$name" 1 'Failed to open connection to "session" message bus'
  [ ! -s "$work/case-$name/bus/left" ] || { echo "FAIL $name: a process started through the outside bus"; fail=1; }
  end_buses
  run_env=()
done

# What the mode and the content do not show, changed by a run as root and as a user other than
# root.
for runner in root user; do
  check profile-unseen 1 '> xattr ./config.json user.origin="elsewhere"' "> acl ./config.json user:4321:rw-" \
    "> acl . default:user:4321:rwx" "> f 600 2 "
done
runner=root
# What the check cannot read fails it, each entry named; the root reads them all.
if [ "$(id -u)" = 0 ]; then
  check profile-unreadable 0 "The real profile folder $work/home-profile-unreadable/.brivane is unchanged."
fi
runner=user check nothing 0 "The real profile folder $user_root/nothing/home-nothing/.brivane is unchanged."
for name in unreadable profile-unreadable; do
  profile=$user_root/$name/home-$name/.brivane
  runner=user check "$name" 1 "FAIL: the check cannot read all of the real profile folder $profile, so it cannot tell whether the run changed it:"
  entries=(./sidecars ./logs/client.log ./secret)
  [ "$name" = unreadable ] || entries=("$profile")
  for entry in "${entries[@]}"; do
    grep -F -- "$entry" <<<"$output" | grep -q "Permission denied" || { echo "FAIL user $name: $entry is not named:"; echo "$output"; fail=1; }
  done
done
exit $fail
