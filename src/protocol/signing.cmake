# The signed envelope (this file is included from src/protocol/CMakeLists.txt).
qwibit_library(qwibit_signing
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/signing.cpp
  DEPS qwibit_keys qwibit_text)
