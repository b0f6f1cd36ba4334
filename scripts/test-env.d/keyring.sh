# Sourced by scripts/test-env inside its private D-Bus session: starts a throw-away
# gnome-keyring whose login collection is created and unlocked at once, so the vault tests
# never meet an unlock prompt and never touch the user's own keyring.

keyring_dir=$(mktemp -d "${TMPDIR:-/tmp}/parlox-keyring.XXXXXX")
mkdir -p "$keyring_dir/home" "$keyring_dir/data" "$keyring_dir/run"
chmod 700 "$keyring_dir/run"
# --unlock reads the password of a new login collection from standard input.
printf '%s' parlox-test >"$keyring_dir/password"
HOME="$keyring_dir/home" XDG_DATA_HOME="$keyring_dir/data" XDG_RUNTIME_DIR="$keyring_dir/run" \
    gnome-keyring-daemon --foreground --unlock --components=secrets \
    --control-directory="$keyring_dir/run/keyring" \
    <"$keyring_dir/password" >"$keyring_dir/daemon.log" 2>&1 &
keyring_pid=$!
cleanup+=("kill $keyring_pid 2>/dev/null; wait $keyring_pid 2>/dev/null; rm -rf '$keyring_dir'")

# Wait for the daemon to own its bus name before asking it anything: a call to a name
# nobody owns yet would start another keyring through D-Bus activation.
keyring_ready=
for _ in $(seq 1 100); do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
        grep -q true &&
        gdbus call --session --dest org.freedesktop.secrets \
            --object-path /org/freedesktop/secrets/aliases/default \
            --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked \
            2>/dev/null | grep -q false; then
        keyring_ready=1
        break
    fi
    kill -0 "$keyring_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -n "$keyring_ready" ]; then
    # The vault tests run only where this is set.
    export PARLOX_TEST_KEYRING="$keyring_dir"
else
    echo "keyring.sh: gnome-keyring did not come up; vault tests will be skipped" >&2
    cat "$keyring_dir/daemon.log" >&2 || true
fi
unset keyring_ready
