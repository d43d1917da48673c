#!/bin/sh
# Draws the admin app's images into FOLDER from the table images.txt: each
# of its listed format and pixel size (a plain gradient, the placeholder
# fully transparent), with ImageMagick.
# Usage: make_images.sh TABLE FOLDER
set -e
table=$1 out=$2
mkdir -p "$out"
grep -v '^#' "$table" | while IFS="$(printf '\t')" read -r name format size; do
  case $name in
    none.gif) picture="xc:none" ;;
    *) picture="gradient:#02556f-#e9eaea" ;;
  esac
  case $format in
    gif) convert -size "$size" "$picture" "GIF:$out/$name" ;;
    jpeg) convert -size "$size" "$picture" -interlace none -quality 85 "JPEG:$out/$name" ;;
    png-rgba) convert -size "$size" "$picture" -alpha set -channel A -evaluate set 90% +channel -define png:exclude-chunks=date,time "PNG32:$out/$name" ;;
    png-rgb) convert -size "$size" "$picture" -alpha off -define png:exclude-chunks=date,time "PNG24:$out/$name" ;;
    ico) convert -size "$size" "$picture" -alpha set -channel A -evaluate set 90% +channel -define icon:format=bmp "ICO:$out/$name" ;;
    *) echo "make_images.sh: unknown format $format for $name" >&2; exit 1 ;;
  esac
done
