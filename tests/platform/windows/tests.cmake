# Tests of the Windows platform layer, run under wine in a cross build.
target_sources(kestrune_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/drive_device_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows_platform_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_wait_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp
)

# The built executable carries its manifest and needs no DLL beyond the system's.
add_test(NAME windows_executable_resources
  COMMAND ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:kestrune> -DOBJCOPY=${CMAKE_OBJCOPY}
          -DOBJDUMP=${CMAKE_OBJDUMP} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/check_executable.cmake)
set_tests_properties(windows_executable_resources PROPERTIES LABELS executable)
