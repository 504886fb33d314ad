# The cases of the USB/IP front alone, sourced by guest.sh (which defines the helpers): the DFU
# functional descriptor, Debian's usbip client over TCP, eight pedals on eight ports and a soak.

upids=()
declare -A upid_of
# usbip_start NAME [ARG...] [-- VAR=VALUE...]: one dfusim-usbip with its output in
# $work/NAME.out. Its pid joins upids.
usbip_start() {
  local name=$1 args=() vars=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  vars=("$@")
  env DFUSIM_TARGET=at32uc3b0128 "${vars[@]}" "$usbip" "${args[@]}" >"$work/$name.out" 2>"$work/$name.err" &
  upids+=($!)
  upid_of[$name]=$!
}
# usbip_ready NAME: waits for its "ready"; fails when it ends first or takes over 10 s.
usbip_ready() {
  local i
  for i in $(seq 1 100); do
    grep -qx ready "$work/$1.out" && return 0
    kill -0 "${upid_of[$1]}" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
usbip_up() { usbip_start "$@" && usbip_ready "$1"; }
# usbip_down: SIGTERM to every usbip_up process; fails unless each exits 0 within 10 s.
usbip_down() {
  local pid rc=0 i
  for pid in "${upids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${upids[@]}"; do
    for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; rc=1; }
    wait "$pid" || rc=1
  done
  upids=()
  return $rc
}
# on_bus N [SECONDS]: usbfs has N pedals within that time (default 20 s).
on_bus() {
  local i
  for i in $(seq 1 $((${2:-20} * 10))); do
    [ "$("$probe" list | grep -c ' 03eb:2ff6')" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# state_of DIR N: the state directory of pedal N of a process whose DFUSIM_STATE is DIR.
state_of() { if [ "$2" -eq 0 ]; then echo "$1"; else echo "$1/device$2"; fi; }

usbip_cases() {
  # dfu-util reads the DFU functional descriptor from the configuration; FunctionFS of this
  # kernel cannot carry it (the gadget says so), USB/IP does.
  if run dfu-util-list; then
    fresh
    gadget_up
    dfu-util -l >"$work/case.out" 2>&1
    if grep -q "no DFU functional descriptor" "$work/case.out"; then fail_case "dfu-util finds no functional descriptor"
    elif ! grep -q 'Found DFU: \[03eb:2ff6\]' "$work/case.out"; then fail_case "dfu-util does not list the pedal"
    else pass; fi
    gadget_down
  fi

  # Over TCP to Debian's usbip client, after input that breaks the protocol: nothing of it may
  # stop the process or keep it from serving.
  if run usbip-tcp; then
    ip link set lo up 2>/dev/null
    if ! usbip_up tcp --listen 127.0.0.1:3240 -- DFUSIM_STATE="$work/tcp"; then
      fail_case "dfusim-usbip --listen did not come up"
    else
      busid='1-1\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
      import='\x01\x11\x80\x03\x00\x00\x00\x00'$busid
      zero20=$(printf '%020d' 0 | sed 's/0/\\x00/g')  # printf's escapes for 20 zero bytes
      hdr='\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
      {
        printf '\x01\x11' >/dev/tcp/127.0.0.1/3240                     # a short request, then gone
        printf '\x01\x11\x12\x34\x00\x00\x00\x00' >/dev/tcp/127.0.0.1/3240  # an unknown request
        # Imported, then a request whose data stage is 4 GB, then one of unknown type.
        printf "$import$hdr"'\xff\xff\xff\xff'"$zero20" >/dev/tcp/127.0.0.1/3240
        printf "$import"'\x00\x00\x00\x09'"$zero20$zero20"'\x00\x00\x00\x00' >/dev/tcp/127.0.0.1/3240
        printf "$import"'\x00\x00\x00\x01\x00' >/dev/tcp/127.0.0.1/3240   # half a header, then gone
      } 2>"$work/case.junk"
      exec 7<>/dev/tcp/127.0.0.1/3240  # and one that says nothing and stays
      printf '\x01' >&7
      timeout 20 usbip list -r 127.0.0.1 >"$work/case.list" 2>&1
      timeout 20 usbip attach -r 127.0.0.1 -b 1-1 >"$work/case.attach" 2>&1
      vport=$(usbip port 2>/dev/null | sed -n 's/^Port \([0-9]*\):.*/\1/p' | head -n 1)
      if ! kill -0 "${upids[-1]}" 2>/dev/null; then fail_case "the process ended on malformed input"
      elif [ "$(grep -c 'breaks the USB/IP protocol' "$work/tcp.err")" -lt 2 ]; then fail_case "the broken requests did not reach the pedal"
      elif ! grep -q '1-1: Atmel Corp.*(03eb:2ff6)' "$work/case.list"; then fail_case "usbip list -r does not offer the pedal"
      elif [ -z "$vport" ] || ! on_bus 1 10; then fail_case "usbip attach did not bring the pedal: $(cat "$work/case.attach")"
      elif ! bk get bootloader-version --quiet || ! grep -q '^0x10\b' "$work/case.out"; then fail_case "brakka get through usbip attach"
      elif ! usbip detach -p "$vport" >"$work/case.detach" 2>&1 || ! gone 5; then fail_case "usbip detach"
      elif ! usbip_down; then fail_case "dfusim-usbip did not end cleanly on SIGTERM"
      else pass; fi
      exec 7>&-
    fi
    usbip_down
  fi

  # Eight pedals on eight ports, the README's workshop loop by port as written.
  if run workshop; then
    shop=$work/shop
    rm -rf "$shop"
    mkdir -p "$shop/state"
    awk '/^brakka --list --ports \| / { on = 1 } on { print } on && /^(wait|\})$/ { exit }' "$root/README.md" >"$shop/loop.sh"
    cp "$firmware" "$shop/firmware.hex"
    if ! grep -q 'flash --suppress-bootloader-mem --device "$port"' "$shop/loop.sh"; then fail_case "no loop by port in the README"
    elif ! usbip_up shop --count 8 -- DFUSIM_STATE="$shop/state" || ! on_bus 8; then fail_case "eight pedals did not come up"
    else
      (cd "$shop" && PATH="$(dirname "$brakka"):$PATH" timeout 300 sh loop.sh) >"$work/case.out" 2>&1
      bad=
      for n in $(seq 0 7); do
        port=$(awk -v n="$n" '$1 == "pedal" && $2 == n { print $4 }' "$work/shop.out")
        grep -q "bytes used" "$shop/pedal-$port.log" 2>/dev/null || bad+=" $n:log"
      done
      usbip_down || bad+=" SIGTERM"
      for n in $(seq 0 7); do
        "$flash_check" "$firmware" "$(state_of "$shop/state" "$n")/flash.bin" >>"$work/case.check" 2>&1 || bad+=" $n:flash"
      done
      if [ -n "$bad" ]; then fail_case "pedals not updated:$bad"; else pass; fi
    fi
    usbip_down
  fi

  if run soak; then
    usbip_soak
  fi
}

# The soak: eight pedals, SOAK_ROUNDS rounds (default 2) of the workshop's erase, flash and
# start, each pedal in a process of its own with its own fault script. Judged as
# tests/soak/pedal_soak.cpp judges the preload soak: a pedal whose update reported success is
# byte-exact; one that reported failure has its bootloader intact and every application byte
# its old one, erased, the new one or old AND new (flash only clears bits); no other memory
# changes.
usbip_soak() {
  local soak=$work/soak rounds=${SOAK_ROUNDS:-2} r n bad= port jobs m
  rm -rf "$soak"
  mkdir -p "$soak"
  for r in $(seq 1 "$rounds"); do
    began_round=$SECONDS
    # A new image each round, 16 KB at the start of the application area.
    head -c 16384 /dev/urandom >"$soak/image$r.bin"
    hex "$soak/image$r.bin" $((0x80000000 + app)) "$soak/image$r.hex"
    for n in $(seq 0 7); do
      mkdir -p "$soak/p$n"
      # By request number of the pedal's process; a clean round is the erase's requests 1 to
      # 9, the flash's 10 to 78 (programming to about 45, then the read-back) and the start's
      # 79 to 81. Stalls, a time-out and a short answer in the programming, an unplug in the
      # erase, the programming, the read-back and the start; on other pedals in other rounds.
      faults=
      case $r:$n in
        1:1) faults="25:stall" ;;
        1:3) faults="20:error=-110" ;;
        1:5) faults="40:leave" ;;
        1:6) faults="30:short=3" ;;
        2:0) faults="5:leave" ;;
        2:2) faults="60:leave" ;;
        2:4) faults="9:stall" ;;
        2:6) faults="80:leave" ;;
      esac
      echo "$faults" >"$soak/p$n/faults.$r"
      # All at once: the processes race for the controller's free ports.
      usbip_start "soak$n" -- DFUSIM_STATE="$soak/p$n" DFUSIM_FAULTS="$faults" DFUSIM_LOG="$soak/p$n/log.$r"
    done
    for n in $(seq 0 7); do
      usbip_ready "soak$n" || bad+=" r$r:p$n:up"
      for m in flash eeprom user fuses; do cp "$soak/p$n/$m.bin" "$soak/p$n/before-$m.bin"; done
    done
    on_bus 8 || bad+=" r$r:bus"
    jobs=()
    for n in $(seq 0 7); do
      port=$(awk '$1 == "pedal" { print $4 }' "$work/soak$n.out")
      (
        timeout 60 "$brakka" at32uc3b0128 erase --device "$port" &&
          timeout 60 "$brakka" at32uc3b0128 flash --suppress-bootloader-mem --device "$port" "$soak/image$r.hex" &&
          timeout 60 "$brakka" at32uc3b0128 start --device "$port"
        echo $? >"$soak/p$n/rc.$r"
      ) >"$soak/p$n/brakka.$r" 2>&1 &
      jobs+=($!)
    done
    wait "${jobs[@]}"
    usbip_down || bad+=" r$r:SIGTERM"
    /usr/bin/python3 - "$soak" "$r" $app >>"$work/case.judge" 2>&1 <<'PY' || bad+=" r$r:judge"
import os, sys
soak, r, app = sys.argv[1], sys.argv[2], int(sys.argv[3], 0)
image = open(f"{soak}/image{r}.bin", "rb").read()
failed = 0
for n in range(8):
    d = f"{soak}/p{n}"
    read = lambda name: open(f"{d}/{name}", "rb").read()
    before, after = read("before-flash.bin"), read("flash.bin")
    rc = open(f"{d}/rc.{r}").read().strip() if os.path.exists(f"{d}/rc.{r}") else "none"
    faults = open(f"{d}/faults.{r}").read().strip()
    # What the update promises: the image, and the rest of the application area erased.
    new = image + b"\xff" * (len(after) - app - len(image))
    old, now = before[app:], after[app:]
    why = [m + ".bin changed" for m in ("eeprom", "user", "fuses") if read(f"before-{m}.bin") != read(f"{m}.bin")]
    if len(after) != len(before) or after[:app] != before[:app]:
        why.append("bootloader area changed")
    elif rc == "0":
        fate = "updated and verified"
        if now != new:
            why.append("reported success, %d bytes differ" % sum(a != b for a, b in zip(now, new)))
    else:
        fate = "failed: " + ("old application intact" if now == old else
                             "erased" if now == b"\xff" * len(now) else
                             "new application in place" if now == new else "erased, partly programmed")
        strange = sum(1 for o, w, b in zip(old, new, now) if b not in (o, 0xFF, w, o & w))
        if strange:
            why.append("reported failure, %d bytes neither old, erased nor new" % strange)
    print(f"round {r} pedal {n} [{faults}] exit {rc}: " + ("; ".join(why) if why else fate))
    failed += bool(why)
sys.exit(1 if failed else 0)
PY
    echo "soak round $r: $((SECONDS - began_round)) s" >&2
  done
  cat "$work/case.judge" >&2
  if [ -n "$bad" ]; then fail_case "soak:$bad"; else pass; fi
}
