# Unit tests of the POSIX parts of the platform layer.
target_sources(kestrune_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/argument_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_wait_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raw_mode_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal_lock_test.cpp
)
