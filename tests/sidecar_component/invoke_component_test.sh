#!/usr/bin/env bash
# The component commands end to end through brivane-invoke, in scratch profiles, with files
# signed by the minisign tool with the build's test key.
#   invoke_component_test.sh INVOKE KEYS_DIR [SIDECAR]
set -u
invoke=$1
keys=$2
sidecar=${3:-}
fail=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

check() { # name expected-exit expected-output actual-exit actual-output
  if [ "$2" != "$4" ] || [ "$3" != "$5" ]; then
    echo "FAIL $1: expected exit $2 and [$3], got exit $4 and [$5]"; fail=1
  fi
}
check_prefix() { # name expected-exit expected-prefix actual-exit actual-output
  if [ "$2" != "$4" ] || [ "${5#"$3"}" = "$5" ]; then
    echo "FAIL $1: expected exit $2 and [$3...], got exit $4 and [$5]"; fail=1
  fi
}

# A fresh profile directory; prints its path.
new_profile() { local p; p=$(mktemp -d "$scratch/profile.XXXX"); echo "$p"; }
base_of() { echo "$1/.brivane/components/sidecar"; }

# install PROFILE SLOT VERSION FILE: copies FILE into the slot and prints its InstalledSlot JSON.
install() {
  local base exe sig
  base=$(base_of "$1")
  exe="$base/slots/$2/brivane-auto-playwright-sidecar.exe"
  mkdir -p "$(dirname "$exe")"
  cp "$4" "$exe"
  chmod 755 "$exe"
  minisign -S -s "$keys/test.key" -m "$exe" -x "$scratch/sig" -t "sidecar $3" </dev/null >/dev/null || { echo "FAIL signing"; exit 1; }
  sig=$(base64 -w0 "$scratch/sig")
  printf '{"version":"%s","protocolVersion":1,"size":%s,"sha256":"%s","signature":"%s","installedAt":1700000000}' \
    "$3" "$(stat -c %s "$exe")" "$(sha256sum "$exe" | cut -c1-64)" "$sig"
}

# write_state PROFILE ACTIVE PREVIOUS PENDING A_RECORD B_RECORD (null for none)
write_state() {
  local base; base=$(base_of "$1")
  mkdir -p "$base"
  printf '{"schemaVersion":1,"activeSlot":%s,"previousSlot":%s,"pendingSlot":%s,"slots":{"a":%s,"b":%s}}' \
    "$2" "$3" "$4" "$5" "$6" >"$base/state.json"
}

slot_field() { # PROFILE KEY: the value of a top-level slot key in state.json, e.g. "a" or null
  sed -n "s/^  \"$2\": \(.*\),\$/\1/p" "$(base_of "$1")/state.json"
}

# ---- initialize_sidecar_component ----------------------------------------------------------------

p=$(new_profile)
out=$(HOME=$p "$invoke" initialize_sidecar_component '{}'); code=$?
check init-fresh 0 '{"available":false,"activeVersion":null,"pendingVersion":null,"previousVersion":null,"activeSlot":null,"pendingSlot":null}' "$code" "$out"
for d in slots/a slots/b downloads; do [ -d "$(base_of "$p")/$d" ] || { echo "FAIL init-fresh: no $d"; fail=1; }; done
[ ! -e "$(base_of "$p")/state.json" ] || { echo "FAIL init-fresh wrote a state file"; fail=1; }

out=$(env -u HOME "$invoke" initialize_sidecar_component '{}'); code=$?
check init-no-profile 1 '无法获取当前用户目录' "$code" "$out"

printf 'plain sidecar file\n' >"$scratch/file-1"
p=$(new_profile)
rec=$(install "$p" a 1.0.0 "$scratch/file-1")
write_state "$p" '"a"' null '"b"' "$rec" null
out=$(HOME=$p "$invoke" initialize_sidecar_component '{}'); code=$?
check init-installed 0 '{"available":true,"activeVersion":"1.0.0","pendingVersion":null,"previousVersion":null,"activeSlot":"a","pendingSlot":"b"}' "$code" "$out"

# A file changed after installation: the active slot is dropped and saved, without an error.
printf 'X' >>"$(base_of "$p")/slots/a/brivane-auto-playwright-sidecar.exe"
out=$(HOME=$p "$invoke" initialize_sidecar_component '{}'); code=$?
check init-altered 0 '{"available":true,"activeVersion":null,"pendingVersion":null,"previousVersion":null,"activeSlot":null,"pendingSlot":"b"}' "$code" "$out"
[ "$(slot_field "$p" activeSlot)" = null ] || { echo "FAIL init-altered: active slot still saved"; fail=1; }

p=$(new_profile)
mkdir -p "$(base_of "$p")"
printf '{"schemaVersion":1,' >"$(base_of "$p")/state.json"
out=$(HOME=$p "$invoke" initialize_sidecar_component '{}'); code=$?
check_prefix init-broken 1 "解析 Sidecar 状态失败（$(base_of "$p")/state.json）：" "$code" "$out"
printf '{"schemaVersion":2}' >"$(base_of "$p")/state.json"
cp "$(base_of "$p")/state.json" "$(base_of "$p")/state.json.bak"
out=$(HOME=$p "$invoke" initialize_sidecar_component '{}'); code=$?
check init-version 1 '不支持的 Sidecar 状态版本：2' "$code" "$out"

exit $fail
