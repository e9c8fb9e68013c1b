# The PP-OCRv4 model files the engine's tests run. scripts/setup installs them into .deps/; the
# configure step checks them so that no test ever skips for a missing or different model.
set(TAVIX_MODEL_DIR "${PROJECT_SOURCE_DIR}/.deps/ocr-models" CACHE PATH
    "Folder holding the PP-OCRv4 detector, recogniser and dictionary")

set(tavix_model_files
  "ch_PP-OCRv4_det_infer.onnx=30a86f5731181461d08021402766601e4302a9b9b9666be8aff402696339cdff"
  "ch_PP-OCRv4_rec_infer.onnx=06b3e6af6c59a1ba5d53790ed8c2e4b2de389870b6cf5a97f349f3412cb269c0"
  "ppocr_keys_v1.txt=28b2362ad4ab2dc38769aa72feb535e3a9ddb3fd2a7585a05920e6393b1dc7f7")
foreach(entry ${tavix_model_files})
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 file)
  list(GET parts 1 expected)
  set(path "${TAVIX_MODEL_DIR}/${file}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "OCR model file ${path} is missing: run scripts/setup")
  endif()
  # Hashing 15 MB at every configure is cheap; a stale stamp would not catch a replaced file.
  file(SHA256 "${path}" actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "OCR model file ${path} has sha256 ${actual}, expected ${expected}: "
                        "run scripts/setup")
  endif()
endforeach()

set(TAVIX_DETECTOR_MODEL "${TAVIX_MODEL_DIR}/ch_PP-OCRv4_det_infer.onnx")
set(TAVIX_RECOGNIZER_MODEL "${TAVIX_MODEL_DIR}/ch_PP-OCRv4_rec_infer.onnx")
set(TAVIX_DICTIONARY "${TAVIX_MODEL_DIR}/ppocr_keys_v1.txt")
configure_file(${CMAKE_CURRENT_LIST_DIR}/testing/model_paths.cpp.in
               ${PROJECT_BINARY_DIR}/generated/recognizer/testing/model_paths.cpp @ONLY)
