# Run by `cpack -G DEB` once everything is installed into its staging folder
# and before the package is made: lays the files out the way Debian packages
# a game.
#  - The programs go to /usr/games (they find their data folder from there
#    as from /usr/bin: both lie one folder below the prefix), stripped of
#    the sections dh_strip removes.
#  - The manual pages are compressed with gzip -9n (no name, no time stamp,
#    so the same sources make the same package).
#  - /usr/share/doc/velmora gets the copyright file (with the font's
#    licence, from assets/OFL.txt), changelog.Debian.gz and the licence
#    itself (linked from the data folder).
#  - A lintian override for the one complaint that only an upload to Debian
#    could answer.
# The CPACK_VELMORA_* variables come from the top CMakeLists.txt.

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(source "${CPACK_VELMORA_SOURCE_DIR}")

# --- The programs ------------------------------------------------------------
set(bin "${root}/${CPACK_VELMORA_BINDIR}")
set(games "${root}/games")
file(RELATIVE_PATH data_from_games "${games}" "${root}/${CPACK_VELMORA_DATADIR}")
if(NOT data_from_games STREQUAL CPACK_VELMORA_DATA_FROM_BIN)
  message(FATAL_ERROR "The programs look for their data at ${CPACK_VELMORA_DATA_FROM_BIN} from their folder, "
                      "which /usr/games would not find (${data_from_games}); configure with the default "
                      "CMAKE_INSTALL_BINDIR to make the package.")
endif()
file(MAKE_DIRECTORY "${games}")
foreach(program velmora velmora-sim)
  if(NOT EXISTS "${bin}/${program}")
    message(FATAL_ERROR "${bin}/${program} was not installed.")
  endif()
  file(RENAME "${bin}/${program}" "${games}/${program}")
  # Stripped as Debian's dh_strip does: the compiler's comment and note
  # sections go too.
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${games}/${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${games}/${program} failed: ${status}")
  endif()
endforeach()
file(GLOB left "${bin}/*")
if(NOT left)
  file(REMOVE_RECURSE "${bin}")
endif()

# Compresses `file` into `file`.gz with gzip -9n and removes it.
function(gzip_file file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed: ${status}")
  endif()
endfunction()

# --- The manual pages --------------------------------------------------------
file(GLOB_RECURSE pages "${root}/${CPACK_VELMORA_MANDIR}/*.[1-9]")
if(NOT pages)
  message(FATAL_ERROR "No manual pages under ${root}/${CPACK_VELMORA_MANDIR}.")
endif()
foreach(page ${pages})
  gzip_file("${page}")
endforeach()

# --- Copyright and changelog -------------------------------------------------
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")

# The licence as a paragraph of the copyright file: every line indented by
# one space, blank lines as " .". The note above the licence that says what
# the font file is comes first in assets/OFL.txt; the licence starts at its
# copyright line.
file(READ "${source}/assets/OFL.txt" ofl)
string(FIND "${ofl}" "This Font Software is Copyright" start)
if(start LESS 0)
  message(FATAL_ERROR "assets/OFL.txt does not hold the font's licence.")
endif()
string(SUBSTRING "${ofl}" ${start} -1 ofl)
string(REGEX REPLACE "\n+$" "" ofl "${ofl}")
string(REPLACE "\n" ";" ofl_lines "${ofl}")
set(licence "")
foreach(line IN LISTS ofl_lines)
  string(REGEX REPLACE "[ \t\r]+$" "" line "${line}")
  if(line STREQUAL "")
    string(APPEND licence " .\n")
  else()
    string(APPEND licence " ${line}\n")
  endif()
endforeach()
file(READ "${source}/packaging/debian/copyright.in" copyright)
string(CONFIGURE "${copyright}" copyright @ONLY)
file(WRITE "${doc}/copyright" "${copyright}${licence}")

# The font's licence lies beside the font (for an install from source) and
# in the copyright file; in the package it lives under the documentation,
# and the data folder keeps a link to it.
set(ofl_file "${root}/${CPACK_VELMORA_DATADIR}/OFL.txt")
if(NOT EXISTS "${ofl_file}")
  message(FATAL_ERROR "${ofl_file} was not installed.")
endif()
file(RENAME "${ofl_file}" "${doc}/OFL.txt")
file(RELATIVE_PATH ofl_link "${root}/${CPACK_VELMORA_DATADIR}" "${doc}/OFL.txt")
file(CREATE_LINK "${ofl_link}" "${ofl_file}" SYMBOLIC)

# The package is made for Velmora's own players, not uploaded to Debian:
# there is no bug of Debian's for its first changelog entry to close.
set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(WRITE "${overrides}/${CPACK_PACKAGE_NAME}"
     "# Not uploaded to Debian: no bug to close.\n${CPACK_PACKAGE_NAME}: initial-upload-closes-no-bugs\n")

file(READ "${source}/packaging/debian/changelog.in" changelog)
string(CONFIGURE "${changelog}" changelog @ONLY)
file(WRITE "${doc}/changelog.Debian" "${changelog}")
gzip_file("${doc}/changelog.Debian")

