#!/usr/bin/env bash
# Builds the Debian package from an already built tree and checks it: the
# files it installs, dependencies computed from the shared libraries, the
# desktop entry and the AppStream metainfo through their validators, the
# icons' sizes, the thumbnailer entry and the man page; and that the
# packaged command line and one installed by `cmake --install` under
# another prefix write a pyramid with its page, finding the viewer's script
# beside themselves.
#   check-package.sh BUILD_DIR [gui|cli]
set -euo pipefail
build=$(cd "$1" && pwd)
kind=${2:-gui}
id=com.trelvitools.TrelviTools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAILED: cpack"
  exit 1
fi
shopt -s nullglob
debs=("$work"/out/*.deb)
if [[ ${#debs[@]} -ne 1 ]]; then
  cat "$work/cpack.log"
  echo "FAILED: cpack made ${#debs[@]} packages"
  exit 1
fi
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
expected_name="trelvi-tools_${version}_${arch}.deb"
[[ $(basename "$deb") == "$expected_name" ]] ||
  fail "package file is $(basename "$deb"), not $expected_name"

echo "== dpkg-deb -c $(basename "$deb")"
dpkg-deb -c "$deb" | tee "$work/contents"
echo "== control"
dpkg-deb -f "$deb" Package Version Architecture Depends

script=openseadragon.min.js
expected=(./usr/bin/trelvi ./usr/share/man/man1/trelvi.1.gz "./usr/share/trelvi/$script")
if [[ $kind == gui ]]; then
  expected+=(
    ./usr/bin/trelvi-gui
    "./usr/share/applications/$id.desktop"
    "./usr/share/metainfo/$id.metainfo.xml"
    "./usr/share/mime/packages/$id.xml"
    ./usr/share/thumbnailers/trelvi.thumbnailer
    "./usr/share/icons/hicolor/scalable/apps/$id.svg"
  )
  for size in 48 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
  done
fi
for path in "${expected[@]}"; do
  awk '{print $6}' "$work/contents" | grep -qxF "$path" || fail "$path is not in the package"
done

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libtiff6; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
if [[ $kind == gui ]]; then
  [[ $depends == *libqt6widgets6* ]] || fail "Depends lacks libqt6widgets6: $depends"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"

if [[ $kind == gui ]]; then
  desktop=$root/usr/share/applications/$id.desktop
  echo "== desktop-file-validate"
  if ! desktop-file-validate "$desktop"; then fail "desktop-file-validate"; fi
  grep -qx "Name=Trelvi Tools" "$desktop" || fail "the desktop entry is not named Trelvi Tools"
  grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's icon is not $id"
  # The types of every format of the format table, in the window's order:
  # these first, then those of any format added after them.
  mime_types="image/tiff;image/x-panasonic-rw;image/x-kro;image/vnd.adobe.photoshop;"
  grep -q "^MimeType=$mime_types" "$desktop" ||
    fail "the desktop entry's types do not start with $mime_types: $(grep MimeType "$desktop")"
  # The thumbnailer runs the command line for the same types.
  thumbnailer=$root/usr/share/thumbnailers/trelvi.thumbnailer
  grep -qx "\[Thumbnailer Entry\]" "$thumbnailer" || fail "the thumbnailer has no [Thumbnailer Entry]"
  grep -qx "Exec=trelvi thumbnail --size %s %i %o" "$thumbnailer" ||
    fail "the thumbnailer's Exec is $(grep Exec= "$thumbnailer")"
  grep -qx "TryExec=trelvi" "$thumbnailer" || fail "the thumbnailer has no TryExec=trelvi"
  grep -q "^MimeType=$mime_types" "$thumbnailer" ||
    fail "the thumbnailer's types do not start with $mime_types: $(grep MimeType "$thumbnailer")"
  # What a file manager runs, with its arguments in the entry's order.
  head -c 192 /dev/zero >"$work/thumb_8X8.raw"
  if "$root/usr/bin/trelvi" thumbnail --size 128 "$work/thumb_8X8.raw" "$work/thumb.png" 2>"$work/thumb.log"; then
    file -b "$work/thumb.png" | grep -q "PNG image data, 8 x 8" ||
      fail "the thumbnail of an 8 x 8 image is $(file -b "$work/thumb.png")"
  else
    fail "trelvi thumbnail failed: $(cat "$work/thumb.log")"
  fi
  # The window sends its launcher progress for this entry.
  grep -qF "$id" "$root/usr/bin/trelvi-gui" || fail "trelvi-gui does not name $id"

  echo "== appstreamcli validate --no-net"
  if ! appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"; then
    fail "appstreamcli validate"
  fi

  for size in 48 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
    file -b "$png" | grep -q "PNG image data, $size x $size" ||
      fail "$png is not a $size px PNG: $(file -b "$png")"
  done
fi

echo "== man trelvi"
page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/trelvi.1.gz" 2>&1 | col -b)
for heading in NAME SYNOPSIS COMMANDS "EXIT STATUS" EXAMPLES; do
  grep -q "^$heading" <<<"$page" || fail "the man page has no $heading section"
done
grep -q "trelvi 2\|$version" <<<"$page" || fail "the man page does not carry the version"
# The output formats as the program names them, from its format table.
formats=$("$root/usr/bin/trelvi" convert --help | grep -o "Output format: .*" || true)
if [[ -z $formats ]]; then
  fail "trelvi convert --help names no output format"
elif ! grep -qF "$formats" <<<"$page"; then
  fail "the man page does not say \"$formats\""
fi

"$root/usr/bin/trelvi" --version | grep -qx "trelvi $version" ||
  fail "the packaged trelvi does not say its version $version"

# A pyramid of a tiny RAW (its size in its name, 3 bytes a pixel) written by
# the trelvi of a tree: with its page and the tree's own script beside it.
pyramid_has_page() { # NAME TRELVI SCRIPT
  local name=$1 trelvi=$2 installed=$3 out=$work/pyramid-$1
  mkdir -p "$out"
  head -c 192 /dev/zero >"$out/x_8X8.raw"
  if ! "$trelvi" pyramid "$out/x_8X8.raw" -o "$out" -q 2>"$out/stderr"; then
    fail "$name: trelvi pyramid failed: $(cat "$out/stderr")"
    return
  fi
  [[ ! -s $out/stderr ]] || fail "$name: trelvi pyramid said: $(cat "$out/stderr")"
  [[ -f $out/x.html ]] || fail "$name: the pyramid has no page"
  cmp -s "$out/$script" "$installed" ||
    fail "$name: the page's $script is not the installed one"
}
pyramid_has_page package "$root/usr/bin/trelvi" "$root/usr/share/trelvi/$script"

# cmake --install under a prefix of its own, as `make install PREFIX=...`.
prefix=$work/prefix
if cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  [[ -f $prefix/share/trelvi/$script ]] || fail "cmake --install did not install $script"
  pyramid_has_page install "$prefix/bin/trelvi" "$prefix/share/trelvi/$script"
else
  cat "$work/install.log"
  fail "cmake --install"
fi

# The programs find their files relative to themselves: no path of this
# build or of its install prefix is written into them.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
install_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
for program in "$root"/usr/bin/*; do
  for path in "$source_dir/build/viewer" "$install_prefix/share/trelvi"; do
    if grep -qaF "$path" "$program"; then
      fail "$(basename "$program") holds the path $path"
    fi
  done
done

if [[ $failures -gt 0 ]]; then
  echo "package check: $failures failed"
  exit 1
fi
echo "package check: $(basename "$deb") is complete"
