# Unit tests of the pure parts of the Linux platform layer.
target_sources(kestrune_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/argument_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive_device_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sat_command_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sense_data_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal_key_test.cpp
)
