# Assembles the Windows zip from the two cross-built executables:
#   NAME/32-bit/kestrune.exe, NAME/64-bit/kestrune.exe, NAME/README.txt (for the Windows
#   administrator, with the VERSION written in), NAME/LICENSE.txt, NAME/kestrune.txt (the
#   manual as plain text), NAME/kestrune-task.xml (the Task Scheduler definition that sets a
#   level again at startup and on resume) and NAME/SHA256SUMS (the SHA-256 of every other
#   file, as sha256sum writes them). Text files get CR LF line ends, so every Windows editor
#   shows them properly.
# The same inputs give the same zip: every entry carries the time of the latest changelog
# entry (or SOURCE_DATE_EPOCH when set) and a fixed mode, in sorted order, without extra
# fields.
# Run with cmake -P and the variables NAME, VERSION, EXE_32, EXE_64, README, LICENSE,
# MANUAL, TASK, CHANGELOG, GROFF, ZIP, OUTPUT_DIR and STAGE_DIR.
cmake_minimum_required(VERSION 3.20)

foreach(exe EXE_32 EXE_64)
  if(NOT EXISTS "${${exe}}")
    message(FATAL_ERROR "Windows executable missing: ${${exe}} (build it with scripts/test-windows)")
  endif()
endforeach()
if(NOT GROFF OR NOT ZIP)
  message(FATAL_ERROR "groff and zip are needed for the Windows zip")
endif()

# The README names the version as @VERSION@, so it is written in one place (project()).
function(write_crlf source destination)
  file(READ "${source}" text)
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${destination}" "${text}")
endfunction()

set(root "${STAGE_DIR}/${NAME}")
file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${root}/32-bit" "${root}/64-bit")
file(COPY_FILE "${EXE_32}" "${root}/32-bit/kestrune.exe")
file(COPY_FILE "${EXE_64}" "${root}/64-bit/kestrune.exe")

write_crlf("${README}" "${root}/README.txt")
write_crlf("${LICENSE}" "${root}/LICENSE.txt")
write_crlf("${TASK}" "${root}/kestrune-task.xml")

# Plain ASCII: no overstriking for bold or underline, no escape sequences.
execute_process(
  COMMAND "${GROFF}" -t -man -Tascii -P-cbou "${MANUAL}"
  OUTPUT_FILE "${STAGE_DIR}/kestrune.txt"
  RESULT_VARIABLE groff_result)
if(NOT groff_result EQUAL 0)
  message(FATAL_ERROR "groff failed on ${MANUAL}")
endif()
write_crlf("${STAGE_DIR}/kestrune.txt" "${root}/kestrune.txt")
file(REMOVE "${STAGE_DIR}/kestrune.txt")

# The checksums of every other file, in sorted order, as sha256sum writes them (so that
# "sha256sum -c SHA256SUMS" checks them in the unpacked folder).
file(GLOB_RECURSE summed LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
list(SORT summed)
set(sums "")
foreach(entry ${summed})
  file(SHA256 "${root}/${entry}" hash)
  string(APPEND sums "${hash}  ${entry}\r\n")
endforeach()
file(WRITE "${root}/SHA256SUMS" "${sums}")

# The time of the release: SOURCE_DATE_EPOCH, or the date of the changelog's latest entry
# (its first trailer line, " -- NAME <MAIL>  DATE").
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(release_time "@$ENV{SOURCE_DATE_EPOCH}")
else()
  file(STRINGS "${CHANGELOG}" trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" release_time "${trailer}")
  if(release_time STREQUAL "")
    message(FATAL_ERROR "no dated entry in ${CHANGELOG}")
  endif()
endif()

# Fixed modes, whatever the umask; the time of the release; a sorted entry list; no extra
# fields (zip -X) and no folder entries (zip -D).
set(zip "${OUTPUT_DIR}/${NAME}.zip")
file(REMOVE "${zip}")
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${STAGE_DIR}" "${root}/*")
list(SORT entries)
foreach(entry ${entries})
  if(entry MATCHES "[.]exe$")
    file(CHMOD "${STAGE_DIR}/${entry}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${STAGE_DIR}/${entry}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
         WORLD_READ)
  endif()
endforeach()
execute_process(
  COMMAND touch -d "${release_time}" ${entries}
  WORKING_DIRECTORY "${STAGE_DIR}"
  RESULT_VARIABLE touch_result)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${ZIP}" -X -D -q "${zip}" ${entries}
  WORKING_DIRECTORY "${STAGE_DIR}"
  RESULT_VARIABLE zip_result)
if(NOT touch_result EQUAL 0 OR NOT zip_result EQUAL 0)
  message(FATAL_ERROR "could not write ${zip}")
endif()
message(STATUS "Windows zip: ${zip}")
