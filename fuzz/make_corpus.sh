#!/usr/bin/env bash
# Writes a small seed corpus for every fuzz target into DIR/<target>/: tiny images made by
# independent tools and by the command's own writers. A tool that cannot make one of the
# variants (an older or differently built version) costs that seed only.
#   fuzz/make_corpus.sh WATERSHED DIR
set -euo pipefail
watershed=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two small grey pictures and a colour one.
pgmramp -diagonal 17 9 > "$work/ramp.pgm"
pgmmake 0.5 3 2 > "$work/flat.pgm"
ppmpat -g2 -color rgb:10/80/f0,rgb:f0/30/20 11 7 > "$work/colour.ppm" 2> /dev/null ||
  convert -size 11x7 gradient:red-blue -depth 8 "$work/colour.ppm"

skip() {  # skip NAME: a seed the tools did not make
  rm -f "$work/$1"
  echo "make_corpus: $1 not made" >&2
}

mkdir -p "$out/load"
add() {  # add TARGET FILE...: copies the files into the target's corpus and fuzz_load's
  local target=$1
  shift
  mkdir -p "$out/$target"
  for f in "$@"; do
    [ -s "$f" ] || continue
    cp "$f" "$out/$target/"
    cp "$f" "$out/load/$target-$(basename "$f")"
  done
}

pnmtoplainpnm "$work/ramp.pgm" > "$work/plain.pgm" || skip plain.pgm
pgmtopbm "$work/ramp.pgm" > "$work/bits.pbm" || skip bits.pbm
pnmtoplainpnm "$work/bits.pbm" > "$work/plainbits.pbm" || skip plainbits.pbm
pamdepth 65535 "$work/ramp.pgm" > "$work/wide.pgm" || skip wide.pgm
add pnm "$work/ramp.pgm" "$work/flat.pgm" "$work/colour.ppm" "$work/plain.pgm" \
  "$work/bits.pbm" "$work/plainbits.pbm" "$work/wide.pgm"

# Files written by the command itself, one per writable ending.
ours() {  # ours TARGET ENDING
  if "$watershed" "$work/ramp.pgm" "$work/ours.$2" 2> /dev/null; then
    add "$1" "$work/ours.$2"
  else
    skip "ours.$2"
  fi
}

ours iris rgb
pnmtosgi -rle "$work/ramp.pgm" > "$work/rle.sgi" || skip rle.sgi
pnmtosgi -verbatim "$work/colour.ppm" > "$work/verbatim.sgi" || skip verbatim.sgi
convert "$work/colour.ppm" "SGI:$work/im.sgi" || skip im.sgi
add iris "$work/rle.sgi" "$work/verbatim.sgi" "$work/im.sgi"

ours mit mit

ours viff viff
convert "$work/colour.ppm" "VIFF:$work/colour.viff" || skip colour.viff
add viff "$work/colour.viff"

gdal() {  # gdal TARGET NAME ARGS...: a file written by GDAL
  local target=$1 name=$2
  shift 2
  if gdal_translate -q --config GDAL_PAM_ENABLED NO "$@" "$work/$name" > /dev/null 2>&1; then
    add "$target" "$work/$name"
  else
    skip "$name"
  fi
}
gdal nitf grey.ntf -of NITF "$work/ramp.pgm"
gdal nitf colour.ntf -of NITF "$work/colour.ppm"
gdal nitf blocked.ntf -of NITF -co BLOCKXSIZE=8 -co BLOCKYSIZE=8 "$work/ramp.pgm"
gdal nitf wide.ntf -of NITF -ot UInt16 "$work/ramp.pgm"

ours bmp bmp
ppmtobmp -bpp 8 "$work/colour.ppm" > "$work/pal8.bmp" 2> /dev/null || skip pal8.bmp
ppmtobmp -bpp 24 "$work/colour.ppm" > "$work/rgb24.bmp" 2> /dev/null || skip rgb24.bmp
pgmtopbm "$work/ramp.pgm" | ppmtobmp -bpp 1 > "$work/bits.bmp" 2> /dev/null || skip bits.bmp
convert "$work/colour.ppm" -type Palette -compress RLE "BMP3:$work/rle8.bmp" || skip rle8.bmp
convert "$work/colour.ppm" "BMP:$work/v5.bmp" || skip v5.bmp
add bmp "$work/pal8.bmp" "$work/rgb24.bmp" "$work/bits.bmp" "$work/rle8.bmp" "$work/v5.bmp"

pnmtorast -rle "$work/ramp.pgm" > "$work/rle.ras" 2> /dev/null || skip rle.ras
pnmtorast -standard "$work/colour.ppm" > "$work/rgb.ras" 2> /dev/null || skip rgb.ras
pgmtopbm "$work/ramp.pgm" | pnmtorast > "$work/bits.ras" 2> /dev/null || skip bits.ras
add sunras "$work/rle.ras" "$work/rgb.ras" "$work/bits.ras"

ours jpeg jpg
cjpeg -grayscale "$work/ramp.pgm" > "$work/grey.jpg" || skip grey.jpg
cjpeg -progressive "$work/colour.ppm" > "$work/progressive.jpg" || skip progressive.jpg
cjpeg -arithmetic -restart 1 "$work/colour.ppm" > "$work/arith.jpg" || skip arith.jpg
add jpeg "$work/grey.jpg" "$work/progressive.jpg" "$work/arith.jpg"

ours png png
pnmtopng "$work/colour.ppm" > "$work/rgb.png" 2> /dev/null || skip rgb.png
pnmtopng -interlace "$work/ramp.pgm" > "$work/interlaced.png" 2> /dev/null || skip interlaced.png
convert "$work/colour.ppm" -type Palette "PNG8:$work/palette.png" || skip palette.png
convert "$work/ramp.pgm" -depth 16 "$work/wide.png" || skip wide.png
add png "$work/rgb.png" "$work/interlaced.png" "$work/palette.png" "$work/wide.png"

ours tiff tif
tiffcp -c none -t -w 16 -l 16 "$work/ours.tif" "$work/tiled.tif" 2> /dev/null || skip tiled.tif
convert "$work/colour.ppm" -interlace plane -compress zip "$work/planar.tif" || skip planar.tif
convert "$work/colour.ppm" -compress jpeg "$work/jpeg.tif" || skip jpeg.tif
add tiff "$work/tiled.tif" "$work/planar.tif" "$work/jpeg.tif"

# Inputs that once found a fault seed their own target again.
for kept in "$(dirname "$0")"/../tests/fuzz/regressions/*/; do
  target=$(basename "$kept")
  mkdir -p "$out/$target"
  find "$kept" -maxdepth 1 -type f -exec cp {} "$out/$target/" \;
done
