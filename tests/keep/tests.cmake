# Unit tests of kestrune-apply: the file's reader, the power source and the level it
# chooses, finding a disk by its link, and the run against scripted disks.
target_sources(kestrune_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/apply_faults_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/apply_run_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ata_port_disks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_device_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keep_arguments_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keep_status_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kept_levels_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_log_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/power_source_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reset_watch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_fixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_folder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scripted_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_log_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/watch_run_test.cpp
)
target_link_libraries(kestrune_unit_tests PRIVATE kestrune_keep kestrune_linux_system)
