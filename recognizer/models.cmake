# The PP-OCRv4 model files the engine's tests run. scripts/setup installs them into .deps/; the
# configure step checks them so that no test ever skips for a missing or different model.
set(TAVIX_MODEL_DIR "${PROJECT_SOURCE_DIR}/.deps/ocr-models" CACHE PATH
    "Folder holding the PP-OCRv4 detector, recogniser and dictionary")

set(tavix_model_files
  "ch_PP-OCRv4_det_infer.onnx=30a86f5731181461d08021402766601e4302a9b9b9666be8aff402696339cdff"
  "ch_PP-OCRv4_rec_infer.onnx=06b3e6af6c59a1ba5d53790ed8c2e4b2de389870b6cf5a97f349f3412cb269c0"
  "ppocr_keys_v1.txt=28b2362ad4ab2dc38769aa72feb535e3a9ddb3fd2a7585a05920e6393b1dc7f7")

# tavix_check_files(<what> <folder> <"file=sha256">...): stops the configuration, naming
# scripts/setup, when a file is missing or differs. Hashing them at every configure is cheap; a
# stale stamp would not catch a replaced file.
function(tavix_check_files what folder)
  foreach(entry ${ARGN})
    string(REPLACE "=" ";" parts ${entry})
    list(GET parts 0 file)
    list(GET parts 1 expected)
    set(path "${folder}/${file}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "${what} file ${path} is missing: run scripts/setup")
    endif()
    file(SHA256 "${path}" actual)
    if(NOT actual STREQUAL expected)
      message(FATAL_ERROR "${what} file ${path} has sha256 ${actual}, expected ${expected}: "
                          "run scripts/setup")
    endif()
  endforeach()
endfunction()

tavix_check_files("OCR model" "${TAVIX_MODEL_DIR}" ${tavix_model_files})

set(TAVIX_DETECTOR_MODEL "${TAVIX_MODEL_DIR}/ch_PP-OCRv4_det_infer.onnx")
set(TAVIX_RECOGNIZER_MODEL "${TAVIX_MODEL_DIR}/ch_PP-OCRv4_rec_infer.onnx")
set(TAVIX_DICTIONARY "${TAVIX_MODEL_DIR}/ppocr_keys_v1.txt")
configure_file(${CMAKE_CURRENT_LIST_DIR}/testing/model_paths.cpp.in
               ${PROJECT_BINARY_DIR}/generated/recognizer/testing/model_paths.cpp @ONLY)

# The speech library (with the runtime it loads from its own folder) and the Silero detector
# model of the voice request, which scripts/setup installs into .deps/speech; checked alike.
set(TAVIX_SPEECH_DIR "${PROJECT_SOURCE_DIR}/.deps/speech" CACHE PATH
    "Folder holding libsherpa-onnx-c-api.so, libonnxruntime.so and silero_vad_v5.onnx")
set(tavix_speech_files
  "libsherpa-onnx-c-api.so=b1019f8c9583e3e576c2ba6032b580677fcf6e2230c241a8b423c65aceded021"
  "libonnxruntime.so=4b3607aebd1784b26b6f9b20e4bd974c7ab8287043e4d095cb7d2cb40b5e566e"
  "silero_vad_v5.onnx=2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f")
tavix_check_files("Speech" "${TAVIX_SPEECH_DIR}" ${tavix_speech_files})
set(TAVIX_SPEECH_LIBRARY "${TAVIX_SPEECH_DIR}/libsherpa-onnx-c-api.so")
set(TAVIX_SPEECH_RUNTIME "${TAVIX_SPEECH_DIR}/libonnxruntime.so")
set(TAVIX_SILERO_MODEL "${TAVIX_SPEECH_DIR}/silero_vad_v5.onnx")
