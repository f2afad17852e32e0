qwibit_library(qwibit_action
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/message_reader.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/dispatch.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/realtime.cpp
  DEPS qwibit_link qwibit_config qwibit_bridge qwibit_text)
