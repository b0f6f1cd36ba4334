# Sourced by scripts/test-env: starts a private X display (Xvfb) for the tests of window
# listing. The tests never see the user's own desktop: DISPLAY and WAYLAND_DISPLAY are
# cleared, and the tests that need X set DISPLAY from PARLOX_TEST_DISPLAY themselves.

unset DISPLAY WAYLAND_DISPLAY
if command -v Xvfb >/dev/null 2>&1; then
    xvfb_dir=$(mktemp -d "${TMPDIR:-/tmp}/parlox-xvfb.XXXXXX")
    # -displayfd picks a free display and writes its number once the server accepts clients.
    Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 \
        3>"$xvfb_dir/display" 2>"$xvfb_dir/log" &
    xvfb_pid=$!
    cleanup+=("kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null; rm -rf '$xvfb_dir'")
    for _ in $(seq 1 100); do
        [ -s "$xvfb_dir/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -s "$xvfb_dir/display" ]; then
        export PARLOX_TEST_DISPLAY=":$(head -n1 "$xvfb_dir/display")"
    else
        echo "xvfb.sh: the test X display did not come up; window tests will be skipped" >&2
        cat "$xvfb_dir/log" >&2 || true
    fi
else
    echo "xvfb.sh: Xvfb is not installed; window tests will be skipped" >&2
fi
