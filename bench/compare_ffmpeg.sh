#!/usr/bin/env bash
# Times `ambrel render` against ffmpeg's loudnorm filter (loudness
# normalisation, the usual open-source answer to the same job) and against
# ffmpeg's ebur128 meter with true peak (metering alone), on the same
# generated 60-second files: stereo and 12-channel (7.1.4), 48 kHz, 24-bit;
# and `ambrel render --deliver` against the plain render. The commands
# alternate, ROUNDS times each, and the script prints the median wall time of
# each and the median ratios ffmpeg / ambrel (above 1: ambrel is faster) and
# deliver / render.
#
# ffmpeg is only the yardstick: it is installed here when missing and the
# product never uses it.
#
# Usage: bench/compare_ffmpeg.sh [BUILD_DIR] [ROUNDS]   (default: build, 5)
set -euo pipefail

build_dir="${1:-build}"
rounds="${2:-5}"
ambrel="${build_dir}/bin/ambrel"
if [ ! -x "$ambrel" ]; then
    echo "no renderer at $ambrel: build first (cmake --build $build_dir)" >&2
    exit 1
fi

if ! command -v ffmpeg >/dev/null 2>&1; then
    echo "Installing ffmpeg (the yardstick only)"
    if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
    "${as_root[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends ffmpeg
fi

work_dir="$(mktemp -d)"
trap 'rm -rf "$work_dir"' EXIT

# Programme-like material: pink noise per channel (its own seed each), its
# level swung by 12 dB over 20 s, so the leveler has work to do.
make_programme() {
    local channels="$1" output="$2" inputs="" labels=""
    for ((channel = 0; channel < channels; ++channel)); do
        inputs+="anoisesrc=color=pink:amplitude=0.08:seed=$((1000 + channel)):sample_rate=48000:duration=60[n${channel}];"
        labels+="[n${channel}]"
    done
    ffmpeg -nostdin -hide_banner -loglevel error -y -filter_complex \
        "${inputs}${labels}amerge=inputs=${channels},volume='pow(10,(-6-6*sin(2*PI*t/20))/20)':eval=frame" \
        -c:a pcm_s24le "$output"
}

make_programme 2 "$work_dir/stereo.wav"
make_programme 12 "$work_dir/twelve.wav"

# A command that fails must stop the comparison: its few milliseconds would
# otherwise be timed as a very fast run. The check runs in the calling shell,
# since errexit does not reach into a command substitution.
seconds_of() {
    local start end
    start=$(date +%s.%N)
    if ! "$@" >/dev/null 2>"$work_dir/stderr"; then
        echo "failed: $*" >&2
        cat "$work_dir/stderr" >&2
        return 1
    fi
    end=$(date +%s.%N)
    awk -v start="$start" -v end="$end" 'BEGIN { print end - start }'
}

# Every timed run must also have left its output.
expect_output() {
    [ -s "$1" ] || { echo "failed: $2 wrote no output ($1)" >&2; exit 1; }
}

median() {
    sort -g | awk '{ values[NR] = $1 } END { if (NR % 2) print values[(NR + 1) / 2]; else print (values[NR / 2] + values[NR / 2 + 1]) / 2 }'
}

run_ambrel()   { "$ambrel" render "$1" "$work_dir/ambrel_out.wav" --force --quiet ${2:+--layout "$2"}; }
run_deliver()  { "$ambrel" render "$1" "$work_dir/deliver_out.wav" --force --quiet --deliver ${2:+--layout "$2"}; }
run_loudnorm() { ffmpeg -nostdin -hide_banner -loglevel error -y -i "$1" -af loudnorm=I=-23:TP=-1 -ar 48000 -c:a pcm_s24le "$work_dir/loudnorm_out.wav"; }
run_ebur128()  { ffmpeg -nostdin -hide_banner -loglevel error -nostats -i "$1" -af ebur128=peak=true -f null -; }

echo "$("$ambrel" --version 2>&1 | head -1); $(ffmpeg -hide_banner -version | head -1); $(nproc) cores; ${rounds} rounds"
printf "%-10s %10s %10s %10s %10s %14s %14s %14s\n" file ambrel_s deliver_s loudnorm_s ebur128_s loudnorm/ambrel \
    ebur128/ambrel deliver/ambrel
for name in stereo twelve; do
    file="$work_dir/${name}.wav"
    layout=""
    [ "$name" = twelve ] && layout="7.1.4"
    : >"$work_dir/a" ; : >"$work_dir/d"; : >"$work_dir/l" ; : >"$work_dir/e"; : >"$work_dir/rl"; : >"$work_dir/re"
    : >"$work_dir/rd"
    for ((round = 0; round < rounds; ++round)); do
        rm -f "$work_dir/ambrel_out.wav" "$work_dir/deliver_out.wav" "$work_dir/loudnorm_out.wav"
        a=$(seconds_of run_ambrel "$file" "$layout") || exit 1
        expect_output "$work_dir/ambrel_out.wav" "ambrel render"
        d=$(seconds_of run_deliver "$file" "$layout") || exit 1
        expect_output "$work_dir/deliver_out.wav" "ambrel render --deliver"
        l=$(seconds_of run_loudnorm "$file") || exit 1
        expect_output "$work_dir/loudnorm_out.wav" "ffmpeg loudnorm"
        e=$(seconds_of run_ebur128 "$file") || exit 1
        echo "$a" >>"$work_dir/a"; echo "$d" >>"$work_dir/d"; echo "$l" >>"$work_dir/l"; echo "$e" >>"$work_dir/e"
        awk -v x="$d" -v y="$a" 'BEGIN { print x / y }' >>"$work_dir/rd"
        awk -v x="$l" -v y="$a" 'BEGIN { print x / y }' >>"$work_dir/rl"
        awk -v x="$e" -v y="$a" 'BEGIN { print x / y }' >>"$work_dir/re"
    done
    printf "%-10s %10.3f %10.3f %10.3f %10.3f %14.1f %14.2f %14.2f\n" "$name" \
        "$(median <"$work_dir/a")" "$(median <"$work_dir/d")" "$(median <"$work_dir/l")" "$(median <"$work_dir/e")" \
        "$(median <"$work_dir/rl")" "$(median <"$work_dir/re")" "$(median <"$work_dir/rd")"
done
