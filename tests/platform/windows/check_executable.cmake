# Checks a built kestrune.exe: the manifest is in its resource section with the execution
# level and DPI setting the tool ships with, the version resource names the file and the
# product, it imports only KERNEL32 and msvcrt, and it is marked for address space
# randomisation and non-executable data. (scripts/test-package reads the whole version
# resource back with a resource reader.)
# Usage: cmake -DEXECUTABLE=... -DOBJCOPY=... -DOBJDUMP=... -DWORK_DIR=... -P check_executable.cmake
cmake_minimum_required(VERSION 3.20)
set(resources ${WORK_DIR}/kestrune.rsrc)
execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.rsrc ${EXECUTABLE} ${resources}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read the resource section of ${EXECUTABLE}")
endif()
# Compared as hex: the section is binary.
file(READ ${resources} section HEX)
foreach(expected
    [[<requestedExecutionLevel level="asInvoker" uiAccess="false"/>]]
    [[<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>]])
  string(HEX "${expected}" expectedHex)
  string(FIND "${section}" "${expectedHex}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the resource section lacks: ${expected}")
  endif()
endforeach()

# Version strings are UTF-16LE: a name, its terminator, the padding to 32 bits, the value.
foreach(entry "OriginalFilename|kestrune.exe" "ProductName|kestrune")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 value)
  string(HEX "${name}" nameHex)
  string(HEX "${value}" valueHex)
  string(REGEX REPLACE "(..)" "\\100" nameHex "${nameHex}")
  string(REGEX REPLACE "(..)" "\\100" valueHex "${valueHex}")
  string(REGEX MATCH "${nameHex}0000(0000)?${valueHex}0000" found "${section}")
  if(NOT found)
    message(FATAL_ERROR "the version resource lacks ${name} \"${value}\"")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read the headers of ${EXECUTABLE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
list(SORT imports CASE INSENSITIVE)
string(TOLOWER "${imports}" imports)
if(NOT imports STREQUAL "dll name: kernel32.dll;dll name: msvcrt.dll")
  message(FATAL_ERROR "unexpected imports: ${imports}")
endif()
foreach(characteristic DYNAMIC_BASE NX_COMPAT)
  if(NOT headers MATCHES "\n[ \t]+${characteristic}\n")
    message(FATAL_ERROR "${EXECUTABLE} is not marked ${characteristic}")
  endif()
endforeach()
