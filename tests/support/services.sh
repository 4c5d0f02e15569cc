# SPDX-License-Identifier: GPL-3.0-or-later
# Private services for tests: an X display and a sound server with a
# virtual microphone bus ("MicBus", sink "mic") and speakers ("Speakers",
# sink "spk"). Source this file, then call the start functions; each exports
# what clients need and each stop function undoes its start. Nothing here
# touches a user's own display or sound server.

# start_display: a private Xvfb; exports DISPLAY and VELMORA_XVFB_PID. It
# does not reset when its last client leaves: a reset refuses the next
# test process that connects meanwhile ("Couldn't open X11 display").
start_display() {
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -noreset 9>"$fdfile" 2>/dev/null &
  VELMORA_XVFB_PID=$!
  local i
  for i in $(seq 100); do
    [[ -s "$fdfile" ]] && break
    sleep 0.1
  done
  if [[ ! -s "$fdfile" ]]; then
    echo "Could not start Xvfb" >&2
    rm -f "$fdfile"
    return 1
  fi
  export DISPLAY=":$(head -n1 "$fdfile")"
  export VELMORA_XVFB_PID
  rm -f "$fdfile"
}

stop_display() {
  [[ -n "${VELMORA_XVFB_PID:-}" ]] && kill "$VELMORA_XVFB_PID" 2>/dev/null && wait "$VELMORA_XVFB_PID" 2>/dev/null
  unset VELMORA_XVFB_PID
  return 0
}

# start_sound_server [pulseaudio|pipewire]: a private server in a fresh
# runtime directory (default: $VELMORA_SOUND_SERVER, else pulseaudio);
# exports XDG_RUNTIME_DIR, PULSE_CLIENTCONFIG (clients never autospawn a
# server of their own, so "no server" stays no server) and
# VELMORA_SOUND_SERVER. PipeWire runs with its PulseAudio layer and a private
# D-Bus; it lists no monitors as devices, so on both servers the default
# source is MicBus's monitor and the default sink the Speakers. The server's
# process ids are in $XDG_RUNTIME_DIR/velmora-server.pids.
start_sound_server() {
  local kind="${1:-${VELMORA_SOUND_SERVER:-pulseaudio}}"
  VELMORA_PULSE_DIR=$(mktemp -d)
  chmod 700 "$VELMORA_PULSE_DIR"
  export XDG_RUNTIME_DIR="$VELMORA_PULSE_DIR"
  export VELMORA_PULSE_DIR
  export VELMORA_SOUND_SERVER="$kind"
  printf 'autospawn = no\n' >"$VELMORA_PULSE_DIR/client.conf"
  export PULSE_CLIENTCONFIG="$VELMORA_PULSE_DIR/client.conf"
  local pids="$VELMORA_PULSE_DIR/velmora-server.pids"
  case "$kind" in
    pulseaudio)
      HOME="$VELMORA_PULSE_DIR" pulseaudio -D -n --exit-idle-time=-1 --disallow-exit \
        --load=module-native-protocol-unix \
        2>/dev/null || { echo "Could not start PulseAudio" >&2; return 1; }
      ;;
    pipewire)
      local dir="$VELMORA_PULSE_DIR"
      (
        # The daemons outlive this subshell; their ids go to the pid file.
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
        dbus-daemon --session --fork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
          --print-pid=3 3>"$dir/dbus.pid" >/dev/null 2>&1
        pipewire >"$dir/pipewire.log" 2>&1 &
        echo $! >>"$pids"
        sleep 0.2
        wireplumber >"$dir/wireplumber.log" 2>&1 &
        echo $! >>"$pids"
        pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
        echo $! >>"$pids"
      ) || { echo "Could not start PipeWire" >&2; return 1; }
      ;;
    *)
      echo "Unknown sound server: $kind" >&2
      return 1
      ;;
  esac
  local i
  for i in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || { echo "The $kind server does not answer" >&2; return 1; }
  if [[ "$kind" == pulseaudio ]]; then
    cat "$VELMORA_PULSE_DIR/pulse/pid" >"$pids"
  fi
  pactl load-module module-null-sink sink_name=spk sink_properties=device.description=Speakers >/dev/null
  pactl load-module module-null-sink sink_name=mic sink_properties=device.description=MicBus >/dev/null
  for i in $(seq 50); do
    pactl list short sources 2>/dev/null | grep -q "mic.monitor" && break
    sleep 0.1
  done
  pactl set-default-sink spk
  pactl set-default-source mic.monitor
}

# remove_mic / restore_mic: MicBus goes away and comes back, as a USB
# microphone unplugged and plugged in again; it is the default source again
# once back.
remove_mic() {
  pactl unload-module "$(pactl list short modules | awk '/sink_name=mic /{print $1; exit}')"
}

restore_mic() {
  pactl load-module module-null-sink sink_name=mic sink_properties=device.description=MicBus >/dev/null
  local i
  for i in $(seq 50); do
    pactl list short sources 2>/dev/null | grep -q "mic.monitor" && break
    sleep 0.1
  done
  pactl set-default-source mic.monitor
}

# add_headset / remove_headset: a device plugged in while the game runs.
add_headset() {
  pactl load-module module-null-sink sink_name=headset sink_properties=device.description=Headset >/dev/null
}

remove_headset() {
  pactl unload-module "$(pactl list short modules | awk '/sink_name=headset /{print $1; exit}')"
}

# plug_headset N / unplug_headset N: headset N is plugged in and made the
# default input and output, as a desktop does with a new headset; unplugged,
# the Speakers and MicBus's monitor are the defaults again.
plug_headset() {
  pactl load-module module-null-sink sink_name="headset$1" sink_properties=device.description="Headset$1" >/dev/null
  pactl set-default-sink "headset$1"
  pactl set-default-source "headset$1.monitor"
}

unplug_headset() {
  pactl unload-module "$(pactl list short modules | awk -v name="sink_name=headset$1 " 'index($0, name) {print $1; exit}')"
  pactl set-default-sink spk
  pactl set-default-source mic.monitor
}

# kill_sound_server [SIGNAL]: sends SIGNAL (default KILL) to the server's
# processes, as if it crashed (KILL) or hung (STOP); CONT resumes it.
kill_sound_server() {
  local pids="${XDG_RUNTIME_DIR:-}/velmora-server.pids"
  [[ -s "$pids" ]] && kill -s "${1:-KILL}" $(cat "$pids") 2>/dev/null
  return 0
}

stop_sound_server() {
  [[ -n "${VELMORA_PULSE_DIR:-}" ]] || return 0
  local dir="$VELMORA_PULSE_DIR"
  if [[ -s "$dir/velmora-server.pids" ]]; then
    kill -s CONT $(cat "$dir/velmora-server.pids") 2>/dev/null
    kill $(cat "$dir/velmora-server.pids") 2>/dev/null
  fi
  [[ -s "$dir/dbus.pid" ]] && kill "$(cat "$dir/dbus.pid")" 2>/dev/null
  local i
  for i in $(seq 50); do
    pactl info >/dev/null 2>&1 || break
    sleep 0.1
  done
  rm -rf "$dir"
  unset VELMORA_PULSE_DIR
  return 0
}
