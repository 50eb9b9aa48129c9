# The benchmarks' material, sourced by them: two pink noises, one a channel,
# whose level moves like a programme's, 48 kHz 24-bit.
#   programme SECONDS OUTPUT [OUTPUT OPTIONS...]    (by default a WAV file)
programme() {
    local seconds=$1 out=$2
    shift 2
    ffmpeg -hide_banner -loglevel error -f lavfi -i "anoisesrc=d=$seconds:c=pink:r=48000:a=0.3:seed=1" \
        -f lavfi -i "anoisesrc=d=$seconds:c=pink:r=48000:a=0.3:seed=2" \
        -filter_complex "[0][1]amerge=inputs=2,volume='0.25+0.75*abs(sin(t/7))':eval=frame" \
        -c:a pcm_s24le "$@" "$out"
}
