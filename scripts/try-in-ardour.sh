#!/usr/bin/env bash
# try-in-ardour.sh BUILD_DIR [WORK_DIR]: opens the plug-in's editor in a real DAW (Debian's Ardour 7),
# headless, as a user would, so the team can repeat the developer-side check. Not run by CI.
#
# Needs (developer machine only, not in install-deps.sh):
#   apt-get install ardour zam-plugins xdotool x11-apps x11-utils imagemagick
# x11-apps gives xwd, x11-utils xwininfo and imagemagick convert, for the screenshots. zam-plugins gives a
# known-good VST3 with an X11 editor: if its editor does not show either, the set-up is at fault, not our plug-in.
#
# Everything lives in WORK_DIR (a new temporary folder by default): a private HOME with its own Ardour
# settings and the bundle in ~/.vst3, a session with a stereo track holding ZaMultiCompX2 and VEXLO-EQ,
# a private Xvfb started with -displayfd, and Ardour on its "None (Dummy)" back end feeding a sine
# sweep into the track (input monitoring), so the display shows a moving spectrum.
#
# It leaves Ardour running with the mixer shown and prints how to drive it:
#   WORK_DIR/shot.sh NAME [WINDOW_ID]   screenshot of the screen or one window -> WORK_DIR/shots/NAME.png
#   WORK_DIR/editor.sh NAME             opens (or closes) a plug-in's editor: double click in the strip
#   DISPLAY=... xdotool ...             clicks and drags (there is no window manager: windows sit where
#                                       Ardour puts them; `xdotool windowmove` moves them)
#   WORK_DIR/stop.sh                    quits Ardour and the X server
# Ardour's output (and anything our plug-in prints) goes to WORK_DIR/ardour.log.
set -euo pipefail
build=$(cd "${1:?usage: try-in-ardour.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-$(mktemp -d /tmp/vexlo-ardour.XXXXXX)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
for tool in ardour ardour7-lua Xvfb xdotool xwd xwininfo convert; do
  command -v "$tool" > /dev/null || { echo "missing: $tool (see the head of this script)" >&2; exit 1; }
done
[ -d /usr/lib/vst3/ZaMultiCompX2.vst3 ] || { echo "missing: zam-plugins" >&2; exit 1; }

export HOME=$work/home
mkdir -p "$HOME/.vst3" "$HOME/.config/ardour7" "$HOME/.local/share" "$work/shots"
rm -rf "$HOME/.vst3/VEXLO-EQ.vst3"
cp -a "$build/VEXLO-EQ.vst3" "$HOME/.vst3/"

# Ardour's settings: no first-run wizard, the dummy back end offered and started without asking,
# fed by a sine sweep.
touch "$HOME/.config/ardour7/.a7"
cat > "$HOME/.config/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="discover-plugins-on-start" value="0"/>
    <Option name="use-plugin-own-gui" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Sine Sweep" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF

# Index the two plug-ins (absolute paths: the scanner names its cache after the path it is given).
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f -q \
  "$HOME/.vst3/VEXLO-EQ.vst3" /usr/lib/vst3/ZaMultiCompX2.vst3

# The session: one stereo track, both plug-ins after the fader.
rm -rf "$work/sess"
cat > "$work/make-session.lua" <<EOF
local be = AudioEngine:set_backend ("None (Dummy)", "", "")
be:set_driver ("Normal Speed")
be:set_device_name ("Sine Sweep")
AudioEngine:start (false)
local s = create_session ("$work/sess", "sess", 48000)
assert (s, "no session")
local tr = s:new_audio_track (2, 2, nil, 1, "Audio", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
for _, name in ipairs ({"ZaMultiCompX2", "VEXLO-EQ"}) do
  local p = ARDOUR.LuaAPI.new_plugin (s, name, ARDOUR.PluginType.VST3, "")
  assert (not p:isnil (), "plug-in not found: " .. name)
  tr:add_processor_by_index (p, -1, nil, true)
end
s:save_state ("")
close_session ()
EOF
ardour7-lua "$work/make-session.lua" > "$work/make-session.log" 2>&1 || { cat "$work/make-session.log" >&2; exit 1; }

# A private X server, on whatever display number it finds free.
rm -f "$work/xfd"
mkfifo "$work/xfd"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3> "$work/xfd" > "$work/xvfb.log" 2>&1 &
echo $! > "$work/xvfb.pid"
read -r num < "$work/xfd"
echo "$num" > "$work/display"
export DISPLAY=:$num

cat > "$work/shot.sh" <<EOF
#!/usr/bin/env bash
# shot.sh NAME [WINDOW_ID]: the screen (or one window) as $work/shots/NAME.png
export DISPLAY=:$num
if [ -n "\${2:-}" ]; then src=(-id "\$2"); else src=(-root); fi
xwd -silent "\${src[@]}" > "$work/shots/\$1.xwd" && convert "$work/shots/\$1.xwd" "$work/shots/\$1.png"
rm -f "$work/shots/\$1.xwd"
echo "$work/shots/\$1.png"
EOF
cat > "$work/stop.sh" <<EOF
#!/usr/bin/env bash
kill \$(cat "$work/ardour.pid") 2> /dev/null || true
sleep 2
kill \$(cat "$work/xvfb.pid") 2> /dev/null || true
EOF
chmod +x "$work/shot.sh" "$work/stop.sh"

ardour -n -a "$work/sess/sess.ardour" > "$work/ardour.log" 2>&1 &
echo $! > "$work/ardour.pid"
main=""
for _ in $(seq 60); do
  main=$(xdotool search --name '^sess - Ardour$' 2> /dev/null | head -1 || true)
  [ -n "$main" ] && break
  sleep 1
done
[ -n "$main" ] || { echo "Ardour's main window did not appear; see $work/ardour.log and $work/shot.sh" >&2; exit 1; }
sleep 3
xdotool key --window "$main" alt+m 2> /dev/null || true  # the mixer (else click "Mix", top right)
sleep 2
xdotool mousemove 357 321 sleep 0.2 click 1  # the strip's "In": the track plays its input, the sweep

cat > "$work/editor.sh" <<EOF
#!/usr/bin/env bash
# editor.sh NAME: double-clicks the plug-in NAME in the mixer strip (Ardour shows or hides its editor).
# The strip's processor box lists Fader, ZaMultiCompX2, VEXLO-EQ from y=207 down, 21 pixels apart.
export DISPLAY=:$num
case "\$1" in ZaMultiCompX2) y=228 ;; VEXLO-EQ) y=249 ;; *) echo "ZaMultiCompX2 or VEXLO-EQ" >&2; exit 1 ;; esac
# Editor windows already open move below the mixer first, so that they do not cover the strip.
for w in \$(xdotool search --name 'VST3]\$' 2> /dev/null); do xdotool windowmove "\$w" 0 560; done
xdotool mousemove 339 \$y sleep 0.2 click --repeat 2 1
sleep 3
xwininfo -root -children | grep "\$1 (by" || echo "no editor window" >&2
EOF
chmod +x "$work/editor.sh"
echo "Ardour runs on DISPLAY=:$num with HOME=$HOME (work folder $work)"
echo "  $work/shot.sh mixer; $work/editor.sh ZaMultiCompX2; $work/editor.sh VEXLO-EQ; $work/stop.sh"
