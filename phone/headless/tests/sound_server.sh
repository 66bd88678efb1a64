#!/usr/bin/env bash
# A desktop sound server for one test, without sound hardware: PulseAudio or
# PipeWire (with WirePlumber and its PulseAudio service) in user mode, in the
# HOME and XDG_RUNTIME_DIR the caller set. The default sink is a null sink
# whose monitor the test can record; the default source is the monitor of a
# second null sink that plays a 660 Hz tone. ALSA's own configuration, as the
# packages installed it, decides where ALSA's default device goes.
#
# Usage: sound_server.sh pulseaudio|pipewire, in a folder of its own. Lines
# on standard output: "missing PROGRAM" (and exit) when a program is not
# installed, "server NAME" and "ready" once it runs. Commands on standard
# input: "record FILE.wav" (answers "recording"), "stop-record" ("recorded"),
# "quit" or end of input, which stops everything this script started.
set -u

kind=${1:-}
tone_hz=660
sink=zelko_speaker
microphone=zelko_microphone

need() {
  for p; do
    command -v "$p" >/dev/null || { echo "missing $p"; exit 0; }
  done
}

pids=()
recorder=
stop_all() {
  [ -n "$recorder" ] && kill -INT "$recorder" 2>/dev/null
  # Last started first: the PulseAudio service before the server it uses.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
}
trap stop_all EXIT

need pactl paplay parecord sox
case $kind in
  pulseaudio) need pulseaudio ;;
  pipewire) need pipewire wireplumber pipewire-pulse dbus-daemon ;;
  *) echo "usage: sound_server.sh pulseaudio|pipewire" >&2; exit 2 ;;
esac

mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "${XDG_CONFIG_HOME:-$HOME/.config}"
chmod 700 "$XDG_RUNTIME_DIR"
# A client must never start a PulseAudio of its own: the test would then
# pass on a server it did not mean.
[ -n "${PULSE_CLIENTCONFIG:-}" ] && echo "autospawn = no" >"$PULSE_CLIENTCONFIG"

case $kind in
  pulseaudio)
    # -n: none of the system's modules (no hardware detection); root is
    # warned about but allowed.
    pulseaudio -n -L module-native-protocol-unix --daemonize=no --exit-idle-time=-1 \
      --use-pid-file=no --log-target=file:"$PWD/server.log" &
    pids+=($!)
    ;;
  pipewire)
    # WirePlumber looks for a session bus; a private one keeps it away
    # from any other.
    dbus-daemon --session --nofork --print-address=3 3>bus.address 2>dbus.log &
    pids+=($!)
    for _ in $(seq 50); do [ -s bus.address ] && break; sleep 0.1; done
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 bus.address)
    export DBUS_SESSION_BUS_ADDRESS
    pipewire >pipewire.log 2>&1 &
    pids+=($!)
    wireplumber >wireplumber.log 2>&1 &
    pids+=($!)
    pipewire-pulse >pipewire-pulse.log 2>&1 &
    pids+=($!)
    ;;
esac

# Up to 30 s: on a machine busy with a full parallel run PipeWire, its
# session manager and D-Bus take their time.
for _ in $(seq 300); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "error server did not start"; exit 1; }

pactl load-module module-null-sink sink_name=$sink >/dev/null 2>>pactl.log &&
  pactl load-module module-null-sink sink_name=$microphone >/dev/null 2>>pactl.log ||
  { echo "error devices not set up"; exit 1; }
# PipeWire makes the new nodes known a moment after the module loaded.
for _ in $(seq 50); do
  pactl set-default-sink $sink 2>>pactl.log && pactl set-default-source $microphone.monitor 2>>pactl.log &&
    break
  sleep 0.1
done
[ "$(pactl get-default-sink)" = $sink ] && [ "$(pactl get-default-source)" = $microphone.monitor ] ||
  { echo "error defaults not set"; exit 1; }
sox -n -r 44100 -c 1 -b 16 tone.wav synth 60 sine $tone_hz vol 0.5
paplay -d $microphone tone.wav 2>>paplay.log &
pids+=($!)

echo "server $(pactl info | sed -n 's/^Server Name: //p')"
echo ready

while read -r command argument; do
  case $command in
    record)
      parecord -d $sink.monitor --rate=11025 --channels=1 --format=s16le \
        --file-format=wav "$argument" &
      recorder=$!
      echo recording
      ;;
    stop-record)
      if [ -n "$recorder" ]; then
        kill -INT "$recorder"
        wait "$recorder"
        recorder=
      fi
      echo recorded
      ;;
    quit) break ;;
    *) echo "unknown $command" ;;
  esac
done
