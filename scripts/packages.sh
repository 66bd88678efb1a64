#!/usr/bin/env bash
# The one list of Debian packages that ZELKO needs to build, test and run.
# Installs only what is missing; works as root or through sudo.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git
  # sound: devices (PortAudio over ALSA), Ogg Vorbis
  portaudio19-dev libasound2-dev libogg-dev libvorbis-dev
  # echo cancellation and noise suppression of the captured sound: speexdsp's
  # canceller, preprocessor and resampler; the WebRTC audio processing module
  libspeexdsp-dev libwebrtc-audio-processing-dev
  # video: cameras (V4L2 with libv4l2's conversions), codecs (FFmpeg's
  # libavcodec and libswscale), JPEG (libjpeg-turbo's TurboJPEG)
  libv4l-dev libavcodec-dev libavformat-dev libswscale-dev libavutil-dev libturbojpeg0-dev
  # PNG files of received pictures
  zlib1g-dev
  ffmpeg
  # windows: Qt 6 Widgets and its Japanese translations (standard buttons,
  # file dialogs); Japanese text needs a CJK font; Xvfb for screenshots
  qt6-base-dev qt6-translations-l10n fonts-noto-cjk xvfb xauth
  # packages: dpkg-shlibdeps for their dependencies, lintian to check them
  dpkg-dev lintian
  # the relay's service unit: systemd-analyze verifies it (a machine without
  # systemd as PID 1 only gets the tools)
  systemd
  # manual pages: scdoc turns their sources into roff; man-db and groff
  # check them for warnings
  scdoc man-db groff-base
  # desktop sound servers for the phone's test through ALSA's default device:
  # PulseAudio (its ALSA hook sends "default" to it; libasound2-plugins has
  # the "pulse" device) and PipeWire with WirePlumber and its PulseAudio
  # service, each run in user mode without hardware; pactl, paplay and
  # parecord set them up and record them. pipewire-alsa conflicts with
  # pulseaudio, so its own "pipewire" device is tested where it is installed.
  pulseaudio pulseaudio-utils libasound2-plugins pipewire pipewire-pulse wireplumber dbus-daemon
  # desktop menu: rsvg-convert renders the icons' PNG sizes from their SVG,
  # desktop-file-validate checks the menu entries
  librsvg2-bin desktop-file-utils
  # tests, benchmarks, fuzzing (ogginfo, oggenc, soxi check recordings)
  vorbis-tools sox socat
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "installing: ${missing[*]}"
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
