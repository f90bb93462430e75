# Unit tests of the Linux transport.
target_sources(kestrune_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/drive_device_test.cpp
)
