# Device requests over HTTP: endpoint URL, body writer, transport, postSigned.
qwibit_library(qwibit_link
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/endpoint_url.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/body_writer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/http_transport.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/post_signed.cpp
  DEPS qwibit_signing qwibit_keys qwibit_text
  PRIVATE_DEPS CURL::libcurl)
