#!/usr/bin/env bash
# Draws the recognizer's fixture images and the text each must read as, into this folder.
# Needs Debian's imagemagick, fonts-dejavu-core and fonts-noto-cjk (scripts/setup installs them);
# the results are committed, so tests never need any of these.
#
# Every image is dark text on an off-white ground, with text at least 24 px high and no
# characters that the model could take for look-alikes (full-width and half-width punctuation):
# a failure then points at the pipeline, not at the model. <name>.txt holds the expected lines,
# one a line, in reading order. Output is reproducible: no time stamps, no comments.
#
# Usage: recognizer/testdata/make_fixtures.sh   (from anywhere)
set -euo pipefail
cd "$(dirname "$0")"

latin=DejaVu-Sans
cjk=Noto-Sans-CJK-SC
ground='#f6f4ef'
ink='#1e1e1e'
# PNG without the date chunks ImageMagick adds, gray where the picture has no colour.
png_opts=(-depth 8 -strip -define png:exclude-chunks=date,time)

# line NAME WIDTH HEIGHT FONT POINTSIZE TEXT [FORMAT]: one line of text, left-aligned with a margin.
line() {
  local name=$1 width=$2 height=$3 font=$4 size=$5 text=$6 format=${7:-png}
  convert -size "${width}x${height}" "xc:${ground}" -font "$font" -pointsize "$size" \
    -fill "$ink" -gravity west -annotate +24+0 "$text" -colorspace Gray \
    "${png_opts[@]}" "${format}:${name}.${format}"
  printf '%s\n' "$text" >"${name}.txt"
}

# text_block WIDTH HEIGHT FONT POINTSIZE SPACING TEXT: the lines of TEXT as one picture on stdout
# (MIFF), top-left with a margin.
text_block() {
  convert -size "${1}x${2}" "xc:${ground}" -font "$3" -pointsize "$4" -interline-spacing "$5" \
    -fill "$ink" -gravity northwest -annotate +40+40 "$6" miff:-
}

line latin_line 640 80 "$latin" 36 "Morning trains run every hour"
line chinese_line 480 80 "$cjk" 36 "我们明天早上见面"
line digits_line 520 80 "$latin" 36 "2026 1217 4096 358"
line mixed_line 560 80 "$cjk" 36 "下午3点在Harbor见面"

# A paragraph of three lines.
paragraph=$'Meet me at the station\nWe take the early train\nand arrive before noon'
text_block 600 240 "$latin" 36 18 "$paragraph" | convert - -colorspace Gray "${png_opts[@]}" png:paragraph.png
printf '%s\n' "$paragraph" >paragraph.txt

# A word turned a quarter clockwise: its box is tall and narrow, and the crop turns it back.
convert -size 360x80 "xc:${ground}" -font "$latin" -pointsize 40 -fill "$ink" -gravity center \
  -annotate +0+0 "Harbor" -rotate 90 -colorspace Gray "${png_opts[@]}" png:tall_word.png
printf '%s\n' "Harbor" >tall_word.txt

# The paragraph page turned by three degrees, with room around it for the corners.
text_block 600 240 "$latin" 36 18 "$paragraph" |
  convert - -background "$ground" -rotate 3 -alpha off -colorspace Gray "${png_opts[@]}" png:rotated_page.png
printf '%s\n' "$paragraph" >rotated_page.txt

# One line in each of the other decoded formats (PNG is all of the above). The JPEG is written at a
# high quality so that its blocks do not change letters; the GIF and BMP are palette images.
line format_jpeg 560 72 "$latin" 34 "Photos taken at sunrise" jpg
convert -size 560x72 "xc:${ground}" -font "$latin" -pointsize 34 -fill "$ink" -gravity west \
  -annotate +24+0 "Small icons move fast" -colorspace Gray -colors 16 gif:format_gif.gif
printf '%s\n' "Small icons move fast" >format_gif.txt
convert -size 560x72 "xc:${ground}" -font "$latin" -pointsize 34 -fill "$ink" -gravity west \
  -annotate +24+0 "Plain bitmap pages" -colorspace Gray -colors 16 -type Palette bmp3:format_bmp.bmp
printf '%s\n' "Plain bitmap pages" >format_bmp.txt

# The benchmark pages: a chat screenshot (1280 x 720), a screen of about 40 lines (1920 x 1080)
# and a scanned page (2480 x 3508, A4 at 300 dpi). Sixteen grey levels keep the files small.
sentences=(
  "The ferry leaves the harbor at seven"
  "Please bring the tickets and a warm coat"
  "We moved the meeting to the third floor"
  "Dinner is ready when the bread is done"
  "The garden needs water after this week"
  "Send me the photos from the trip tonight"
  "Our train was twenty minutes late again"
  "The market opens early on market days"
)
# lines COUNT FIRST: COUNT sentences from number FIRST on, one a line.
lines() {
  local i
  for ((i = 0; i < $1; ++i)); do printf '%s\n' "${sentences[$(((i + $2) % ${#sentences[@]}))]}"; done
}
page_opts=(-colorspace Gray +dither -colors 16 -strip -define png:exclude-chunks=date,time -define png:bit-depth=4 -define png:color-type=3)

chat=(-size 1280x720 "xc:#e9edf0" -font "$latin" -pointsize 26)
for ((k = 0; k < 7; ++k)); do
  top=$((30 + k * 96))
  if ((k % 2 == 0)); then left=40; fill='#ffffff'; else left=560; fill='#d8f3c8'; fi
  chat+=(-fill "$fill" -draw "roundrectangle $left,$top $((left + 660)),$((top + 70)) 14,14")
  chat+=(-fill "$ink" -annotate "+$((left + 22))+$((top + 46))" "${sentences[$k]}")
done
convert "${chat[@]}" "${page_opts[@]}" png:page_1280x720.png

convert -size 1920x1080 "xc:${ground}" -font "$latin" -pointsize 28 -interline-spacing 14 \
  -fill "$ink" -annotate +60+60 "$(lines 20 0)" -annotate +1000+60 "$(lines 20 3)" \
  "${page_opts[@]}" png:page_1920x1080.png

convert -size 2480x3508 xc:white -font "$latin" -pointsize 50 -interline-spacing 22 \
  -fill "$ink" -annotate +200+260 "$(lines 40 5 | paste -d' ' - -)" \
  "${page_opts[@]}" png:page_2480x3508.png
