# Private services for tests: an X display and a PulseAudio server with a
# virtual microphone bus ("MicBus") and speakers ("Speakers"). Source this
# file, then call the start functions; each exports what clients need and
# each stop function undoes its start. Nothing here touches a user's own
# display or sound server.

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

# start_sound_server: a private PulseAudio in a fresh runtime directory;
# exports XDG_RUNTIME_DIR and PULSE_CLIENTCONFIG (clients never autospawn
# a server of their own, so "no server" stays no server).
start_sound_server() {
  VELMORA_PULSE_DIR=$(mktemp -d)
  chmod 700 "$VELMORA_PULSE_DIR"
  export XDG_RUNTIME_DIR="$VELMORA_PULSE_DIR"
  export VELMORA_PULSE_DIR
  printf 'autospawn = no\n' >"$VELMORA_PULSE_DIR/client.conf"
  export PULSE_CLIENTCONFIG="$VELMORA_PULSE_DIR/client.conf"
  HOME="$VELMORA_PULSE_DIR" pulseaudio -D -n --exit-idle-time=-1 --disallow-exit \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=spk sink_properties=device.description=Speakers" \
    --load="module-null-sink sink_name=mic sink_properties=device.description=MicBus" \
    2>/dev/null || { echo "Could not start PulseAudio" >&2; return 1; }
  local i
  for i in $(seq 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl set-default-sink spk
  pactl set-default-source mic.monitor
}

stop_sound_server() {
  [[ -n "${VELMORA_PULSE_DIR:-}" ]] || return 0
  HOME="$VELMORA_PULSE_DIR" pulseaudio --kill 2>/dev/null || true
  local i
  for i in $(seq 50); do
    pactl info >/dev/null 2>&1 || break
    sleep 0.1
  done
  rm -rf "$VELMORA_PULSE_DIR"
  unset VELMORA_PULSE_DIR
}
