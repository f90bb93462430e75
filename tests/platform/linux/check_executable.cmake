# Checks the hardening of a built Linux kestrune: a position-independent executable (ELF type
# DYN), every relocation resolved at start (BIND_NOW) in a segment made read-only after it
# (GNU_RELRO), the stack protector's and the checked C library calls' symbols imported.
# Usage: cmake -DEXECUTABLE=... -DREADELF=... -P check_executable.cmake
cmake_minimum_required(VERSION 3.20)

function(read_elf option out)
  execute_process(COMMAND ${READELF} -W ${option} ${EXECUTABLE} OUTPUT_VARIABLE text
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf ${option} cannot read ${EXECUTABLE}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

read_elf(--file-header header)
read_elf(--dynamic dynamic)
read_elf(--program-headers segments)
read_elf(--dyn-syms symbols)

set(failures "")
if(NOT header MATCHES "Type: +DYN ")
  list(APPEND failures "not position-independent (ELF type is not DYN)")
endif()
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]* NOW")
  list(APPEND failures "not bound at start (no BIND_NOW, no FLAGS_1 NOW)")
endif()
if(NOT segments MATCHES "GNU_RELRO")
  list(APPEND failures "no GNU_RELRO segment")
endif()
if(NOT symbols MATCHES "UND __stack_chk_fail@")
  list(APPEND failures "no stack protector (__stack_chk_fail not imported)")
endif()
if(NOT symbols MATCHES "UND __[a-z]+_chk@")
  list(APPEND failures "no checked C library calls (no __*_chk imported)")
endif()
if(failures)
  list(JOIN failures "; " text)
  message(FATAL_ERROR "${EXECUTABLE}: ${text}")
endif()
