# Assembles the Windows zip from the two cross-built executables:
#   NAME/32-bit/kestrune.exe, NAME/64-bit/kestrune.exe, NAME/README.txt (when the
#   project has a README), NAME/LICENSE.txt and NAME/kestrune.txt (the manual as plain
#   text). Text files get CR LF line ends, so every Windows editor shows them properly.
# Run with cmake -P and the variables NAME, EXE_32, EXE_64, README, LICENSE, MANUAL, GROFF,
# ZIP, OUTPUT_DIR and STAGE_DIR.
cmake_minimum_required(VERSION 3.20)

foreach(exe EXE_32 EXE_64)
  if(NOT EXISTS "${${exe}}")
    message(FATAL_ERROR "Windows executable missing: ${${exe}} (build it with scripts/test-windows)")
  endif()
endforeach()
if(NOT GROFF OR NOT ZIP)
  message(FATAL_ERROR "groff and zip are needed for the Windows zip")
endif()

function(write_crlf source destination)
  file(READ "${source}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${destination}" "${text}")
endfunction()

set(root "${STAGE_DIR}/${NAME}")
file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${root}/32-bit" "${root}/64-bit")
file(COPY_FILE "${EXE_32}" "${root}/32-bit/kestrune.exe")
file(COPY_FILE "${EXE_64}" "${root}/64-bit/kestrune.exe")

if(EXISTS "${README}")
  write_crlf("${README}" "${root}/README.txt")
endif()
write_crlf("${LICENSE}" "${root}/LICENSE.txt")

# Plain ASCII: no overstriking for bold or underline, no escape sequences.
execute_process(
  COMMAND "${GROFF}" -man -Tascii -P-cbou "${MANUAL}"
  OUTPUT_FILE "${STAGE_DIR}/kestrune.txt"
  RESULT_VARIABLE groff_result)
if(NOT groff_result EQUAL 0)
  message(FATAL_ERROR "groff failed on ${MANUAL}")
endif()
write_crlf("${STAGE_DIR}/kestrune.txt" "${root}/kestrune.txt")
file(REMOVE "${STAGE_DIR}/kestrune.txt")

# A fixed time stamp, a sorted entry list and no extra fields (zip -X) keep the zip the
# same from one build to the next.
set(zip "${OUTPUT_DIR}/${NAME}.zip")
file(REMOVE "${zip}")
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${STAGE_DIR}" "${root}/*")
list(SORT entries)
execute_process(
  COMMAND touch -d 2026-01-01T00:00:00Z ${entries}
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
