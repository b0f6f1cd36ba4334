# Sourced by scripts/test-env: starts a private PulseAudio server with only null devices,
# so the audio tests never touch the machine's own sound:
#   parlox_speakers  "Built-in Speakers" (the default output, 44100 Hz)
#   parlox_cable     "CABLE Input (VB-Audio Virtual Cable)" (48000 Hz); record it back from
#                    parlox_cable.monitor
#   parlox_mic       "Parlox Test Microphone" (the default input, 44100 Hz stereo): it hears
#                    whatever is played into the output parlox_mic_feed
# PULSE_SERVER tells every client (libpulse, pacat, pactl) where it is.

if command -v pulseaudio >/dev/null 2>&1; then
    pulse_dir=$(mktemp -d "${TMPDIR:-/tmp}/parlox-pulse.XXXXXX")
    mkdir -p "$pulse_dir/home/.config/pulse" "$pulse_dir/run"
    chmod 700 "$pulse_dir/run"
    # With one rate for both settings an idle device never switches rate to suit a new
    # stream, so each device keeps the rate given below.
    printf 'default-sample-rate = 44100\nalternate-sample-rate = 44100\n' \
        >"$pulse_dir/home/.config/pulse/daemon.conf"
    cat >"$pulse_dir/default.pa" <<CONFIG
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native
load-module module-null-sink sink_name=parlox_speakers rate=44100 sink_properties=device.description="Built-in\ Speakers"
load-module module-null-sink sink_name=parlox_cable rate=48000 sink_properties=device.description="CABLE\ Input\ (VB-Audio\ Virtual\ Cable)"
load-module module-null-sink sink_name=parlox_mic_feed rate=44100 channels=2 sink_properties=device.description="Parlox\ Test\ Microphone\ Feed"
load-module module-remap-source source_name=parlox_mic master=parlox_mic_feed.monitor source_properties=device.description="Parlox\ Test\ Microphone"
set-default-sink parlox_speakers
set-default-source parlox_mic
CONFIG
    # As root PulseAudio wants --system unless told otherwise; -n skips the machine's
    # default script, and an idle server must not exit between tests.
    HOME="$pulse_dir/home" XDG_RUNTIME_DIR="$pulse_dir/run" PULSE_RUNTIME_PATH="$pulse_dir/run" \
        pulseaudio --daemonize=no --system=no --disallow-exit --exit-idle-time=-1 \
        --disable-shm=yes -n -F "$pulse_dir/default.pa" --log-target=stderr \
        >"$pulse_dir/daemon.log" 2>&1 &
    pulse_pid=$!
    cleanup+=("kill $pulse_pid 2>/dev/null; wait $pulse_pid 2>/dev/null; rm -rf '$pulse_dir'")

    pulse_ready=
    for _ in $(seq 1 100); do
        if PULSE_SERVER="unix:$pulse_dir/native" pactl info >/dev/null 2>&1; then
            pulse_ready=1
            break
        fi
        kill -0 "$pulse_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -n "$pulse_ready" ]; then
        export PULSE_SERVER="unix:$pulse_dir/native"
        # The audio tests that need the server run only where this is set.
        export PARLOX_TEST_PULSE="$pulse_dir"
    else
        echo "pulseaudio.sh: the test audio server did not come up; audio tests will be skipped" >&2
        cat "$pulse_dir/daemon.log" >&2 || true
    fi
    unset pulse_ready
else
    echo "pulseaudio.sh: pulseaudio is not installed; audio tests will be skipped" >&2
fi
