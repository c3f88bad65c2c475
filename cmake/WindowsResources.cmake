# The Windows program file's resources (packaging/windows/tervolin.rc.in):
# the icon drawn from packaging/tervolin.svg at build time (16 to 256 px, by
# rsvg-convert, packed by icotool from icoutils), the version information
# from the project's version, and the application manifest.
#   tervolin_windows_resources(<target> <description>)
# gives <target> these resources; a second program (a console twin, say)
# calls it too and gets the same icon and version.
enable_language(RC)

set(TERVOLIN_COMPANY "The Tervolin developers" CACHE STRING "Company named by the Windows program's version information")
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

# The icon once per build: 16 to 48 px as small bitmaps, 256 px as PNG
# inside the .ico (what Windows does for its large sizes).
set(TERVOLIN_ICO ${PROJECT_BINARY_DIR}/windows-resources/tervolin.ico)
set(_tervolin_icon_pngs)
foreach(size 16 20 24 32 40 48 64 128 256)
  set(png ${PROJECT_BINARY_DIR}/windows-resources/icon-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} ${PROJECT_SOURCE_DIR}/packaging/tervolin.svg -o ${png}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/tervolin.svg)
  if(size EQUAL 256)
    set(_tervolin_icon_large ${png})
  else()
    list(APPEND _tervolin_icon_pngs ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${TERVOLIN_ICO}
  COMMAND ${ICOTOOL} -c -o ${TERVOLIN_ICO} ${_tervolin_icon_pngs} --raw=${_tervolin_icon_large}
  DEPENDS ${_tervolin_icon_pngs} ${_tervolin_icon_large}
  COMMENT "Packing the program's icon")
add_custom_target(tervolin_windows_icon DEPENDS ${TERVOLIN_ICO})

# Windows versions have four numbers; the project's three and a 0.
set(TERVOLIN_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
string(REPLACE "." "," TERVOLIN_VERSION_COMMAS "${TERVOLIN_VERSION_QUAD}")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|amd64|AMD64")
  set(TERVOLIN_MANIFEST_ARCH amd64)
else()
  set(TERVOLIN_MANIFEST_ARCH x86)
endif()
set(TERVOLIN_MANIFEST ${PROJECT_BINARY_DIR}/windows-resources/tervolin.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tervolin.manifest ${TERVOLIN_MANIFEST} @ONLY)

function(tervolin_windows_resources target description)
  set(TERVOLIN_RC_NAME ${target})
  set(TERVOLIN_DESCRIPTION "${description}")
  set(rc ${PROJECT_BINARY_DIR}/windows-resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tervolin.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${TERVOLIN_ICO};${TERVOLIN_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} tervolin_windows_icon)
endfunction()
