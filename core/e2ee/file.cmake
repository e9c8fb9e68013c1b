# Encrypted files (blobs): the chunked file format and its streaming seal, open and digest check.
norvalet_library(norvalet_e2ee_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blob_file.cpp
  DEPS norvalet_e2ee_derive norvalet_crypto)

norvalet_test(norvalet_e2ee_file_test LABEL e2ee
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blob_file_test.cpp
  DEPS norvalet_e2ee_file)
