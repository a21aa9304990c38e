# Fails when a source file includes a header of a layer above its own, or
# a codec library's header outside the format unit that owns the library.
# The layers, lowest first; a file may include headers of its own layer and
# of any layer below it. Run by the build (see CMakeLists.txt) with
#   cmake -DSOURCE_DIR=<repo> -DSTAMP=<file> -P CheckLayers.cmake
#
# Folders (relative to src/) and their layer numbers. The window and the
# command line sit on top and may include everything; the update check is
# a front-end library of its own beside them.
set(layer_engine 0)
set(layer_operations 1)
set(layer_resize 2)
set(layer_ui 3)
set(layer_cli 4)
set(layer_update 4)
set(layer_ui/qt 5)

# Each codec library is reached through its format unit alone, so that the
# rest of the program sees only the engine's own types: "<header> folder",
# the folders under src/ (separated by commas) whose files alone may
# include the header. A new codec is one line per header here.
set(codec_units
  "<tiffio.h>    engine/formats/tiff/"
  "<tiff.h>      engine/formats/tiff/"
  "<tiffconf.h>  engine/formats/tiff/"
  "<jpeglib.h>   engine/formats/jpeg/"
  "<turbojpeg.h> engine/formats/jpeg/"
  "<jerror.h>    engine/formats/jpeg/"
  "<png.h>       engine/formats/png/"
  "<pngconf.h>   engine/formats/png/"
  "<zlib.h>      engine/formats/png/,engine/formats/tiff/"
  "<isa-l.h>     engine/formats/png/"
  "<isa-l/igzip_lib.h> engine/formats/png/"
  "<isa-l/crc.h> engine/formats/png/"
)
foreach(entry ${codec_units})
  string(REGEX MATCH "^<([^>]+)> +([^ ]+)$" matched "${entry}")
  if(NOT matched)
    message(FATAL_ERROR "CheckLayers.cmake: bad codec_units entry \"${entry}\"")
  endif()
  set(codec_unit_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()

# The folder (one of the names above) a path under src/ belongs to.
function(layer_folder path out)
  if(path MATCHES "^ui/qt/")
    set(${out} "ui/qt" PARENT_SCOPE)
  elseif(path MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src
  ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
set(errors "")
set(codec_errors "")
foreach(source ${sources})
  file(STRINGS ${SOURCE_DIR}/src/${source} system_includes
    REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]+>")
  foreach(line ${system_includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*" "\\1"
      header "${line}")
    if(DEFINED codec_unit_${header})
      string(REPLACE "," ";" units "${codec_unit_${header}}")
      set(inside FALSE)
      foreach(unit ${units})
        string(FIND "${source}" "${unit}" at)
        if(at EQUAL 0)
          set(inside TRUE)
        endif()
      endforeach()
      if(NOT inside)
        string(REPLACE ";" " and src/" owners "${units}")
        string(APPEND codec_errors
          "  src/${source} includes <${header}>, which belongs to src/${owners} only\n")
      endif()
    endif()
  endforeach()

  layer_folder("${source}" folder)
  if(NOT DEFINED layer_${folder})
    continue()
  endif()
  set(own ${layer_${folder}})
  file(STRINGS ${SOURCE_DIR}/src/${source} includes
    REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1"
      header "${line}")
    layer_folder("${header}" target)
    if(NOT DEFINED layer_${target})
      continue()
    endif()
    if(layer_${target} GREATER own)
      string(APPEND errors
        "  src/${source} (${folder}) includes \"${header}\" (${target})\n")
    endif()
  endforeach()
endforeach()

set(report "")
if(errors)
  string(APPEND report
    "Includes that point up the layers (engine < operations < resize < "
    "ui rules < front ends):\n${errors}")
endif()
if(codec_errors)
  string(APPEND report
    "Codec headers outside their format unit (reach the codec through "
    "the unit's own header instead):\n${codec_errors}")
endif()
if(report)
  message(FATAL_ERROR "${report}")
endif()
file(WRITE ${STAMP} "layers checked\n")
