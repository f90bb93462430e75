# Unit tests of the SCSI ATA PASS-THROUGH command block and sense reader.
target_sources(kestrune_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sat_command_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sense_data_test.cpp
)
