# Unit tests of the Linux transport, its system calls replaced by a recording table.
target_sources(kestrune_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/drive_device_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux_platform_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sg_io_status_test.cpp
)
