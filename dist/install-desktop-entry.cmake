# Run by `cmake --install`: installs dist/mirvanta.desktop with its Exec naming the installed
# program by its full path under the prefix given at install time (which may differ from the one
# configured), quoted as the desktop entry format asks, and refreshes the folder's MIME cache where
# the tool for it is present, so that mirvanta: links reach the installed program.
#
# Expects MV_DESKTOP_SOURCE (the entry to install), MV_BINDIR and MV_DATADIR (install folders,
# relative to the prefix or absolute) and MV_STAGE (a scratch folder of the build).

foreach(dir MV_BINDIR MV_DATADIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(${dir}_FULL "${${dir}}")
  else()
    set(${dir}_FULL "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(program "${MV_BINDIR_FULL}/mirvanta")

# An argument with a reserved character is quoted, with ", `, $ and \ escaped inside the quotes;
# then every backslash is doubled once more, as the entry's string values escape it.
if(program MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  set(quoted "${program}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  set(quoted "\"${quoted}\"")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
else()
  set(quoted "${program}")
endif()

file(READ "${MV_DESKTOP_SOURCE}" entry)
string(REGEX MATCH "\nExec=[^\n]*" exec_line "${entry}")
if(NOT exec_line)
  message(FATAL_ERROR "${MV_DESKTOP_SOURCE} has no Exec line")
endif()
string(REPLACE "${exec_line}" "\nExec=${quoted} %u" entry "${entry}")
file(MAKE_DIRECTORY "${MV_STAGE}")
file(WRITE "${MV_STAGE}/mirvanta.desktop" "${entry}")
file(INSTALL DESTINATION "${MV_DATADIR_FULL}/applications" TYPE FILE FILES "${MV_STAGE}/mirvanta.desktop")

find_program(MV_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(MV_UPDATE_DESKTOP_DATABASE AND "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND "${MV_UPDATE_DESKTOP_DATABASE}" -q "${MV_DATADIR_FULL}/applications")
endif()
